#include "overlay_calls.hpp"

#include <chrono>
#include <mutex>

#include "zentar/inject/access.hpp"

namespace zentar::desktop {

namespace {
std::mutex tray_mutex;
tray::TrayState tray_shown = 3;
std::vector<std::function<void(tray::TrayState)>> tray_observers;

const char* kind_name(text::TermKind kind) {
  static constexpr const char* NAMES[] = {"medicamento", "enfermedad", "anatomia", "examen", "procedimiento"};
  return NAMES[static_cast<std::size_t>(kind)];
}
}  // namespace

namespace tray {

void set_state(const framework::App& app, TrayState state) {
  std::vector<std::function<void(TrayState)>> observers;
  {
    std::lock_guard lock(tray_mutex);
    tray_shown = state;
    observers = tray_observers;
  }
  if (auto icon = app.tray_by_id("main")) (void)icon->set_tooltip("Quenlar");
  for (const auto& o : observers) o(state);
}

TrayState shown() {
  std::lock_guard lock(tray_mutex);
  return tray_shown;
}

void observe(std::function<void(TrayState)> observer) {
  std::lock_guard lock(tray_mutex);
  tray_observers.push_back(std::move(observer));
}

}  // namespace tray

namespace bubble {

void show_passive(const framework::Window& window) { (void)window.show_passive(); }
void hide_passive(const framework::Window& window) { (void)window.hide_passive(); }

void hide(const framework::App& app) {
  if (auto window = app.window("bubble")) hide_passive(*window);
}

std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop) {
  return std::thread([app, stop = std::move(stop)] {
    auto window = app.window("bubble");
    if (!window) return;
    show_passive(*window);
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
}

}  // namespace bubble

namespace review {

Review start(const framework::App& app, std::string text, std::vector<text::TermHit> hits, std::size_t typed_chars) {
  auto close = std::make_shared<std::atomic<bool>>(false);
  std::thread([app, text = std::move(text), hits = std::move(hits), typed_chars, close] {
    const auto locator = inject::TextLocator::for_focused(typed_chars);
    std::vector<std::string> phrases;
    for (const auto& h : hits) phrases.push_back(h.term);
    while (!close->load(std::memory_order_acquire)) {
      auto boxes = locator ? locator->locate(phrases) : std::vector<std::vector<inject::ScreenRect>>(hits.size());
      if (close->load(std::memory_order_acquire)) break;
      base::json::Json items = base::json::Json::array();
      for (std::size_t i = 0; i < hits.size(); ++i) {
        base::json::Json item = base::json::Json::object();
        item["kind"] = kind_name(hits[i].kind);
        item["text"] = hits[i].term;
        item["confusable"] = hits[i].alternatives;
        item["startChar"] = hits[i].start;
        item["endChar"] = hits[i].end;
        base::json::Json list = base::json::Json::array();
        if (i < boxes.size()) {
          for (const auto& r : boxes[i]) {
            if (r.width <= 0 || r.height <= 0) continue;
            list.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
          }
        }
        item["boxes"] = std::move(list);
        items.push_back(std::move(item));
      }
      base::json::Json event = base::json::Json::object();
      event["text"] = text;
      event["items"] = std::move(items);
      app.emit_to("review", "review", event);
      for (int i = 0; i < 40 && !close->load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
  return Review{close};
}

}  // namespace review

}  // namespace zentar::desktop
