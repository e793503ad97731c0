#include "zentar/audio/capture.hpp"

#include "samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "zentar/audio/sim.hpp"

namespace zentar::audio {
namespace {

using namespace std::chrono_literals;

TEST(Blocks, ConversionOfEachSampleType) {
  EXPECT_EQ(to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(to_float(std::int16_t{32767}), 0.999969482421875f);
  EXPECT_EQ(to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(to_float(std::uint16_t{65535}), 0.999969482421875f);
  EXPECT_EQ(to_float(std::int32_t{2147483647}), 1.0f);
  EXPECT_EQ(to_float(std::int32_t{-2147483647 - 1}), -1.0f);
  EXPECT_EQ(to_float(2.5f), 2.5f);  // float input is not clamped
}

TEST(Blocks, MonoAveragesFramesAndKeepsAShortLastFrame) {
  const std::int16_t stereo[] = {16384, -16384, 16384, 16384};
  EXPECT_EQ(mono<std::int16_t>(stereo, 2), (std::vector<float>{0.0f, 0.5f}));

  const float seven[] = {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 0.9f};
  const auto three = mono<float>(seven, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_FLOAT_EQ(three[1], 0.6f);
  EXPECT_EQ(three[2], 0.9f / 3.0f);

  const float one[] = {0.25f, -0.5f};
  EXPECT_EQ(mono<float>(one, 0), (std::vector<float>{0.25f, -0.5f}));  // zero channels count as one
  EXPECT_TRUE(mono<float>({}, 2).empty());
}

TEST(Blocks, Level) {
  struct Case {
    std::vector<float> samples;
    float want;
  } cases[] = {{{1.0f, 0.0f, 0.0f, 0.0f}, 0.5f}, {{0.5f, -0.5f}, 0.5f}, {{}, 0.0f}, {{0.0f}, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(level(c.samples), c.want);
  const std::uint16_t u[] = {32768, 32768, 0, 0};
  const AudioChunk chunk = make_chunk<std::uint16_t>(u, 2, 44100);
  EXPECT_EQ(chunk.samples, (std::vector<float>{0.0f, -1.0f}));
  EXPECT_EQ(chunk.rate, 44100u);
  EXPECT_EQ(chunk.level, std::sqrt(0.5f));
}

TEST(ErrorText, MessageFirstThenTheKindsSentence) {
  EXPECT_EQ(error_text({ErrorKind::DeviceNotAvailable, std::nullopt}),
            "The requested audio device is not available. It may have been disconnected.");
  EXPECT_EQ(error_text({ErrorKind::Xrun, std::nullopt}), "A buffer underrun or overrun occurred.");
  EXPECT_EQ(error_text({ErrorKind::Other, std::nullopt}), "An error occurred.");
  EXPECT_EQ(error_text({ErrorKind::DeviceBusy, "en uso"}), "en uso");
}

InputConfig cfg(SampleFormat f, std::uint16_t channels = 1, std::uint32_t rate = 48000) {
  return InputConfig{channels, rate, f};
}

TEST(CaptureStart, ChoosesTheDeviceByItsExactName) {
  struct Case {
    const char* wanted;
    const char* want;  // name of the device that must be recorded, or the error
    bool ok;
  } cases[] = {
      {"USB Mic", "USB Mic", true},
      {"usb mic", "no microphone found", false},
      {"USB Mic ", "no microphone found", false},
      {"Desconocido", "no microphone found", false},
      {"Parlantes", "no microphone found", false},  // output only
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<sim::SimHost>();
    host->add({.name = "Parlantes", .input = false});
    host->add({.name = std::nullopt});  // unreadable name: never chosen by name
    auto first = host->add({.name = "USB Mic", .config = cfg(SampleFormat::I16)});
    auto second = host->add({.name = "USB Mic", .config = cfg(SampleFormat::F32)});
    host->add({.name = "Interno"});
    auto started = Capture::start(std::string(c.wanted), host);
    SCOPED_TRACE(c.wanted);
    ASSERT_EQ(started.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(started.error(), c.want);
      continue;
    }
    EXPECT_EQ(started->capture.name(), c.want);
    EXPECT_EQ(first->streams_built(), 1);  // the first of two same-named devices
    EXPECT_EQ(second->streams_built(), 0);
  }
}

TEST(CaptureStart, Failures) {
  struct Case {
    const char* what;
    sim::DeviceSetup setup;
    std::string want;
  } cases[] = {
      {"64-bit float", {.name = "M", .config = cfg(SampleFormat::F64)}, "unsupported sample format F64"},
      {"24-bit", {.name = "M", .config = cfg(SampleFormat::I24)}, "unsupported sample format I24"},
      {"config unreadable", {.name = "M", .config = AudioError{ErrorKind::DeviceBusy, std::nullopt}},
       "The requested device is temporarily busy. Another application or stream may be using it."},
      {"build fails", {.name = "M", .build_error = AudioError{ErrorKind::ConfigNotSupported, std::nullopt}},
       "The requested stream configuration is not supported by the device."},
      {"play fails", {.name = "M", .play_error = AudioError{ErrorKind::PermissionDenied, "sin permiso"}},
       "sin permiso"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = std::make_shared<sim::SimHost>();
    auto dev = host->add(c.setup);
    auto started = Capture::start(std::nullopt, host);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.want);
    EXPECT_EQ(dev->streams_alive(), 0);
  }
  auto empty = std::make_shared<sim::SimHost>();
  EXPECT_EQ(Capture::start(std::nullopt, empty).error(), "no microphone found");
  auto unlisted = std::make_shared<sim::SimHost>();
  unlisted->add({.name = "M"});
  unlisted->fail_listing(AudioError{});
  EXPECT_EQ(Capture::start(std::string("M"), unlisted).error(), "no microphone found");
}

TEST(CaptureStart, DeliversBlocksUntilDroppedThenTheReceiverCloses) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add({.name = "Estéreo", .config = cfg(SampleFormat::I32, 2, 44100)});
  auto started = Capture::start(std::nullopt, host);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(dev->last_config()->channels, 2);
  EXPECT_EQ(dev->last_config()->rate, 44100u);
  EXPECT_FALSE(dev->last_config()->buffer_frames.has_value());
  EXPECT_EQ(dev->push(std::vector<std::int32_t>{2147483647, 2147483647, 0}), 1);
  EXPECT_EQ(dev->push(std::vector<std::int32_t>{}), 1);
  EXPECT_EQ(dev->push(std::vector<float>{0.5f}), 0);  // not the stream's sample type

  dev->raise(AudioError{ErrorKind::Xrun, std::nullopt});
  EXPECT_EQ(started->errors.recv_for(1s).value(), "A buffer underrun or overrun occurred.");

  { Capture gone = std::move(started->capture); }
  EXPECT_EQ(dev->streams_alive(), 0);
  auto a = started->blocks.recv_for(1s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->samples, (std::vector<float>{1.0f, 0.0f}));
  EXPECT_EQ(a->rate, 44100u);
  auto b = started->blocks.recv_for(1s);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->samples.empty());
  EXPECT_EQ(b->level, 0.0f);
  EXPECT_EQ(started->blocks.recv_for(1s).error(), base::RecvError::Closed);
}

TEST(CaptureStart, ADroppedReceiverDoesNotStopTheStream) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add({.name = "M", .config = cfg(SampleFormat::U16)});
  auto started = Capture::start(std::nullopt, host);
  ASSERT_TRUE(started.has_value());
  { auto gone = std::move(started->blocks); }
  EXPECT_EQ(dev->push(std::vector<std::uint16_t>{1, 2}), 1);
  EXPECT_TRUE(dev->playing());
}

TEST(CaptureStart, ASlowDeviceTimesOutAndIsReleasedOnceOpen) {
  auto host = std::make_shared<sim::SimHost>();
  auto dev = host->add({.name = "Lento", .build_delay = 300ms});
  auto started = Capture::start(std::nullopt, host, Waits{.start = 50ms});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "microphone did not start: timed out waiting on channel");
  for (int i = 0; i < 200 && (dev->streams_built() == 0 || dev->streams_alive() > 0); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dev->streams_built(), 1);
  EXPECT_EQ(dev->streams_alive(), 0);
}

TEST(CaptureStart, BlocksFromAGeneratedSignal) {
  auto host = std::make_shared<sim::SimHost>();
  auto src = sim::Source::sine(440.0, 0.5f, 16000);
  host->add({.name = "Tono", .config = cfg(SampleFormat::F32, 1, 16000), .source = src});
  auto started = Capture::start(std::nullopt, host);
  ASSERT_TRUE(started.has_value());
  auto block = started->blocks.recv_for(2s);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->samples.size(), 256u);
  EXPECT_NEAR(block->level, 0.5f / std::sqrt(2.0f), 0.02f);
}

}  // namespace
}  // namespace zentar::audio
