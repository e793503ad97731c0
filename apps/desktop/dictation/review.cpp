/*
 * Frames the clinical terms of a just-typed text on screen until closed. start hands a Job to a
 * detached thread and returns a Review sharing its close flag; destroying or replacing that Review
 * sets the flag, and Slot keeps at most one Review under its mutex. The thread keeps locating the
 * terms in the focused element, places a full-monitor passive window once, and emits the boxes
 * relative to its origin every EVERY. It stops on close or an account change, clearing the overlay
 * if it was shown.
 */
#include "zentar/desktop/dictation/review.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "monitors.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/inject/access.hpp"

namespace zentar::desktop::review {

using base::json::Json;

Json to_json(const ReviewEvent& event) {
  Json items = Json::array();
  for (const auto& item : event.items) {
    Json boxes = Json::array();
    for (const auto& b : item.boxes) {
      Json box;
      box["x"] = b.x;
      box["y"] = b.y;
      box["width"] = b.width;
      box["height"] = b.height;
      boxes.push_back(std::move(box));
    }
    Json j;
    j["kind"] = item.kind;
    j["text"] = item.text;
    j["confusable"] = item.confusable;
    j["startChar"] = item.start_char;
    j["endChar"] = item.end_char;
    j["boxes"] = std::move(boxes);
    items.push_back(std::move(j));
  }
  Json out;
  out["text"] = event.text;
  out["items"] = std::move(items);
  return out;
}

// ---- Review and Slot ----------------------------------------------------------

void Review::request_close() const {
  // Release pairs with the acquire in Job::closed; a moved-from Review has no flag and does
  // nothing.
  if (close) close->store(true, std::memory_order_release);
}

// The review held before closes, then the other's flag is taken, leaving the other with none.
Review& Review::operator=(Review&& other) noexcept {
  if (this != &other) {
    request_close();
    close = std::move(other.close);
  }
  return *this;
}

Review::~Review() { request_close(); }

// The replaced review is destroyed, and so closed, only after the lock is released.
void Slot::put(Review review) {
  std::optional<Review> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(review_, std::move(review));
  }
  // `replaced` closes as it goes out of scope.
}

// Hands the review over without closing it.
std::optional<Review> Slot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(review_, std::nullopt);
}

bool Slot::empty() const {
  std::lock_guard lock(mutex_);
  return !review_.has_value();
}

// ---- Window -------------------------------------------------------------------

std::expected<void, std::string> create_window(framework::App& app) {
  return monitors::create_passive_window(app, "review", std::nullopt);
}

// Centres on the anchor, or uses the point (0,0) without one, falling back to the primary monitor.
// The window covers the whole monitor rectangle, and the returned origin makes the term boxes
// relative to it.
std::optional<Origin> place_overlay(const framework::App& app, const std::optional<inject::ScreenRect>& anchor) {
  auto window = app.window("review");
  if (!window) return std::nullopt;
  double px = 0;
  double py = 0;
  if (anchor) {
    px = anchor->x + anchor->width * 0.5;
    py = anchor->y + anchor->height * 0.5;
  }
  auto m = monitors::at(app, px, py, true);
  if (!m) return std::nullopt;
  (void)window->set_position(framework::LogicalPosition{m->rect.x, m->rect.y});
  (void)window->set_size(framework::LogicalSize{m->rect.width, m->rect.height});
  bubble::show_passive(*window);
  return Origin{m->rect.x, m->rect.y};
}

// ---- The review thread --------------------------------------------------------

namespace {

struct Job {
  framework::App app;
  std::string text;
  std::vector<text::TermHit> hits;
  std::size_t typed_chars = 0;
  std::shared_ptr<std::atomic<bool>> close;
  Options options;

  ~Job() {
    base::zero(text);
    for (auto& hit : hits) base::zero(hit.term);
  }

  bool closed() const { return close->load(std::memory_order_acquire); }
  bool account_changed() const {
    return options.account_epoch != nullptr && options.account_epoch->load(std::memory_order_acquire) != options.epoch;
  }
};

std::vector<Item> build_items(const std::vector<text::TermHit>& hits,
                              const std::vector<std::vector<inject::ScreenRect>>& found, Origin origin) {
  std::vector<Item> items;
  items.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& hit = hits[i];
    // `alternatives` becomes the item's `confusable` field.
    Item item{hit.kind, hit.term, hit.alternatives, hit.start, hit.end, {}};
    if (i < found.size()) {
      for (const auto& r : found[i]) {
        // Empty rectangles are dropped; e.g. (1500, 300) on a monitor at (1440, 0) becomes (60,
        // 300).
        if (r.width > 0 && r.height > 0) item.boxes.push_back({r.x - origin.x, r.y - origin.y, r.width, r.height});
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

void clear_overlay(const framework::App& app) {
  if (auto w = app.window("review")) {
    bubble::hide_passive(*w);
    w->emit("review", to_json(ReviewEvent{}));
  }
}

void run(Job& job) {
  const auto locator = inject::TextLocator::for_focused(job.typed_chars);
  std::vector<std::string> phrases;
  phrases.reserve(job.hits.size());
  for (const auto& hit : job.hits) phrases.push_back(hit.term);
  std::optional<Origin> placed;
  bool shown = false;
  // Sleeps by default; a wait given in the options takes its place.
  const bubble::Wait wait = job.options.wait ? job.options.wait : bubble::Wait(bubble::sleep_for);

  // An account change drops what an older account dictated; its dismissal
  // may have run before this review reached the slot, so clear it here.
  auto ending = [&] {
    if (job.closed()) return true;
    if (!job.account_changed()) return false;
    if (shown) clear_overlay(job.app);
    return true;
  };
  while (!ending()) {
    const auto found =
        locator ? locator->locate(phrases) : std::vector<std::vector<inject::ScreenRect>>(job.hits.size());
    if (ending()) break;
    Origin origin;
    // The window is placed once; later rounds keep that origin even if the terms move.
    if (placed) {
      origin = *placed;
    } else {
      std::optional<inject::ScreenRect> anchor;
      for (const auto& list : found) {
        if (!list.empty()) {
          anchor = list.front();
          break;
        }
      }
      // The anchor is the first rectangle found, else the foreground window.
      if (!anchor) anchor = inject::foreground_window_rect();
      placed = place_overlay(job.app, anchor);
      if (placed) {
        origin = *placed;
        shown = true;
        // A dismissal while the window was being placed hid it before it was
        // shown: hide it again.
        if (job.closed() || job.account_changed()) {
          clear_overlay(job.app);
          break;
        }
      }
    }
    ReviewEvent event{job.text, build_items(job.hits, found, origin)};
    if (auto w = job.app.window("review")) w->emit("review", to_json(event));
    // The sent text is zeroed right after each emit.
    base::zero(event.text);
    for (auto& item : event.items) base::zero(item.text);
    wait(EVERY);
  }
  for (auto& phrase : phrases) base::zero(phrase);
}

}  // namespace

// The Job owns the text and hits and zeroes them when the thread ends; a thread that cannot start
// aborts the process.
Review start(const framework::App& app, std::string text, std::vector<text::TermHit> hits, std::size_t typed_chars,
             Options options) {
  auto close = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Job> job(new Job{app, std::move(text), std::move(hits), typed_chars, close, std::move(options)});
  try {
    std::thread([job = std::move(job)]() mutable { run(*job); }).detach();
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return Review(std::move(close));
}

}  // namespace zentar::desktop::review
