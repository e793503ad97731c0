#include "zentar/inject/typing.hpp"

#include <algorithm>

#include "utf16.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/inject/access.hpp"
#include "zentar/inject/own_event.hpp"

namespace zentar::inject {
namespace {

// A piece with how far into the text (in bytes) each of its units reaches,
// so that a job stopped part-way can say how much of the text is typed.
struct Cut {
  Piece piece;
  std::vector<std::size_t> unit_end;  // text pieces: bytes typed once units [0, i] are out
  std::size_t end = 0;                // bytes typed once the whole piece is out
};

// The dictated text's copies are overwritten before release.
struct Cuts {
  std::vector<Cut> list;
  ~Cuts() {
    for (Cut& c : list) {
      if (auto* t = std::get_if<Piece::Text>(&c.piece.value)) base::zero_bytes(t->units.data(), t->units.size() * 2);
    }
  }
};

bool dropped(char32_t c) { return (c < 0x20 && c != U'\n' && c != U'\t') || (c >= 0x7F && c <= 0x9F); }

std::vector<Cut> cut(std::string_view text) {
  std::vector<Cut> out;
  std::u16string current;
  std::vector<std::size_t> ends;
  bool in_spaces = false;
  const auto flush = [&] {
    if (current.empty()) return;
    const std::size_t end = ends.back();
    out.push_back(Cut{Piece{Piece::Text{std::move(current)}}, std::move(ends), end});
    current.clear();
    ends.clear();
  };
  base::utf8::for_each(text, [&](char32_t c, std::size_t, std::size_t byte_end) {
    if (dropped(c)) return;
    if (in_spaces && c != U' ') {
      flush();
      in_spaces = false;
    }
    if (c == U'\n' || c == U'\t') {
      flush();
      out.push_back(Cut{c == U'\n' ? Piece{Piece::Enter{}} : Piece{Piece::Tab{}}, {}, byte_end});
      return;
    }
    in_spaces = c == U' ';
    const std::size_t before = current.size();
    detail::append_utf16(current, c);
    ends.resize(ends.size() + (current.size() - before), byte_end);
  });
  flush();
  return out;
}

// Key-up attempts after a failed one: a key must never be left held.
constexpr int RELEASE_TRIES = 3;

struct Press {
  bool down_posted = false;
  bool ok = false;
};

Press press(Desktop& d, std::uint16_t key_code, std::u16string_view units) {
  struct Event : KeyEvent {
    ~Event() { base::zero_bytes(units.data(), units.size() * 2); }
  } event;
  event.key_code = key_code;
  event.units = units;
  event.user_data = static_cast<std::int64_t>(OWN_EVENT_TAG);
  if (!d.post_key(event)) return {};
  event.down = false;
  if (d.post_key(event)) return {true, true};
  for (int i = 0; i < RELEASE_TRIES; ++i) {
    if (d.post_key(event)) break;
  }
  return {true, false};
}

}  // namespace

std::vector<Piece> pieces(std::string_view text) {
  std::vector<Piece> out;
  for (auto& c : cut(text)) out.push_back(std::move(c.piece));
  return out;
}

std::string message(const InjectError& error) {
  struct {
    std::string operator()(const FocusChanged&) const { return "the focused window changed; typing paused"; }
    std::string operator()(const Rejected& r) const {
      return "the system accepted only " + std::to_string(r.accepted) + " of " + std::to_string(r.total) +
             " keyboard events";
    }
    std::string operator()(const Unsupported&) const { return "typing at the cursor is not implemented on this platform"; }
  } v;
  return std::visit(v, error);
}

std::expected<void, InjectError> post(std::uint16_t key_code, std::u16string_view units) {
  const auto d = desktop();
  if (!press(*d, key_code, units).ok) return std::unexpected(Rejected{0, 1});
  return {};
}

std::expected<void, TypingStopped> Injector::type_text(std::string_view text, FocusGuard& guard) const {
  const auto d = desktop();
  if (!d->trusted()) return std::unexpected(TypingStopped{Rejected{0, 1}, 0});
  const std::size_t limit = per_char ? 1 : MAX_EVENT_UNITS;
  std::size_t done = 0;
  const Cuts cuts{cut(text)};
  for (const Cut& c : cuts.list) {
    if (!guard.still_focused()) return std::unexpected(TypingStopped{FocusChanged{}, done});
    if (const auto* t = std::get_if<Piece::Text>(&c.piece.value)) {
      const std::u16string_view units = t->units;
      std::size_t i = 0;
      while (i < units.size()) {
        std::size_t end = std::min(i + limit, units.size());
        if (end < units.size() && detail::is_high(units[end - 1])) {
          --end;
          if (end == i) end = i + 2;
        }
        const Press p = press(*d, key::UNICODE, units.substr(i, end - i));
        if (!p.ok) return std::unexpected(TypingStopped{Rejected{0, 1}, p.down_posted ? c.unit_end[end - 1] : done});
        done = c.unit_end[end - 1];
        if (per_char && key_pause) d->pause(*key_pause);
        i = end;
      }
    } else {
      const bool enter = std::holds_alternative<Piece::Enter>(c.piece.value);
      const Press p = press(*d, enter ? key::RETURN : key::TAB, {});
      if (!p.ok) return std::unexpected(TypingStopped{Rejected{0, 1}, p.down_posted ? c.end : done});
    }
    done = c.end;
    if (piece_pause) d->pause(*piece_pause);
  }
  return {};
}

std::expected<void, TypingStopped> Injector::backspace(std::size_t count, FocusGuard& guard) const {
  if (!guard.still_focused()) return std::unexpected(TypingStopped{FocusChanged{}, 0});
  const auto d = desktop();
  for (std::size_t i = 0; i < count; ++i) {
    const Press p = press(*d, key::DELETE, {});
    if (!p.ok) return std::unexpected(TypingStopped{Rejected{0, 1}, p.down_posted ? i + 1 : i});
    if (key_pause) d->pause(*key_pause);
  }
  return {};
}

FocusGuard FocusGuard::capture() {
  FocusGuard g;
  const auto f = focused();
  if (!f) return g;
  const auto d = desktop();
  g.pid = d->pid_of(f->application);
  if (g.pid && !f->element) {
    wake_accessibility(*g.pid);
    g.text_state = Unknown;
  } else if (f->element) {
    g.text_state = is_text(*f->element) ? IsText : NotText;
  } else {
    g.text_state = Unknown;
  }
  g.window = f->window;
  g.element = f->element;
  g.adopted = false;
  return g;
}

bool FocusGuard::still_focused() {
  if (!pid) return false;
  const auto f = focused();
  if (!f) return false;
  const auto now_pid = desktop()->pid_of(f->application);
  if (!now_pid || *now_pid != *pid) return false;
  if (window && f->window && *window != *f->window) return false;
  if (text_state == Unknown) return true;
  if (!f->element) return false;
  if (element && *f->element == *element) return true;
  if (text_state == IsText || adopted) return false;
  if (!is_text(*f->element)) return false;
  element = f->element;
  text_state = IsText;
  adopted = true;
  return true;
}

std::string FocusGuard::report() {
  const std::string anchored = pid ? process_name(*pid).value_or("") : "";
  const auto f = focused();
  std::optional<std::int32_t> current;
  if (f) current = desktop()->pid_of(f->application);
  if (current == pid) {
    if (window && f && f->window && *window != *f->window) return "otra ventana de " + anchored;
    if (still_focused()) return "mismo foco en " + anchored;
    return "otro control dentro de " + anchored;
  }
  const std::string now = current ? process_name(*current).value_or("") : "";
  return "anclado a " + anchored + ", ahora al frente " + now;
}

std::uint64_t FocusGuard::window_id() const {
  const std::uint64_t low = window ? (window->id & 0xFFFFFFFFu) : 0;
  const std::uint64_t high = pid ? static_cast<std::uint32_t>(*pid) : 0;
  return (high << 32) | low;
}

std::optional<std::string> process_name(std::int32_t pid) {
  const auto path = desktop()->process_path(pid);
  if (!path || path->empty()) return std::nullopt;
  const std::string clean = base::utf8::sanitize(*path);
  const auto slash = clean.rfind('/');
  return base::unicode::to_lower(slash == std::string::npos ? clean : clean.substr(slash + 1));
}

std::optional<std::int32_t> frontmost_pid() {
  const auto d = desktop();
  std::vector<std::int32_t> owners;
  for (const WindowInfo& w : d->window_list()) {
    if (!w.layer || *w.layer != 0) continue;
    if (w.alpha && !(*w.alpha > 0)) continue;
    if (w.bounds && (w.bounds->width < 40 || w.bounds->height < 40)) continue;
    if (!w.owner_pid || *w.owner_pid <= 0) continue;
    if (std::find(owners.begin(), owners.end(), *w.owner_pid) == owners.end()) owners.push_back(*w.owner_pid);
  }
  if (owners.empty()) return std::nullopt;
  for (std::size_t i = 0; i < owners.size() && i < 3; ++i) {
    const auto app = d->application(owners[i]);
    if (!app) return owners.front();
    const auto v = d->attribute(*app, "AXFrontmost");
    const bool* front = v ? std::get_if<bool>(&*v) : nullptr;
    if (!front) return owners.front();
    if (*front) return owners[i];
  }
  return owners.front();
}

std::optional<std::string> foreground_process_name() {
  const auto f = focused();
  if (!f) return std::nullopt;
  const auto pid = desktop()->pid_of(f->application);
  if (!pid) return std::nullopt;
  return process_name(*pid);
}

}  // namespace zentar::inject
