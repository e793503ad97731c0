#include "zentar/archivo/transcriber.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "total_order.hpp"
#include "zentar/archivo/resampler.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::archivo {

namespace {

std::size_t sample_index(double seconds, double offset, std::size_t n) {
  const double at = (seconds - offset) * static_cast<double>(RATE);
  if (!(at > 0.0)) return 0;
  if (at >= static_cast<double>(n)) return n;
  return static_cast<std::size_t>(at);
}

}  // namespace

std::size_t quietest_cut(std::span<const float> samples, std::size_t a, std::size_t b) {
  std::optional<std::size_t> best;
  float lowest = std::numeric_limits<float>::infinity();
  for (std::size_t at = a; at + QUIET_BLOCK <= b && at + QUIET_BLOCK <= samples.size(); at += QUIET_BLOCK) {
    float energy = 0.0f;
    for (std::size_t i = at; i < at + QUIET_BLOCK; ++i) energy += samples[i] * samples[i];
    if (energy < lowest) {
      lowest = energy;
      best = at;
    }
  }
  return best ? *best + CUT_OFFSET : b;
}

std::vector<std::pair<std::size_t, std::size_t>> pieces(std::span<const float> stretch) {
  const std::size_t m = stretch.size();
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (m == 0) return out;
  std::size_t c = 0;
  while (m - c > RANGE_LIMIT) {
    const std::size_t x = quietest_cut(stretch, c + RANGE_CUT_FROM, c + RANGE_LIMIT);
    out.emplace_back(c, x);
    c = x;
  }
  out.emplace_back(c, m);
  return out;
}

std::vector<Stretch> voice_only(std::span<const nube::SampleRange> ranges) {
  std::vector<Stretch> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) out.push_back(Stretch{std::nullopt, r.start, r.end});
  return out;
}

std::vector<Stretch> stretches(std::span<const Turn> turns, std::size_t n, double offset) {
  std::vector<Turn> sorted(turns.begin(), turns.end());
  std::ranges::stable_sort(sorted, [](const Turn& a, const Turn& b) { return total_key(a.start) < total_key(b.start); });
  // Kept in order, non-empty and non-overlapping, so the last stretch holds
  // the latest end of all.
  std::vector<Stretch> out;
  for (const Turn& t : sorted) {
    const std::size_t s = sample_index(t.start, offset, n);
    const std::size_t e = sample_index(t.end, offset, n);
    if (s >= e) continue;
    if (out.empty()) {
      out.push_back({t.speaker, s, e});
      continue;
    }
    Stretch& last = out.back();
    if (last.end > s && last.speaker != t.speaker) {
      // The new speaker takes over from s; whatever earlier stretches held
      // past e comes back after it.
      std::vector<Stretch> tails;
      std::size_t i = out.size();
      while (i > 0 && out[i - 1].end > s) {
        Stretch& cut = out[i - 1];
        if (cut.end > e) tails.insert(tails.begin(), Stretch{cut.speaker, std::max(cut.start, e), cut.end});
        cut.end = std::max(cut.start, s);
        --i;
      }
      std::erase_if(out, [](const Stretch& x) { return x.end <= x.start; });
      out.push_back({t.speaker, s, e});
      out.insert(out.end(), tails.begin(), tails.end());
    } else if (last.speaker == t.speaker && s <= last.end + TURN_GAP) {
      last.end = std::max(last.end, e);
    } else {
      out.push_back({t.speaker, s, e});
    }
  }
  std::erase_if(out, [](const Stretch& x) { return x.end <= x.start; });
  return out;
}

std::string clock(double seconds) {
  const double s = std::isnan(seconds) || seconds < 0.0 ? 0.0 : std::floor(seconds);
  const auto whole = s >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                static_cast<unsigned long long>((whole / 60) % 60), static_cast<unsigned long long>(whole % 60));
  return buf;
}

CloudTranscriber::CloudTranscriber(std::optional<Diarizer> diarizer, nube::DetectorFactory detector)
    : diarizer_(std::move(diarizer)), detector_(std::move(detector)) {}

CloudTranscriber::~CloudTranscriber() { base::zero(buffer_); }

void CloudTranscriber::keep(std::optional<std::size_t> speaker, std::vector<std::string>& texts, double start) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  for (auto& t : texts) base::zero(t);
  texts.clear();
  if (base::unicode::trim(joined).empty()) {
    base::zero(joined);
    return;
  }
  paragraphs_.push_back(Paragraph{speaker, std::move(joined), start});
}

bool CloudTranscriber::process(std::span<const float> window, const OnProgress& on_progress, const OnPiece& on_piece) {
  const std::size_t n = window.size();
  if (n == 0) return true;
  if (!on_progress(offset_)) return false;
  const std::vector<Stretch> list = diarizer_ ? stretches(diarizer_->window(window, offset_), n, offset_)
                                              : voice_only(nube::voice_stretches(window, VOICE_GAP, detector_));
  for (const Stretch& stretch : list) {
    const auto samples = window.subspan(stretch.start, stretch.end - stretch.start);
    for (const auto& [from, to] : pieces(samples)) {
      const double t = offset_ + static_cast<double>(stretch.start + from) / static_cast<double>(RATE);
      if (!on_progress(t)) return false;
      auto prepared = nube::prepare(samples.subspan(from, to - from), detector_);
      if (!prepared) continue;
      std::vector<std::string> texts;
      bool go_on = true;
      for (auto& piece : prepared->pieces) {
        if (go_on) {
          auto text = on_piece(piece);
          if (!text) {
            go_on = false;
          } else if (base::unicode::trim(*text).empty()) {
            base::zero(*text);
          } else {
            texts.push_back(std::move(*text));
          }
        }
        base::zero(piece);
      }
      keep(stretch.speaker, texts, t);
      if (!go_on) return false;
    }
  }
  offset_ += static_cast<double>(n) / static_cast<double>(RATE);
  return true;
}

bool CloudTranscriber::push(std::span<const float> block, const OnProgress& on_progress, const OnPiece& on_piece) {
  if (buffer_.capacity() < buffer_.size() + block.size()) {
    // Grow by hand so the old storage is wiped rather than freed as it is.
    std::vector<float> bigger;
    bigger.reserve(std::max(buffer_.size() + block.size(), std::min<std::size_t>(2 * buffer_.capacity(), WINDOW_LIMIT + block.size())));
    bigger.assign(buffer_.begin(), buffer_.end());
    base::zero(buffer_);
    buffer_ = std::move(bigger);
  }
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  while (buffer_.size() >= WINDOW_LIMIT) {
    const std::size_t x = quietest_cut(buffer_, WINDOW_CUT_FROM, WINDOW_LIMIT);
    const bool go_on = process(std::span(buffer_).first(x), on_progress, on_piece);
    base::zero_bytes(buffer_.data(), x * sizeof(float));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(x));
    base::zero_bytes(buffer_.data() + buffer_.size(), x * sizeof(float));  // the moved tail's old copy
    if (!go_on) return false;
  }
  return true;
}

Transcript CloudTranscriber::finish(const OnProgress& on_progress, const OnPiece& on_piece, bool stopped) && {
  if (!stopped) (void)process(buffer_, on_progress, on_piece);
  base::zero(buffer_);
  if (diarizer_) {
    std::vector<std::optional<double>> first_start(diarizer_->known().size());
    for (const Paragraph& p : paragraphs_)
      if (p.speaker && *p.speaker < first_start.size() && !first_start[*p.speaker]) first_start[*p.speaker] = p.start;
    const auto numbers = diarizer_->final_numbers(first_start);
    for (Paragraph& p : paragraphs_) {
      if (!p.speaker) continue;
      p.speaker = *p.speaker < numbers.size() ? std::optional(numbers[*p.speaker]) : std::nullopt;
    }
    diarizer_.reset();
  }
  Transcript out{std::move(paragraphs_), offset_};
  paragraphs_.clear();
  return out;
}

}  // namespace zentar::archivo
