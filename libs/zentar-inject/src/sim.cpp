#include "zentar/inject/sim.hpp"

#include <algorithm>
#include <utility>

namespace zentar::inject::sim {

Element SimDesktop::next_element() { return Element{next_id_++}; }

Element SimDesktop::add_app(std::int32_t pid, std::string executable_path, bool chromium_like) {
  std::lock_guard lock(mutex_);
  const Element e = next_element();
  App app;
  app.pid = pid;
  app.path = std::move(executable_path);
  app.chromium_like = chromium_like;
  apps_[pid] = std::move(app);
  app_ids_[e.id] = pid;
  return e;
}

Element SimDesktop::add_window(std::int32_t pid, ScreenRect frame, double alpha, std::int32_t layer) {
  std::lock_guard lock(mutex_);
  const Element e = next_element();
  windows_[e.id] = Window{pid, frame};
  list_.push_back(Listed{WindowInfo{layer, alpha, AxSize{frame.width, frame.height}, pid}, e});
  return e;
}

void SimDesktop::list_in_front(WindowInfo info) {
  std::lock_guard lock(mutex_);
  list_.insert(list_.begin(), Listed{info, std::nullopt});
}

Element SimDesktop::add_field(Element window, TextField setup) {
  std::lock_guard lock(mutex_);
  const Element e = next_element();
  const auto w = windows_.find(window.id);
  Field f;
  f.pid = w == windows_.end() ? 0 : w->second.pid;
  f.caret = setup.caret.value_or(static_cast<std::int64_t>(setup.value.size()));
  f.setup = std::move(setup);
  fields_[e.id] = std::move(f);
  return e;
}

void SimDesktop::focus_locked(std::int32_t pid, std::optional<Element> window, std::optional<Element> element) {
  front_ = pid;
  auto& app = apps_[pid];
  app.pid = pid;
  app.focused_window = window;
  app.focused_element = element;
  // The application's windows come to the front, the focused one first.
  std::stable_partition(list_.begin(), list_.end(), [&](const Listed& l) {
    return l.window && window && *l.window == *window;
  });
  std::stable_partition(list_.begin(), list_.end(), [&](const Listed& l) {
    return l.window && l.info.owner_pid == pid;
  });
}

void SimDesktop::focus(std::int32_t pid, std::optional<Element> window, std::optional<Element> element) {
  std::lock_guard lock(mutex_);
  focus_locked(pid, window, element);
}

void SimDesktop::focus_element(std::optional<Element> element) {
  std::lock_guard lock(mutex_);
  if (front_) apps_[*front_].focused_element = element;
}

void SimDesktop::after_events(std::size_t events, std::function<void(SimDesktop&)> action) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(Scripted{posted_.size() + events, std::move(action)});
}

void SimDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimDesktop::reject_attempts(std::set<std::size_t> attempts) {
  std::lock_guard lock(mutex_);
  reject_ = std::move(attempts);
}

void SimDesktop::reject_all(bool reject) {
  std::lock_guard lock(mutex_);
  reject_all_ = reject;
}

void SimDesktop::set_frontmost_unreadable(std::int32_t pid, bool unreadable) {
  std::lock_guard lock(mutex_);
  apps_[pid].frontmost_unreadable = unreadable;
}

void SimDesktop::set_text(Element field, std::u16string value, std::optional<std::int64_t> caret) {
  std::lock_guard lock(mutex_);
  auto& f = fields_.at(field.id);
  f.caret = caret.value_or(static_cast<std::int64_t>(value.size()));
  f.setup.value = std::move(value);
  f.setup.selection = 0;
}

std::vector<KeyEvent> SimDesktop::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::u16string SimDesktop::typed() const {
  std::lock_guard lock(mutex_);
  std::u16string out;
  for (const auto& e : posted_) {
    if (!e.down) continue;
    switch (e.key_code) {
      case 36: out += u'\n'; break;
      case 48: out += u'\t'; break;
      case 51: out += u'\b'; break;
      default: out += e.units;
    }
  }
  return out;
}

std::size_t SimDesktop::post_attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::vector<std::uint16_t> SimDesktop::held_keys() const {
  std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

std::u16string SimDesktop::text_of(Element field) const {
  std::lock_guard lock(mutex_);
  return fields_.at(field.id).setup.value;
}

std::int64_t SimDesktop::caret_of(Element field) const {
  std::lock_guard lock(mutex_);
  return fields_.at(field.id).caret;
}

std::vector<std::string> SimDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::chrono::microseconds> SimDesktop::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

std::vector<std::string> SimDesktop::attributes_set(Element element) const {
  std::lock_guard lock(mutex_);
  const auto it = set_.find(element.id);
  return it == set_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<Element> SimDesktop::app_of(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, p] : app_ids_)
    if (p == pid) return Element{id};
  return std::nullopt;
}

void SimDesktop::clear_record() {
  std::lock_guard lock(mutex_);
  posted_.clear();
  scripted_.clear();
  pauses_.clear();
}

bool SimDesktop::trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

void SimDesktop::apply_locked(const KeyEvent& event) {
  if (!front_) return;
  const auto& app = apps_[*front_];
  if (!app.focused_element) return;
  const auto it = fields_.find(app.focused_element->id);
  if (it == fields_.end() || !it->second.setup.text) return;
  auto& f = it->second;
  auto& value = f.setup.value;
  const auto caret = static_cast<std::size_t>(std::clamp<std::int64_t>(f.caret, 0, std::int64_t(value.size())));
  const auto sel = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(f.setup.selection, 0)),
                                         value.size() - caret);
  std::u16string insert;
  switch (event.key_code) {
    case 36: insert = u"\n"; break;
    case 48: insert = u"\t"; break;
    case 51:
      if (sel > 0) {
        value.erase(caret, sel);
      } else if (caret > 0) {
        value.erase(caret - 1, 1);
        f.caret = static_cast<std::int64_t>(caret - 1);
      }
      f.setup.selection = 0;
      return;
    default: insert = event.units;
  }
  value.replace(caret, sel, insert);
  f.caret = static_cast<std::int64_t>(caret + insert.size());
  f.setup.selection = 0;
}

bool SimDesktop::post_key(const KeyEvent& event) {
  std::vector<std::function<void(SimDesktop&)>> due;
  {
    std::lock_guard lock(mutex_);
    const std::size_t attempt = attempts_++;
    if (reject_all_ || reject_.contains(attempt)) return false;
    if (!trusted_) return true;  // the system drops events of an untrusted process
    posted_.push_back(event);
    if (event.down) {
      held_.insert(event.key_code);
      apply_locked(event);
    } else if (const auto it = held_.find(event.key_code); it != held_.end()) {
      held_.erase(it);
    }
    for (auto it = scripted_.begin(); it != scripted_.end();) {
      if (posted_.size() >= it->at) {
        due.push_back(std::move(it->action));
        it = scripted_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& action : due) action(*this);
  return true;
}

std::vector<WindowInfo> SimDesktop::window_list() {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> out;
  out.reserve(list_.size());
  for (const auto& l : list_) out.push_back(l.info);
  return out;
}

std::optional<std::string> SimDesktop::process_path(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  const auto it = apps_.find(pid);
  if (it == apps_.end() || it->second.path.empty()) return std::nullopt;
  return it->second.path;
}

std::optional<Element> SimDesktop::application(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  if (!apps_.contains(pid)) return std::nullopt;
  for (const auto& [id, p] : app_ids_)
    if (p == pid) return Element{id};
  return std::nullopt;
}

std::optional<std::int32_t> SimDesktop::pid_of(Element element) {
  std::lock_guard lock(mutex_);
  if (const auto it = app_ids_.find(element.id); it != app_ids_.end()) return it->second;
  if (const auto it = windows_.find(element.id); it != windows_.end()) return it->second.pid;
  if (const auto it = fields_.find(element.id); it != fields_.end()) return it->second.pid;
  return std::nullopt;
}

ScreenRect SimDesktop::cell(const Field& f, std::int64_t unit) const {
  const auto cols = std::max<std::int64_t>(f.setup.columns, 1);
  return ScreenRect{f.setup.x + double(unit % cols) * f.setup.glyph_width,
                    f.setup.y + double(unit / cols) * f.setup.line_height, f.setup.glyph_width, f.setup.line_height};
}

std::optional<AxValue> SimDesktop::attribute(Element element, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!trusted_) return std::nullopt;
  if (const auto it = app_ids_.find(element.id); it != app_ids_.end()) {
    const App& app = apps_[it->second];
    if (name == "AXFocusedWindow" && app.focused_window) return *app.focused_window;
    if (name == "AXFocusedUIElement" && app.focused_element && (!app.chromium_like || app.woken))
      return *app.focused_element;
    if (name == "AXFrontmost" && !app.frontmost_unreadable) return front_ == app.pid;
    return std::nullopt;
  }
  if (const auto it = windows_.find(element.id); it != windows_.end()) {
    const auto& r = it->second.frame;
    if (name == "AXPosition") return AxPoint{r.x, r.y};
    if (name == "AXSize") return AxSize{r.width, r.height};
    return std::nullopt;
  }
  if (const auto it = fields_.find(element.id); it != fields_.end()) {
    const Field& f = it->second;
    if (name == "AXSelectedTextRange" && f.setup.text) return AxRange{f.caret, f.setup.selection};
    if (name == "AXValue" && f.setup.value_attribute) return f.setup.value;
  }
  return std::nullopt;
}

std::optional<AxValue> SimDesktop::range_attribute(Element element, std::string_view name, AxRange range) {
  std::lock_guard lock(mutex_);
  if (!trusted_) return std::nullopt;
  const auto it = fields_.find(element.id);
  if (it == fields_.end()) return std::nullopt;
  const Field& f = it->second;
  const auto size = static_cast<std::int64_t>(f.setup.value.size());
  if (range.location < 0 || range.length < 0 || range.location + range.length > size) return std::nullopt;
  if (name == "AXStringForRange" && f.setup.string_for_range)
    return f.setup.value.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
  if (name == "AXBoundsForRange" && f.setup.bounds) {
    if (range.length == 0) {
      ScreenRect r = cell(f, range.location);
      r.width = 0;
      if (!f.setup.caret_height) r.height = 0;
      return r;
    }
    const ScreenRect first = cell(f, range.location);
    const ScreenRect last = cell(f, range.location + range.length - 1);
    if (first.y == last.y) return ScreenRect{first.x, first.y, last.x + last.width - first.x, first.height};
    return ScreenRect{f.setup.x, first.y, double(f.setup.columns) * f.setup.glyph_width,
                      last.y + last.height - first.y};
  }
  return std::nullopt;
}

bool SimDesktop::set_attribute(Element element, std::string_view name, bool value) {
  std::lock_guard lock(mutex_);
  set_[element.id].emplace_back(name);
  const auto it = app_ids_.find(element.id);
  if (!trusted_ || it == app_ids_.end()) return false;
  if (name == "AXManualAccessibility" && value) apps_[it->second].woken = true;
  return true;
}

void SimDesktop::set_settings_panes(bool exist) {
  std::lock_guard lock(mutex_);
  settings_panes_ = exist;
}

bool SimDesktop::open_settings(std::string_view address) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(address);
  return settings_panes_;
}

void SimDesktop::pause(std::chrono::microseconds duration) {
  std::lock_guard lock(mutex_);
  pauses_.push_back(duration);
}

}  // namespace zentar::inject::sim
