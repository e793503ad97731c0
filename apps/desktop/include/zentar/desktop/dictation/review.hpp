#pragma once
// The review overlay: after a medical dictation, the tagged clinical terms
// are framed where they stand on the screen in a transparent, click-through
// window "review" covering the monitor of the text, every 400 ms until the
// review is dismissed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/desktop/dictation/bubble.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/inject/geometry.hpp"
#include "zentar/text/terms.hpp"

namespace zentar::desktop::review {

inline constexpr std::chrono::milliseconds EVERY{400};

// The covered monitor's top-left corner in points.
using Origin = framework::LogicalPosition;

// A term's box in points, relative to the overlay's top-left corner.
using Box = inject::ScreenRect;

struct Item {
  text::TermKind kind = text::TermKind::medicamento;
  std::string text;
  std::vector<std::string> confusable;
  std::uint64_t start_char = 0;
  std::uint64_t end_char = 0;
  std::vector<Box> boxes;  // relative to the overlay's top-left corner
  bool operator==(const Item&) const = default;
};

// The payload of the event "review"; empty for a dismissal.
struct ReviewEvent {
  std::string text;
  std::vector<Item> items;
  bool operator==(const ReviewEvent&) const = default;
};
base::json::Json to_json(const ReviewEvent& event);

// One running review. Move-only: the review closes when its handle is
// dropped or replaced, so no review thread outlives its place in the slot.
struct Review {
  std::shared_ptr<std::atomic<bool>> close;

  Review() = default;
  explicit Review(std::shared_ptr<std::atomic<bool>> flag) : close(std::move(flag)) {}
  Review(Review&& other) noexcept = default;
  Review& operator=(Review&& other) noexcept;
  Review(const Review&) = delete;
  Review& operator=(const Review&) = delete;
  ~Review();
  // Tells the review thread to end at its next check.
  void request_close() const;
};

// Holds at most one review; putting a new one closes the one it replaces.
class Slot {
 public:
  void put(Review review);
  std::optional<Review> take();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Review> review_;
};

struct Options {
  // The account epoch counter and its value when the dictation began: a
  // review whose account changed ends without showing its text (and clears
  // what it showed). No counter: no check.
  const std::atomic<std::uint64_t>* account_epoch = nullptr;
  std::uint64_t epoch = 0;
  bubble::Wait wait;  // between passes; sleeps when empty
};

// Builds the window "review" (hidden) and makes it ignore the mouse.
std::expected<void, std::string> create_window(framework::App& app);
// Starts the detached review thread. Throws nothing: a thread the system
// refuses ends the process with "failed to spawn thread".
Review start(const framework::App& app, std::string text, std::vector<text::TermHit> hits, std::size_t typed_chars,
             Options options = {});
// Covers the monitor holding the anchor's centre with the window "review" and
// shows it passively; gives the monitor's origin in points.
std::optional<Origin> place_overlay(const framework::App& app, const std::optional<inject::ScreenRect>& anchor);

}  // namespace zentar::desktop::review
