#pragma once
// The desktop seam: exactly what typing and the accessibility readers ask of
// the system (trust, posting keyboard events, the on-screen window list,
// executable paths, accessibility elements and their attributes, opening a
// settings pane, pausing). On this build the desktop is the scriptable
// stand-in of sim.hpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zentar/inject/geometry.hpp"

namespace zentar::inject {

// A reference to an accessibility element. Equal references name the same
// element; `id` is also its hash.
struct Element {
  std::uint64_t id = 0;
  friend bool operator==(const Element&, const Element&) = default;
};

struct AxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const AxRange&, const AxRange&) = default;
};
struct AxPoint {
  double x = 0;
  double y = 0;
};
struct AxSize {
  double width = 0;
  double height = 0;
};

// What an attribute may hold.
using AxValue = std::variant<bool, std::int64_t, std::u16string, Element, AxRange, AxPoint, AxSize, ScreenRect>;

// One entry of the window list; every member may be missing or unreadable.
struct WindowInfo {
  std::optional<std::int32_t> layer;
  std::optional<double> alpha;
  std::optional<AxSize> bounds;
  std::optional<std::int32_t> owner_pid;
};

// One synthetic keyboard event as posted.
struct KeyEvent {
  std::uint16_t key_code = 0;
  bool down = true;
  std::u16string units;  // its Unicode string
  std::uint64_t flags = 0;
  std::int64_t user_data = 0;  // source user-data field
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Whether this process is trusted for accessibility.
  virtual bool trusted() = 0;

  // Creates and posts one keyboard event at the session tap. False when the
  // event could not be created; nothing is posted then.
  virtual bool post_key(const KeyEvent& event) = 0;

  // On-screen windows without desktop elements, front to back.
  virtual std::vector<WindowInfo> window_list() = 0;
  // The executable's path bytes, none when unknown.
  virtual std::optional<std::string> process_path(std::int32_t pid) = 0;

  // The application element of a process, asked with a 0.3 s messaging
  // time-out; none when it cannot be made.
  virtual std::optional<Element> application(std::int32_t pid) = 0;
  virtual std::optional<std::int32_t> pid_of(Element element) = 0;
  // None when the attribute cannot be read or gives nothing.
  virtual std::optional<AxValue> attribute(Element element, std::string_view name) = 0;
  virtual std::optional<AxValue> range_attribute(Element element, std::string_view name, AxRange range) = 0;
  virtual bool set_attribute(Element element, std::string_view name, bool value) = 0;

  // Opens a system settings pane by its address.
  virtual bool open_settings(std::string_view address) = 0;

  // Waits; the stand-in only records the wait.
  virtual void pause(std::chrono::microseconds duration) = 0;
};

// The desktop in use: on this build a process-wide stand-in that starts
// trusted, with no application and no window.
std::shared_ptr<Desktop> desktop();
// Replaces the desktop in use (tests); returns the previous one.
std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> next);

}  // namespace zentar::inject
