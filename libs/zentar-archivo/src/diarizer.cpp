#include "zentar/archivo/diarizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "sherpa_models.hpp"
#include "total_order.hpp"
#include "zentar/archivo/resampler.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::archivo {

namespace {

constexpr std::size_t PRINT_SAMPLES = 960000;  // 60 s per local speaker and window
constexpr double SHORT_TALK = 1.5;
constexpr double LONG_TALK = 10.0;
constexpr float LONG_TALK_THRESHOLD = 0.65f;

bool at_least(float a, float b) { return total_key(a) >= total_key(b); }

std::size_t add(std::vector<Known>& known, std::vector<float> print, double talk) {
  known.push_back(Known{std::move(print), talk});
  return known.size() - 1;
}

void update(Known& k, std::span<const float> q, double talk) {
  const auto wk = static_cast<float>(k.talk / (k.talk + talk));
  const auto wq = static_cast<float>(talk / (k.talk + talk));
  std::vector<float> merged(std::min(k.print.size(), q.size()));
  for (std::size_t i = 0; i < merged.size(); ++i) merged[i] = k.print[i] * wk + q[i] * wq;
  normalize(merged);
  k.print = std::move(merged);
  k.talk += talk;
}

}  // namespace

float similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void normalize(std::vector<float>& print) {
  float sum = 0.0f;
  for (float v : print) sum += v * v;
  if (sum > 0.0f) {
    const float length = std::sqrt(sum);
    for (float& v : print) v /= length;
  }
}

std::size_t identify(std::vector<Known>& known, const DiarizerOptions& options, std::span<const std::size_t> used,
                     const std::optional<std::vector<float>>& print, double talk) {
  const auto is_used = [&](std::size_t i) { return std::ranges::find(used, i) != used.end(); };
  const bool full = options.speakers && known.size() >= *options.speakers;
  if (!print) {
    for (std::size_t i = known.size(); i-- > 0;)
      if (!is_used(i)) return i;
    if (full) return known.size() - 1;
    return add(known, {}, 0.0);
  }
  std::optional<std::size_t> best;
  float best_sim = 0.0f;
  const auto search = [&](bool skip_used) {
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (skip_used && is_used(i)) continue;
      const float sim = similarity(*print, known[i].print);
      if (!best || at_least(sim, best_sim)) {  // ties go to the higher index
        best = i;
        best_sim = sim;
      }
    }
  };
  search(true);
  if (!best && full) search(false);
  if (!best) return add(known, *print, talk);
  if (talk < SHORT_TALK) return *best;
  if (at_least(best_sim, options.match_threshold) || full) {
    update(known[*best], *print, talk);
    return *best;
  }
  return add(known, *print, talk);
}

std::vector<std::size_t> final_numbers(std::span<const double> talk, std::span<const std::optional<double>> first_start,
                                       float match_threshold,
                                       const std::function<float(std::size_t, std::size_t)>& sim) {
  const std::size_t n = talk.size();
  if (n == 0) return {};
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_key(talk[a]) < total_key(talk[b]); });
  std::vector<std::size_t> parent(order.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (std::size_t p = 0; p + 1 < n; ++p) {
    const std::size_t i = order[p];
    const float threshold = talk[i] < LONG_TALK ? match_threshold : std::max(match_threshold, LONG_TALK_THRESHOLD);
    std::optional<std::size_t> best;
    float best_sim = 0.0f;
    for (std::size_t q = p + 1; q < n; ++q) {
      const std::size_t j = order[q];
      const float s = sim(i, j);
      if (!at_least(s, threshold)) continue;
      if (!best || at_least(s, best_sim)) {  // ties go to the later one in the order
        best = j;
        best_sim = s;
      }
    }
    if (best) parent[i] = *best;
  }
  const auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  std::vector<std::size_t> roots;
  std::vector<double> start(n, std::numeric_limits<double>::infinity());
  for (std::size_t k = 0; k < n; ++k) {
    if (root(k) == k) roots.push_back(k);
    if (k < first_start.size() && first_start[k]) {
      double& s = start[root(k)];
      s = std::min(s, *first_start[k]);
    }
  }
  std::ranges::stable_sort(roots, [&](std::size_t a, std::size_t b) { return start[a] < start[b]; });
  std::vector<std::size_t> position(n, 0);
  for (std::size_t p = 0; p < roots.size(); ++p) position[roots[p]] = p;
  std::vector<std::size_t> numbers(n);
  for (std::size_t k = 0; k < n; ++k) numbers[k] = position[root(k)];
  return numbers;
}

std::expected<Diarizer, std::string> Diarizer::create(const std::filesystem::path& segmentation,
                                                      const std::filesystem::path& voice_print, DiarizerOptions options) {
  auto models = sherpa_models(segmentation, voice_print, options, false);
  if (!models) return std::unexpected(models.error());
  return Diarizer(std::move(*models), options);
}

Diarizer::Diarizer(std::unique_ptr<SpeakerModels> models, DiarizerOptions options)
    : options_(options), models_(std::move(models)) {}

std::optional<std::vector<float>> Diarizer::voice_print(std::span<const float> samples,
                                                        std::span<const std::pair<double, double>> segments) {
  std::vector<std::pair<double, double>> longest(segments.begin(), segments.end());
  std::ranges::stable_sort(longest, [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
  const auto index = [&](double t) {
    const double i = std::floor(std::max(t, 0.0) * RATE);
    return i >= static_cast<double>(samples.size()) ? samples.size() : static_cast<std::size_t>(i);
  };
  std::vector<float> gathered;
  for (const auto& [start, end] : longest) {
    if (gathered.size() >= PRINT_SAMPLES) break;
    const std::size_t a = index(start);
    const std::size_t b = index(end);
    if (b > a) gathered.insert(gathered.end(), samples.begin() + static_cast<std::ptrdiff_t>(a),
                               samples.begin() + static_cast<std::ptrdiff_t>(b));
  }
  auto print = models_->embed(gathered);
  base::zero(gathered);
  if (print) normalize(*print);
  return print;
}

std::vector<Turn> Diarizer::window(std::span<const float> samples, double start) {
  if (samples.empty()) return {};
  auto found = models_->segments(samples);
  if (!found) return {};
  auto& segs = *found;
  std::ranges::stable_sort(segs, [](const Segment& a, const Segment& b) { return total_key(a.start) < total_key(b.start); });

  struct Local {
    std::int32_t id;
    double talk = 0.0;
    std::vector<std::pair<double, double>> segments;
  };
  std::vector<Local> locals;
  for (const Segment& s : segs) {
    auto it = std::ranges::find(locals, s.speaker, &Local::id);
    if (it == locals.end()) it = locals.insert(locals.end(), Local{s.speaker, 0.0, {}});
    it->talk += static_cast<double>(s.end) - static_cast<double>(s.start);
    it->segments.emplace_back(s.start, s.end);
  }
  std::ranges::stable_sort(locals, [](const Local& a, const Local& b) { return a.talk > b.talk; });

  std::vector<std::size_t> used;
  std::vector<std::pair<std::int32_t, std::size_t>> given;
  for (const Local& local : locals) {
    const auto print = voice_print(samples, local.segments);
    const std::size_t k = identify(known_, options_, used, print, local.talk);
    used.push_back(k);
    given.emplace_back(local.id, k);
  }
  std::vector<Turn> turns;
  turns.reserve(segs.size());
  for (const Segment& s : segs) {
    const auto it = std::ranges::find(given, s.speaker, &std::pair<std::int32_t, std::size_t>::first);
    turns.push_back(Turn{start + static_cast<double>(s.start), start + static_cast<double>(s.end), it->second});
  }
  return turns;
}

std::vector<std::size_t> Diarizer::final_numbers(std::span<const std::optional<double>> first_start) const {
  std::vector<double> talk;
  talk.reserve(known_.size());
  for (const Known& k : known_) talk.push_back(k.talk);
  return archivo::final_numbers(talk, first_start, options_.match_threshold, [this](std::size_t i, std::size_t j) {
    if (i >= known_.size() || j >= known_.size()) return 0.0f;
    return similarity(known_[i].print, known_[j].print);
  });
}

}  // namespace zentar::archivo
