/*
 * Tests the microphone on a detached thread. A capture starts on the default device, its name is
 * reported, levels are sent at a limited rate while the test lasts, and then the peak, or a
 * failure if the capture could not start. Each event goes to the pages as JSON under EVENT, with
 * "kind" telling them apart.
 */
#include "zentar/desktop/dictation/mic_test.hpp"

#include <cmath>
#include <thread>
#include <type_traits>
#include <utility>

#include "zentar/base/zero.hpp"

namespace zentar::desktop::mic_test {

using base::json::Json;

// Every event not matched above is written as "failed"; "noDevice" appears only when it is true.
Json to_json(const MicTest& event) {
  Json j = Json::object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::Device>) {
          j["kind"] = "device";
          j["name"] = e.name;
        } else if constexpr (std::is_same_v<T, event::Level>) {
          j["kind"] = "level";
          j["value"] = e.value;
        } else if constexpr (std::is_same_v<T, event::Done>) {
          j["kind"] = "done";
          j["peak"] = e.peak;
        } else {
          j["kind"] = "failed";
          j["reason"] = e.reason;
          if (e.no_device) j["noDevice"] = true;
        }
      },
      event);
  return j;
}

// Runs until `options.length` has passed on `options.now`. Timeouts keep waiting; a closed stream
// ends early. Samples are zeroed at once, since only the level is used. The peak starts at 0 and
// skips NaN.
float follow(base::Receiver<audio::AudioChunk>& blocks, const std::function<void(const MicTest&)>& send,
             const Options& options) {
  const auto start = options.now();
  const auto deadline = start + options.length;
  auto last_level = start;
  float peak = 0;
  while (options.now() < deadline) {
    auto block = blocks.recv_for(options.block_wait);
    if (!block) {
      // A capture that has stopped sends nothing more: waiting out the test
      // would only spin.
      if (block.error() == base::RecvError::Closed) break;
      continue;
    }
    const float level = block->level;
    base::zero(block->samples);
    block->samples = {};
    const auto now = options.now();
    // At most one level event per `level_every`; the levels in between count only toward the peak.
    if (now - last_level >= options.level_every) {
      send(event::Level{level});
      last_level = now;
    }
    if (!std::isnan(level) && level > peak) peak = level;
  }
  return peak;
}

void run(const framework::App& app, const Options& options) {
  const auto send = [&](const MicTest& event) { app.emit(EVENT, to_json(event)); };
  auto started = audio::Capture::start(std::nullopt, options.host, options.capture_waits);
  if (!started) {
    send(event::Failed{started.error(), started.error() == audio::kNoMicrophone});
    return;
  }
  send(event::Device{started->capture.name()});
  const float peak = follow(started->blocks, send, options);
  // The microphone is released before the page hears the end.
  { auto capture = std::move(started->capture); }
  while (auto left = started->blocks.try_recv()) base::zero(left->samples);
  send(event::Done{peak});
}

// Options come from the Setup state when it exists, defaults otherwise; the thread gets its own
// copy of both app and options.
void start(const framework::App& app) {
  const auto* setup = app.try_state<Setup>();
  Options options = setup != nullptr ? setup->options : Options{};
  std::thread([app, options = std::move(options)] { run(app, options); }).detach();
}

}  // namespace zentar::desktop::mic_test
