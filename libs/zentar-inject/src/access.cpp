#include "zentar/inject/access.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "utf16.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/inject/typing.hpp"

namespace zentar::inject {
namespace {

template <class T>
std::optional<T> as(const std::optional<AxValue>& v) {
  if (!v) return std::nullopt;
  if (const T* t = std::get_if<T>(&*v)) return *t;
  return std::nullopt;
}

constexpr std::array<std::string_view, 6> CHROMIUM_FAMILY = {"opera",         "vivaldi",       "chromium",
                                                             "google chrome", "brave browser", "microsoft edge"};

std::u16string lower_utf16(std::u16string_view units) {
  const std::string lowered = base::unicode::to_lower(base::utf8::encode(detail::decode_utf16(units)));
  return detail::encode_utf16(base::utf8::decode(lowered));
}

std::u16string lower_utf16(std::string_view utf8) {
  return detail::encode_utf16(base::utf8::decode(base::unicode::to_lower(utf8)));
}

std::optional<std::string> text_before_caret_once(std::size_t n) {
  const auto caret = caret_of_focused();
  if (!caret) return std::nullopt;
  const auto d = desktop();
  const std::int64_t from = std::max<std::int64_t>(0, caret->location - 2 * static_cast<std::int64_t>(n));
  std::u16string units;
  if (const auto v = d->range_attribute(caret->element, "AXStringForRange", AxRange{from, caret->location - from})) {
    const auto* s = std::get_if<std::u16string>(&*v);
    if (!s) return std::nullopt;
    units = *s;
  } else {
    const auto value = as<std::u16string>(d->attribute(caret->element, "AXValue"));
    if (!value || caret->location < 0) return std::nullopt;
    const auto end = std::min<std::int64_t>(caret->location, static_cast<std::int64_t>(value->size()));
    if (from > end) return std::nullopt;
    units = value->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
  }
  const std::u32string chars = detail::decode_utf16(units);
  const std::size_t keep = std::min(n, chars.size());
  return base::utf8::encode(std::u32string_view(chars).substr(chars.size() - keep));
}

}  // namespace

std::optional<Focused> focused() {
  const auto pid = frontmost_pid();
  if (!pid) return std::nullopt;
  const auto d = desktop();
  const auto app = d->application(*pid);
  if (!app) return std::nullopt;
  return Focused{*app, as<Element>(d->attribute(*app, "AXFocusedWindow")),
                 as<Element>(d->attribute(*app, "AXFocusedUIElement"))};
}

bool is_text(Element element) { return desktop()->attribute(element, "AXSelectedTextRange").has_value(); }

void wake_accessibility(std::int32_t pid) {
  const auto d = desktop();
  const auto app = d->application(pid);
  if (!app) return;
  const auto name = process_name(pid);
  const bool family =
      name && std::find(CHROMIUM_FAMILY.begin(), CHROMIUM_FAMILY.end(), *name) != CHROMIUM_FAMILY.end();
  const bool awake = family && as<Element>(d->attribute(*app, "AXFocusedUIElement")).has_value();
  d->set_attribute(*app, "AXManualAccessibility", true);
  if (family && !awake) d->set_attribute(*app, "AXEnhancedUserInterface", true);
}

std::optional<CaretReading> caret_of_focused() {
  const auto f = focused();
  if (!f || !f->element) return std::nullopt;
  const auto range = as<AxRange>(desktop()->attribute(*f->element, "AXSelectedTextRange"));
  if (!range) return std::nullopt;
  return CaretReading{*f->element, range->location, range->length};
}

std::optional<AxValue> range_attribute(Element element, std::string_view name, std::int64_t location,
                                       std::int64_t length) {
  return desktop()->range_attribute(element, name, AxRange{location, length});
}

std::optional<ScreenRect> CaretTracker::caret() {
  const auto c = caret_of_focused();
  if (!c) return std::nullopt;
  if (const auto r = as<ScreenRect>(range_attribute(c->element, "AXBoundsForRange", c->location, 0));
      r && r->height > 0)
    return ScreenRect{r->x, r->y, 1.0, r->height};
  if (c->location > 0) {
    if (const auto r = as<ScreenRect>(range_attribute(c->element, "AXBoundsForRange", c->location - 1, 1));
        r && r->height > 0)
      return ScreenRect{r->x + r->width, r->y, 1.0, r->height};
  }
  return std::nullopt;
}

std::optional<std::string> text_before_caret(std::size_t n) {
  constexpr int TRIES = 4;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    if (attempt == 1) {
      if (const auto pid = frontmost_pid()) wake_accessibility(*pid);
    }
    if (attempt > 0) desktop()->pause(std::chrono::milliseconds(60));
    if (auto text = text_before_caret_once(n)) return text;
  }
  return std::nullopt;
}

std::optional<TextLocator> TextLocator::for_focused(std::size_t n) {
  const auto caret = caret_of_focused();
  if (!caret) return std::nullopt;
  const std::int64_t from = std::max<std::int64_t>(0, caret->location - 2 * static_cast<std::int64_t>(n));
  const auto units =
      as<std::u16string>(range_attribute(caret->element, "AXStringForRange", from, caret->location - from));
  if (!units) return std::nullopt;
  std::size_t i = units->size();
  for (std::size_t count = 0; count < n && i > 0; ++count) {
    --i;
    if (detail::is_low((*units)[i]) && i > 0) --i;
  }
  TextLocator out;
  out.text = units->substr(i);
  out.element = caret->element;
  out.start = from + static_cast<std::int64_t>(i);
  return out;
}

std::vector<std::vector<ScreenRect>> TextLocator::locate(const std::vector<std::string>& phrases) const {
  std::vector<std::vector<ScreenRect>> out(phrases.size());
  const std::u16string lowered = lower_utf16(std::u16string_view(text));
  if (lowered.size() != text.size()) return out;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < phrases.size(); ++k) {
    const std::u16string phrase = lower_utf16(std::string_view(phrases[k]));
    if (phrase.empty()) continue;
    const std::size_t p = lowered.find(phrase, pos);
    if (p == std::u16string::npos) continue;
    pos = p + phrase.size();
    const auto r = as<ScreenRect>(range_attribute(element, "AXBoundsForRange", start + static_cast<std::int64_t>(p),
                                                  static_cast<std::int64_t>(phrase.size())));
    if (r && r->height > 0) out[k].push_back(*r);
  }
  return out;
}

std::optional<ScreenRect> foreground_window_rect() {
  const auto f = focused();
  if (!f || !f->window) return std::nullopt;
  const auto d = desktop();
  const auto pos = as<AxPoint>(d->attribute(*f->window, "AXPosition"));
  const auto size = as<AxSize>(d->attribute(*f->window, "AXSize"));
  if (!pos || !size) return std::nullopt;
  return ScreenRect{pos->x, pos->y, size->width, size->height};
}

}  // namespace zentar::inject
