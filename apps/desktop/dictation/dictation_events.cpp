/*
 * Turns the dictation UI events into JSON payloads and sends them to the front end under EVENT.
 * Each payload carries a "kind" name picked by the event's variant index, plus that event's own
 * fields. Notice events also raise the NOTICE flag. `set_engine` records the latest engine event
 * in EngineStatus and emits it, so `get` can hand a late-opening view the current state.
 */
#include <type_traits>

#include "zentar/desktop/dictation/dictation.hpp"

namespace zentar::desktop::dictation {

namespace {

using base::json::Json;

// Combines the lambdas into one visitor, so each event type picks its own lambda.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

Json kind(std::string_view name) {
  Json j = Json::object();
  j["kind"] = name;
  return j;
}

}  // namespace

std::string_view kind_of(const UiEvent& event) {
  // The names must follow the order of the UiEvent alternatives: index 2 gives "engineReady".
  static constexpr std::string_view NAMES[] = {
      "engineDownloading", "engineLoading", "engineReady",   "engineFailed", "permissionNeeded", "microphoneFailed",
      "listening",         "level",         "provisional",   "transcribing", "noVoice",          "cloudFailed",
      "updateRequired",    "busy",          "focusLost",     "microphoneLost", "elevated",       "stopped",
      "paused",            "textArmed",     "textWritten",   "textRefused",  "longArmed",        "longProgress",
      "longPaused",        "longDone"};
  // Only the count is checked, not the order.
  static_assert(std::size(NAMES) == std::variant_size_v<UiEvent>);
  return NAMES[event.index()];
}

bool is_notice(const UiEvent& event) {
  // These raise NOTICE in emit; start_session clears it again.
  return std::holds_alternative<ui::NoVoice>(event) || std::holds_alternative<ui::CloudFailed>(event) ||
         std::holds_alternative<ui::UpdateRequired>(event) || std::holds_alternative<ui::Busy>(event) ||
         std::holds_alternative<ui::FocusLost>(event) || std::holds_alternative<ui::MicrophoneLost>(event) ||
         std::holds_alternative<ui::Elevated>(event);
}

Json to_json(const UiEvent& event) {
  Json j = kind(kind_of(event));
  std::visit(Overload{
                 [&](const ui::EngineReady& e) {
                   j["name"] = e.name;
                   j["ms"] = e.ms;
                 },
                 [&](const ui::EngineFailed& e) { j["reason"] = e.reason; },
                 [&](const ui::MicrophoneFailed& e) { j["reason"] = e.reason; },
                 [&](const ui::Listening& e) { j["device"] = e.device; },
                 [&](const ui::Level& e) { j["value"] = e.value; },
                 [&](const ui::Provisional& e) { j["text"] = e.text; },
                 [&](const ui::CloudFailed& e) { j["reason"] = e.reason; },
                 [&](const ui::Stopped& e) {
                   j["typedChars"] = e.typed_chars;
                   j["termsToReview"] = e.terms_to_review;
                 },
                 [&](const ui::Paused& e) { j["paused"] = e.paused; },
                 [&](const ui::TextArmed& e) {
                   j["armed"] = e.armed;
                   j["constancia"] = e.constancia;
                 },
                 [&](const ui::TextWritten& e) { j["constancia"] = e.constancia; },
                 [&](const ui::TextRefused& e) {
                   j["reason"] = e.reason;
                   j["constancia"] = e.constancia;
                 },
                 [&](const ui::LongArmed& e) {
                   j["armed"] = e.armed;
                   j["written"] = e.written;
                   j["total"] = e.total;
                 },
                 [&](const ui::LongProgress& e) {
                   j["written"] = e.written;
                   j["total"] = e.total;
                 },
                 [&](const ui::LongPaused& e) {
                   j["written"] = e.written;
                   j["total"] = e.total;
                   j["reason"] = e.reason;
                 },
                 [&](const ui::LongDone& e) { j["total"] = e.total; },
                 [](const auto&) {},
             },
             event);
  return j;
}

UiEvent EngineStatus::get() {
  std::lock_guard lock(mutex);
  return event;
}

void emit(const framework::App& app, const UiEvent& event) {
  if (is_notice(event)) NOTICE.store(true);
  try {
    // The JSON is built inside the try, so a failure there is dropped as well.
    app.emit(EVENT, to_json(event));
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

void set_engine(const framework::App& app, const UiEvent& event) {
  auto* status = app.try_state<EngineStatus>();
  if (status == nullptr) {
    emit(app, event);
    return;
  }
  // The event is stored and emitted under one lock, so concurrent callers emit in the same order
  // they store.
  std::lock_guard lock(status->mutex);
  status->event = event;
  emit(app, event);
}

}  // namespace zentar::desktop::dictation
