#pragma once
// Reading other applications through the accessibility interface: the focused
// element, the text before its caret, the caret's and words' rectangles and
// the focused window's frame. Every failure reads as nothing found.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/inject/desktop.hpp"
#include "zentar/inject/geometry.hpp"

namespace zentar::inject {

struct Focused {
  Element application;
  std::optional<Element> window;
  std::optional<Element> element;
};

struct CaretReading {
  Element element;
  std::int64_t location = 0;  // UTF-16 units
  std::int64_t length = 0;
};

std::optional<Focused> focused();
bool is_text(Element element);
// Makes applications that build their accessibility tree on demand (the
// Chromium family) build it now.
void wake_accessibility(std::int32_t pid);
std::optional<CaretReading> caret_of_focused();
std::optional<AxValue> range_attribute(Element element, std::string_view name, std::int64_t location,
                                       std::int64_t length);

struct CaretTracker {
  static std::optional<ScreenRect> caret();
};

// At most n characters (scalar values) before the caret of the focused
// element, as UTF-8; up to four tries 60 ms apart.
std::optional<std::string> text_before_caret(std::size_t n);

class TextLocator {
 public:
  static std::optional<TextLocator> for_focused(std::size_t n);
  // One list of rectangles per phrase, in order; each phrase is searched
  // after the previous one's match, case-insensitively.
  std::vector<std::vector<ScreenRect>> locate(const std::vector<std::string>& phrases) const;

  std::u16string text;
  Element element;
  std::int64_t start = 0;
};

std::optional<ScreenRect> foreground_window_rect();

}  // namespace zentar::inject
