/*
 * Types long texts piece by piece into the focused application and resumes where a failed or
 * paused run stopped. cut_long splits paragraphs into word pieces and newline pieces, arm_long
 * stores them in a LongSlot with a cursor at zero, and write_long types from that cursor, moving
 * `next` and `typed` under the slot's mutex as each write ends. Every state change goes through
 * emit_long, which also records the latest state so long_status can hand it to a page opened
 * later. write_text types one dictated text once and refuses it when this app is in front or
 * another typing holds the turn.
 */
#include <chrono>
#include <filesystem>

#include "dictation_internal.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/core/windows_writer.hpp"
#include "zentar/inject/typing.hpp"

namespace zentar::desktop::dictation {

namespace {

using Clock = std::chrono::steady_clock;

// The reason reported by both writers when the typing turn cannot be taken.
constexpr std::string_view TYPING_BUSY = "another text is being typed";

// A piece counts as a word only if it holds at least one alphanumeric code point, so newline
// pieces and pieces of only spaces or punctuation add nothing to the word counts.
bool has_words(std::string_view piece) {
  for (std::size_t pos = 0; pos < piece.size();)
    if (base::unicode::is_alphanumeric(base::utf8::next(piece, pos))) return true;
  return false;
}

// Overwrites every piece before dropping the text; with no text it only resets.
void zero_pieces(std::optional<LongText>& text) {
  if (text)
    for (auto& p : text->pieces) base::zero(p);
  text.reset();
}

// Reads the executable path through /proc/self/exe and lowercases its file name; a read error or
// an empty name gives nullopt.
std::optional<std::string> own_process_name() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return std::nullopt;
  return base::unicode::to_lower(exe.filename().string());
}

// Clears the writing flag on every way out of the long writer.
struct WritingDone {
  std::shared_ptr<std::atomic<bool>> writing;
  ~WritingDone() { writing->store(false); }
};

}  // namespace

// False whenever either name is unknown, so the writers go ahead when they cannot tell which
// process is in front.
bool own_app_in_front() {
  const auto own = own_process_name();
  if (!own) return false;
  const auto front = inject::foreground_process_name();
  return front && *front == *own;
}

// Counts word pieces among the first `upto` pieces, clamped to the vector's size; with the cursor
// `next` as `upto` this gives the words already typed.
std::uint64_t count_words(const std::vector<std::string>& pieces, std::size_t upto) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < upto && i < pieces.size(); ++i) n += has_words(pieces[i]) ? 1 : 0;
  return n;
}

// Each space stays at the end of the word before it. Example: {"Hola mundo", "a\nb"} gives "Hola
// ", "mundo", "\n", "\n", "a", "\n", "b". An empty paragraph yields no pieces of its own, only the
// two separators before it when it is not the first.
std::vector<std::string> cut_long(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> pieces;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    if (p > 0) {
      pieces.emplace_back("\n");
      pieces.emplace_back("\n");
    }
    std::string_view rest = paragraphs[p];
    bool first_line = true;
    for (;;) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // A line break inside a paragraph becomes one newline piece; the break itself was removed
      // from `rest`, never from `line`.
      if (!first_line) pieces.emplace_back("\n");
      first_line = false;
      std::string current;
      for (const char c : line) {
        current.push_back(c);
        if (c == ' ') pieces.push_back(std::exchange(current, {}));
      }
      if (!current.empty()) pieces.push_back(std::move(current));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return pieces;
}

// The state is recorded under its own mutex and the lock is released before the pages hear the
// event.
void emit_long(const framework::App& app, const UiEvent& event) {
  {
    auto& r = records();
    std::lock_guard lock(r.long_state_mutex);
    const auto* armed = std::get_if<ui::LongArmed>(&event);
    // An unarmed LongArmed or a LongDone clears the record; every other event, including progress
    // and pauses, replaces it.
    if ((armed != nullptr && !armed->armed) || std::holds_alternative<ui::LongDone>(event)) {
      // Nothing is armed any more: a page opened later must not see a stale state.
      r.long_state.reset();
    } else {
      r.long_state = event;
    }
  }
  emit(app, event);
}

// Returns a copy of the last recorded state, or nullopt when nothing is armed.
std::optional<UiEvent> long_status() {
  auto& r = records();
  std::lock_guard lock(r.long_state_mutex);
  return r.long_state;
}

// Does nothing when the app holds no Controller.
void cancel_long(const framework::App& app) {
  if (auto* controller = app.try_state<Controller>()) controller->send(msg::Long{std::nullopt});
}

// Any text the slot held is zeroed and replaced. A nullopt, or paragraphs that cut to no pieces,
// leave the slot empty and report unarmed. Paragraphs {"", ""} cut to two newline pieces, so they
// arm with a word total of 0.
void arm_long(const framework::App& app, LongSlot& slot, const std::optional<std::vector<std::string>>& paragraphs) {
  std::vector<std::string> pieces = paragraphs ? cut_long(*paragraphs) : std::vector<std::string>{};
  const bool armed = !pieces.empty();
  const std::uint64_t total = count_words(pieces, pieces.size());
  {
    std::lock_guard lock(slot.mutex);
    zero_pieces(slot.text);
    if (armed) slot.text = LongText{std::move(pieces), 0};
  }
  emit_long(app, ui::LongArmed{armed, 0, total});
}

// When this app is in front, the text is refused with "focusOnApp" and, unless `constancia`, sent
// back to the controller to be re-armed under its epoch.
void write_text(framework::App app, std::string text, bool constancia, std::uint64_t epoch, Waits waits) {
  if (own_app_in_front()) {
    emit(app, ui::TextRefused{"focusOnApp", constancia});
    if (!constancia) {
      if (auto* controller = app.try_state<Controller>()) controller->send(msg::Rearm{std::move(text), epoch});
    }
    base::zero(text);
    return;
  }
  auto turn = TypingTurn::take(waits.typing_turn);
  // Starts as the busy error, so a turn that could not be taken reports busy without writing
  // anything.
  std::expected<void, std::string> written = std::unexpected(std::string(TYPING_BUSY));
  if (turn) {
    auto writer = core::WindowsWriter::anchor();
    written = writer.write(core::Action{core::Action::Type{text}});
  }
  if (written) {
    emit(app, ui::TextWritten{constancia});
  } else {
    // Part of it may have gone out already: the whole text is remembered,
    // before the pages hear of the refusal.
    if (!constancia) keep_last_text(text, epoch);
    emit(app, ui::TextRefused{written.error(), constancia});
  }
  // The text is zeroed on every path that reaches here.
  base::zero(text);
}

void write_long(framework::App app, std::shared_ptr<LongSlot> slot, std::shared_ptr<std::atomic<bool>> writing,
                Waits waits) {
  // Constructed first, so the writing flag clears on each of the returns below.
  WritingDone clear{std::move(writing)};
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  bool present = false;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->text) {
      present = true;
      // `written` counts the words before the cursor, so a resumed run reports progress from where
      // the last one stopped.
      written = count_words(slot->text->pieces, slot->text->next);
      total = count_words(slot->text->pieces, slot->text->pieces.size());
    }
  }
  if (!present) {
    // Cancelled between the press and here: nothing to type, nothing to keep.
    emit_long(app, ui::LongArmed{false, 0, 0});
    return;
  }
  // Pausing leaves the slot as it is, so the next press resumes from the same piece and offset.
  if (own_app_in_front()) {
    emit_long(app, ui::LongPaused{written, total, "focusOnApp"});
    return;
  }
  auto turn = TypingTurn::take(waits.typing_turn);
  if (!turn) {
    emit_long(app, ui::LongPaused{written, total, std::string(TYPING_BUSY)});
    return;
  }
  auto writer = core::WindowsWriter::anchor();
  auto last_progress = Clock::now();
  emit_long(app, ui::LongProgress{written, total});
  // Each round copies, under the lock, only what is left of the current piece, types it with the
  // lock released, then records how far the write got.
  for (;;) {
    std::string piece;  // what is still to type of the next piece
    std::size_t from = 0;
    bool words = false;
    {
      std::unique_lock lock(slot->mutex);
      // The slot was emptied while typing, so the run ends as unarmed.
      if (!slot->text) {
        lock.unlock();
        emit_long(app, ui::LongArmed{false, 0, 0});
        return;
      }
      if (slot->text->next >= slot->text->pieces.size()) {
        zero_pieces(slot->text);
        lock.unlock();
        emit_long(app, ui::LongDone{total});
        return;
      }
      const std::string& whole = slot->text->pieces[slot->text->next];
      // Example: piece "mundo " with `typed` 3 gives `from` 3 and types "do ".
      from = std::min(slot->text->typed, whole.size());
      piece = whole.substr(from);
      words = has_words(whole);
    }
    auto typed = writer.write(core::Action{core::Action::Type{piece}});
    // On failure the writer's count of bytes that went out is capped at the remainder's size.
    const std::size_t done = typed ? piece.size() : std::min(writer.typed_before_failure(), piece.size());
    base::zero(piece);
    {
      // The next press types only the part of this piece that is missing.
      std::lock_guard lock(slot->mutex);
      // Progress is applied only while the slot still shows the offset this write started from.
      // Example: "mundo " fails after 3 bytes, so `typed` becomes 3 and `next` stays; a success
      // moves to the next piece with `typed` back at 0.
      if (slot->text && slot->text->next < slot->text->pieces.size() && slot->text->typed == from) {
        slot->text->typed = from + done;
        if (typed) {
          ++slot->text->next;
          slot->text->typed = 0;
        }
      }
    }
    if (!typed) {
      emit_long(app, ui::LongPaused{written, total, typed.error()});
      return;
    }
    // A word is counted only after its piece went out whole.
    if (words) ++written;
    // Progress events go out at most once per `waits.progress`, measured from the last one sent.
    if (Clock::now() - last_progress >= waits.progress) {
      emit_long(app, ui::LongProgress{written, total});
      last_progress = Clock::now();
    }
  }
}

}  // namespace zentar::desktop::dictation
