#pragma once
// The microphone test of the settings and onboarding pages: four seconds of
// the default input on a capture of its own, reported as the event "mic-test"
// (the device's name, a level at most every 80 ms, then the loudest block).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"
#include "zentar/base/channel.hpp"
#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::mic_test {

inline constexpr std::string_view EVENT = "mic-test";

namespace event {
struct Device {
  std::string name;
};
struct Level {
  float value = 0;
};
struct Done {
  float peak = 0;
};
struct Failed {
  std::string reason;
  bool no_device = false;  // no microphone exists at all: no permission would help
};
}  // namespace event
using MicTest = std::variant<event::Device, event::Level, event::Done, event::Failed>;

// {"kind": ..., its member}.
base::json::Json to_json(const MicTest& event);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Options {
  std::shared_ptr<audio::Host> host = audio::default_host();
  audio::Waits capture_waits = {};
  std::chrono::milliseconds length{4000};
  std::chrono::milliseconds block_wait{200};
  std::chrono::milliseconds level_every{80};
  Clock now = [] { return std::chrono::steady_clock::now(); };
};

// The managed options of the command (tests put a stand-in host and shorter
// times here); the defaults when none are registered.
struct Setup {
  Options options;
};

// Follows the blocks until the test's length has passed or the capture has
// stopped delivering for good, sending the level events; gives the peak.
// Every block's samples are wiped.
float follow(base::Receiver<audio::AudioChunk>& blocks, const std::function<void(const MicTest&)>& send,
             const Options& options);
// The whole test on the calling thread.
void run(const framework::App& app, const Options& options);
// The command `test_microphone`: the test on a thread of its own.
void start(const framework::App& app);

}  // namespace zentar::desktop::mic_test
