// The microphone test: level events spaced by the clock, the peak over every
// block, a capture that stops, and the whole test over the stand-in audio host.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "zentar/audio/sim.hpp"
#include "zentar/desktop/dictation/mic_test.hpp"

namespace zentar::desktop::mic_test {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using Time = std::chrono::steady_clock::time_point;

audio::AudioChunk block(float level) { return audio::AudioChunk{std::vector<float>(160, level), 16000, level}; }

TEST(MicTest, LevelsAreSpacedWhileThePeakCoversEveryBlock) {
  // 100 blocks, one every 10 ms; the loudest falls between two level events.
  auto [tx, rx] = base::channel<audio::AudioChunk>();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(block(i == 42 ? 0.9f : 0.01f)));
  tx.reset();  // the capture has stopped
  Time t{};
  int readings = 0;
  Options options;
  // Readings alternate: the deadline check (the next block is 10 ms later),
  // then the block's time.
  options.now = [&] {
    if (readings++ % 2 == 1) t += 10ms;
    return t;
  };
  std::vector<Time> sent_at;
  std::vector<float> levels;
  const float peak = follow(rx, [&](const MicTest& e) {
    levels.push_back(std::get<event::Level>(e).value);
    sent_at.push_back(t);
  }, options);
  EXPECT_FLOAT_EQ(peak, 0.9f);
  // 1 s of blocks: an event every 80 ms, the first 80 ms after the start.
  ASSERT_EQ(levels.size(), 12u);
  EXPECT_EQ(sent_at.front() - Time{}, 80ms);
  for (std::size_t i = 1; i < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], 80ms);
}

TEST(MicTest, AStoppedCaptureEndsAtOnceWithThePeakSoFar) {
  auto [tx, rx] = base::channel<audio::AudioChunk>();
  ASSERT_TRUE(tx.send(block(0.3f)));
  ASSERT_TRUE(tx.send(block(std::numeric_limits<float>::quiet_NaN())));
  tx.reset();  // the capture has stopped
  Options options;
  int reads = 0;
  Time t{};
  // A millisecond per reading: waiting out the 4 s would take thousands.
  options.now = [&] {
    ++reads;
    t += 1ms;
    return t;
  };
  const float peak = follow(rx, [](const MicTest&) {}, options);
  EXPECT_FLOAT_EQ(peak, 0.3f);
  EXPECT_LT(reads, 10);
}

TEST(MicTest, EventsAreTaggedByKind) {
  EXPECT_EQ(to_json(event::Device{"MacBook Pro Microphone"}).dump(),
            R"({"kind":"device","name":"MacBook Pro Microphone"})");
  EXPECT_EQ(to_json(event::Level{0.5f}).dump(), R"({"kind":"level","value":0.5})");
  EXPECT_EQ(to_json(event::Done{0.25f}).dump(), R"({"kind":"done","peak":0.25})");
  EXPECT_EQ(to_json(event::Failed{"no microphone found"}).dump(),
            R"({"kind":"failed","reason":"no microphone found"})");
  EXPECT_EQ(to_json(event::Failed{"no microphone found", true}).dump(),
            R"({"kind":"failed","reason":"no microphone found","noDevice":true})");
}

// The events of the application, with a bounded wait for a "done" or "failed".
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> events;
  bool wait_end(std::size_t ends) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] {
      std::size_t n = 0;
      for (const auto& e : events) n += e["kind"] == "done" || e["kind"] == "failed";
      return n >= ends;
    });
  }
};

struct Rig {
  std::shared_ptr<audio::sim::SimHost> host = std::make_shared<audio::sim::SimHost>();
  framework::App app{framework::AppConfig{"com.zentar.test", "Zentar", "0.1.0", {}}};
  Recorder recorder;
  Rig() {
    Setup setup;
    setup.options.host = host;
    setup.options.length = 400ms;
    app.manage(std::make_shared<Setup>(setup));
    app.listen([this](const framework::Emitted& e) {
      if (e.name != EVENT) return;
      std::lock_guard lock(recorder.mutex);
      recorder.events.push_back(e.payload);
      recorder.changed.notify_all();
    });
  }
};

TEST(MicTest, WithoutAnInputDeviceOnlyFailureIsReported) {
  Rig rig;
  start(rig.app);
  ASSERT_TRUE(rig.recorder.wait_end(1));
  std::lock_guard lock(rig.recorder.mutex);
  ASSERT_EQ(rig.recorder.events.size(), 1u);
  EXPECT_EQ(rig.recorder.events[0]["kind"], "failed");
  EXPECT_FALSE(rig.recorder.events[0]["reason"].get<std::string>().empty());
  EXPECT_EQ(rig.recorder.events[0].value("noDevice", false), true);
}

// A microphone that is there but cannot be opened is not reported as missing:
// the page then asks for the permission.
TEST(MicTest, AMicrophoneThatCannotOpenIsNotMissing) {
  Rig rig;
  audio::sim::DeviceSetup refused;
  refused.name = "USB";
  refused.build_error = audio::AudioError{audio::ErrorKind::PermissionDenied, std::nullopt};
  rig.host->add(refused);
  start(rig.app);
  ASSERT_TRUE(rig.recorder.wait_end(1));
  std::lock_guard lock(rig.recorder.mutex);
  ASSERT_FALSE(rig.recorder.events.empty());
  EXPECT_EQ(rig.recorder.events.back()["kind"], "failed");
  EXPECT_FALSE(rig.recorder.events.back().contains("noDevice"));
}

TEST(MicTest, TwoTestsRunSideBySideAndReleaseTheMicrophoneBeforeDone) {
  Rig rig;
  audio::sim::DeviceSetup setup;
  setup.name = "Micrófono USB";
  setup.source = audio::sim::Source::sine(440, 0.5f, 48000);
  auto device = rig.host->add(setup);
  // Held by the listener itself: the application may still call it while
  // the test's locals are being destroyed.
  auto alive_at_done = std::make_shared<std::atomic<int>>(-1);
  rig.app.listen([device, alive_at_done](const framework::Emitted& e) {
    if (e.name == EVENT && e.payload["kind"] == "done") *alive_at_done = device->streams_alive();
  });
  start(rig.app);
  start(rig.app);
  ASSERT_TRUE(rig.recorder.wait_end(2));
  std::lock_guard lock(rig.recorder.mutex);
  int devices = 0, dones = 0;
  for (const auto& e : rig.recorder.events) {
    if (e["kind"] == "device") {
      ++devices;
      EXPECT_EQ(e["name"], "Micrófono USB");
    }
    if (e["kind"] == "done") {
      ++dones;
      // A 0.5 sine has an RMS of about 0.35.
      EXPECT_NEAR(e["peak"].get<float>(), 0.354f, 0.05f);
    }
    if (e["kind"] == "level") {
      EXPECT_LE(e["value"].get<float>(), 0.4f);
    }
  }
  EXPECT_EQ(devices, 2);
  EXPECT_EQ(dones, 2);
  // The second test to finish had released its own stream when it said done.
  EXPECT_LE(alive_at_done->load(), 1);
  EXPECT_EQ(device->streams_alive(), 0);
}

}  // namespace
}  // namespace zentar::desktop::mic_test
