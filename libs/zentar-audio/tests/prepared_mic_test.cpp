#include "zentar/audio/prepared_mic.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "zentar/audio/sim.hpp"

namespace zentar::audio::prepared {
namespace {

using namespace std::chrono_literals;

const Waits quick{.start = 2000ms, .stop_ack = 2000ms};

template <class F>
bool eventually(F&& f) {
  for (int i = 0; i < 300; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

sim::DeviceSetup mic(const char* name, SampleFormat f = SampleFormat::F32) {
  return {.name = name, .config = InputConfig{1, 16000, f}};
}

TEST(PreparedMic, PreparesPausedAndPlaysOnlyWhileCapturing) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add(mic("Interno", SampleFormat::I16));
  PreparedMic pm(host, quick);
  auto started = pm.start();  // waits behind the initial preparation
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& [capture, blocks] = *started;
  EXPECT_EQ(capture.device(), "Interno");
  EXPECT_EQ(dev->streams_built(), 1);
  EXPECT_TRUE(dev->playing());
  EXPECT_EQ(dev->push(std::vector<std::int16_t>{-32768}), 1);
  EXPECT_EQ(dev->push(std::vector<std::int16_t>{}), 1);
  {
    PreparedCapture done = std::move(capture);
  }
  EXPECT_FALSE(dev->playing());
  dev->push(std::vector<std::int16_t>{1});  // after the stop: reaches nobody
  auto a = blocks.recv_for(1s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->samples, std::vector<float>{-1.0f});
  EXPECT_EQ(a->rate, 16000u);
  auto b = blocks.recv_for(1s);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->samples.empty());
  EXPECT_EQ(b->level, 0.0f);
  EXPECT_EQ(blocks.recv_for(1s).error(), base::RecvError::Closed);

  auto again = pm.start();  // the same stream, not rebuilt
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(dev->streams_built(), 1);
}

TEST(PreparedMic, NoDeviceThenOneIsConnected) {
  auto host = std::make_shared<sim::SimHost>();
  PreparedMic pm(host, quick);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pm.start().error(), "no microphone found");
  auto dev = host->add(mic("USB"));
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->first.device(), "USB");
}

TEST(PreparedMic, DevicesThatCannotBePreparedGiveNoMicrophoneFound) {
  struct Case {
    const char* what;
    sim::DeviceSetup setup;
  } cases[] = {
      {"24-bit samples", mic("M", SampleFormat::I24)},
      {"config unreadable", {.name = "M", .config = AudioError{}}},
      {"build fails", {.name = "M", .build_error = AudioError{ErrorKind::ResourceLimit, std::nullopt}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = std::make_shared<sim::SimHost>();
    host->add(c.setup);
    PreparedMic pm(host, quick);
    EXPECT_EQ(pm.start().error(), "no microphone found");
  }
}

TEST(PreparedMic, UnreadableNameIsEmptyAndTheStartSucceeds) {
  auto host = std::make_shared<sim::SimHost>();
  host->add({.name = std::nullopt});
  PreparedMic pm(host, quick);
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->first.device(), "");
}

TEST(PreparedMic, AFailedPlayGivesItsTextAndTheNextStartPreparesAnew) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add({.name = "M", .play_error = AudioError{ErrorKind::DeviceBusy, std::nullopt}});
  PreparedMic pm(host, quick);
  EXPECT_EQ(pm.start().error(),
            "The requested device is temporarily busy. Another application or stream may be using it.");
  EXPECT_EQ(dev->streams_alive(), 0);
  dev->set_play_error(std::nullopt);
  ASSERT_TRUE(pm.start().has_value());
  EXPECT_EQ(dev->streams_built(), 2);
}

TEST(PreparedMic, TwoStartsWithoutAStop) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add(mic("M"));
  PreparedMic pm(host, quick);
  auto first = pm.start();
  auto second = pm.start();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->second.recv_for(1s).error(), base::RecvError::Closed);
  dev->push(std::vector<float>{0.25f});
  EXPECT_EQ(second->second.recv_for(1s)->samples, std::vector<float>{0.25f});
  { PreparedCapture done = std::move(first->first); }  // either drop pauses and closes the second
  EXPECT_FALSE(dev->playing());
  EXPECT_EQ(second->second.recv_for(1s).error(), base::RecvError::Closed);
}

TEST(PreparedMic, StopWithoutStartAndEarlyDroppedReceiver) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add(mic("M"));
  PreparedMic pm(host, quick);
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  { auto gone = std::move(started->second); }
  EXPECT_EQ(dev->push(std::vector<float>{0.1f}), 1);  // converted, then dropped: no failure
  EXPECT_TRUE(dev->playing());
  { PreparedCapture done = std::move(started->first); }
  EXPECT_FALSE(dev->playing());
  EXPECT_EQ(dev->streams_built(), 1);
}

TEST(PreparedMic, UnpluggedDuringACaptureClosesItAndTheNextStartUsesTheNewDefault) {
  auto host = std::make_shared<sim::SimHost>();
  auto usb = host->add(mic("USB"));
  auto builtin = host->add(mic("Interno"));
  PreparedMic pm(host, quick);
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  usb->push(std::vector<float>{0.5f});
  host->unplug(usb);
  EXPECT_EQ(started->second.recv_for(1s)->samples, std::vector<float>{0.5f});  // queued blocks first
  EXPECT_EQ(started->second.recv_for(1s).error(), base::RecvError::Closed);
  { PreparedCapture done = std::move(started->first); }

  auto next = pm.start();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->first.device(), "Interno");
  EXPECT_EQ(usb->streams_alive(), 0);  // the old stream went before the new one was opened
  EXPECT_EQ(builtin->streams_built(), 1);
  { PreparedCapture done = std::move(next->first); }

  host->unplug(builtin);  // between captures, and no device left
  EXPECT_EQ(pm.start().error(), "no microphone found");
}

TEST(PreparedMic, OtherErrorKindsAndADefaultChangeDoNotRebuild) {
  auto host = std::make_shared<sim::SimHost>();
  auto a = host->add(mic("A"));
  auto b = host->add(mic("B"));
  PreparedMic pm(host, quick);
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  a->raise(AudioError{ErrorKind::RouteChanged, std::nullopt});
  a->raise(AudioError{ErrorKind::ConfigInvalidated, std::nullopt});
  a->push(std::vector<float>{0.5f});
  EXPECT_TRUE(started->second.recv_for(1s).has_value());
  { PreparedCapture done = std::move(started->first); }
  host->set_default(b);
  auto next = pm.start();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->first.device(), "A");
  EXPECT_EQ(b->streams_built(), 0);
}

TEST(PreparedMic, HostLossCountsAsALostDevice) {
  auto host = std::make_shared<sim::SimHost>();
  auto a = host->add(mic("A"));
  PreparedMic pm(host, quick);
  auto started = pm.start();
  ASSERT_TRUE(started.has_value());
  a->raise(AudioError{ErrorKind::HostNotAvailable, std::nullopt});
  EXPECT_EQ(started->second.recv_for(1s).error(), base::RecvError::Closed);
  { PreparedCapture done = std::move(started->first); }
  ASSERT_TRUE(pm.start().has_value());
  EXPECT_EQ(a->streams_built(), 2);
}

TEST(PreparedMic, AStartThatTimesOutLeavesTheMicrophonePaused) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add({.name = "Lento", .play_delay = 300ms});
  PreparedMic pm(host, Waits{.start = 50ms, .stop_ack = 2000ms});
  auto started = pm.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "microphone did not start: timed out waiting on channel");
  ASSERT_TRUE(eventually([&] { return dev->plays() == 1; }));
  EXPECT_TRUE(eventually([&] { return !dev->playing(); }));
  EXPECT_EQ(dev->push(std::vector<float>{0.5f}), 0);
}

}  // namespace
}  // namespace zentar::audio::prepared
