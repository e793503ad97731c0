#pragma once
// Typing into whichever application holds the keyboard focus: the text is cut
// into pieces (words with their spaces, Return, Tab) and posted as keyboard
// events carrying Unicode strings, with a check before every piece that the
// focus is still where it was when the job was anchored.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zentar/inject/desktop.hpp"

namespace zentar::inject {

namespace key {
inline constexpr std::uint16_t UNICODE = 0;
inline constexpr std::uint16_t RETURN = 36;
inline constexpr std::uint16_t TAB = 48;
inline constexpr std::uint16_t DELETE = 51;
}  // namespace key

// Units of a text event: at most this many, a surrogate pair never split.
inline constexpr std::size_t MAX_EVENT_UNITS = 20;

struct Piece {
  struct Text {
    std::u16string units;  // never empty
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Enter {
    friend bool operator==(const Enter&, const Enter&) = default;
  };
  struct Tab {
    friend bool operator==(const Tab&, const Tab&) = default;
  };
  std::variant<Text, Enter, Tab> value;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// Cuts a UTF-8 text (invalid bytes read as U+FFFD) into pieces: a text piece
// ends after each run of spaces; line feed and tab are their own pieces.
// Carriage returns and every other control character are dropped: an Escape
// or a Ctrl-C inside a dictated text must never reach a terminal as a key.
std::vector<Piece> pieces(std::string_view text);

struct FocusChanged {
  friend bool operator==(const FocusChanged&, const FocusChanged&) = default;
};
struct Rejected {
  std::uint32_t accepted = 0;
  std::uint32_t total = 1;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
using InjectError = std::variant<FocusChanged, Rejected, Unsupported>;

// The English message of an error, as the session log shows it.
std::string message(const InjectError& error);

// Why a typing job stopped, and how far it got, so that a retry does only the
// rest: for `type_text` the number of bytes from the start of the text that
// are typed (a retry types `text.substr(done)`), for `backspace` the number
// of Delete presses posted.
struct TypingStopped {
  InjectError error;
  std::size_t done = 0;
  friend bool operator==(const TypingStopped&, const TypingStopped&) = default;
};

class FocusGuard;

struct Injector {
  std::optional<std::chrono::microseconds> piece_pause;  // after each piece
  std::optional<std::chrono::microseconds> key_pause;    // after each event in per-character mode, each Delete
  bool per_char = false;                                 // one character per event

  std::expected<void, TypingStopped> type_text(std::string_view text, FocusGuard& guard) const;
  std::expected<void, TypingStopped> backspace(std::size_t count, FocusGuard& guard) const;
};

// One key press: a key-down and a key-up carrying the units, no modifier and
// our own tag. When the key-down went out but the key-up cannot, the key is
// released before the error returns, so no key is left held.
std::expected<void, InjectError> post(std::uint16_t key_code, std::u16string_view units);

// A snapshot of where the text is to go. Belongs to one thread.
class FocusGuard {
 public:
  enum TextState : std::uint8_t { NotText = 0, IsText = 1, Unknown = 2 };

  static FocusGuard capture();
  // May take over, once, a text element that got the focus inside the same
  // window after capture.
  bool still_focused();
  // Spanish words for the log: where the guard is anchored and where the
  // focus is now.
  std::string report();
  // The low 32 bits of the window's hash, the process id in the high 32 bits.
  std::uint64_t window_id() const;

  std::optional<Element> window;
  std::optional<std::int32_t> pid;
  std::optional<Element> element;
  std::uint8_t text_state = Unknown;
  bool adopted = false;
};

// The lower-cased executable file name of a process.
std::optional<std::string> process_name(std::int32_t pid);
// The application in front, from the window list.
std::optional<std::int32_t> frontmost_pid();
// The process name of the focused application.
std::optional<std::string> foreground_process_name();

}  // namespace zentar::inject
