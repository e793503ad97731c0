#pragma once
// Microphone capture on demand (the microphone test): a device chosen by its
// exact name, or the default input, delivered as mono float blocks with their
// level.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "zentar/audio/host.hpp"
#include "zentar/base/channel.hpp"

namespace zentar::audio {

// One block of recorded audio. Its receiver wipes the samples before release.
struct AudioChunk {
  std::vector<float> samples;  // one value per frame, the frame's channels averaged
  std::uint32_t rate = 0;      // the stream's sample rate
  float level = 0.0f;          // RMS of samples; 0 without samples
};

// The reason a start gives when no input device exists (or the one asked for
// is not among them): callers tell the user so instead of blaming permissions.
inline constexpr std::string_view kNoMicrophone = "no microphone found";

struct Waits {
  std::chrono::milliseconds start{5000};
  std::chrono::milliseconds stop_ack{2000};
};

struct Started;

// A running capture. Dropping it stops the capture and waits for its thread.
// Contract: start() may be called from any thread; the Capture is owned by its
// caller, who receives the blocks and errors from the receivers of Started
// (the blocks' samples are the receiver's to wipe). Failures to open come back
// as a short English reason; failures while running arrive on `errors`.
class Capture {
 public:
  // With a name: the input device whose name is exactly that text; without:
  // the default input. Waits at most `waits.start` for the device to open.
  static std::expected<Started, std::string> start(std::optional<std::string> name,
                                                   std::shared_ptr<Host> host = default_host(), Waits waits = {});

  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  // The recorded device's name; empty when it could not be read.
  const std::string& name() const { return name_; }

 private:
  Capture(base::Sender<std::monostate> stop, std::string name, std::thread thread)
      : stop_(std::move(stop)), name_(std::move(name)), thread_(std::move(thread)) {}

  base::Sender<std::monostate> stop_;
  std::string name_;
  std::thread thread_;
};

struct Started {
  Capture capture;
  base::Receiver<AudioChunk> blocks;
  base::Receiver<std::string> errors;
};

}  // namespace zentar::audio
