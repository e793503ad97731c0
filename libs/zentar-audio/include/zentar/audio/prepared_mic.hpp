#pragma once
// The pre-opened default microphone: a worker keeps the default input's stream
// built and paused between dictations, so recording begins at once. A start
// plays it and hands out a fresh block receiver; dropping the capture pauses
// it again. A device that goes away closes the running receiver, and the next
// start rebuilds on whatever device is then the default.
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"
#include "zentar/base/channel.hpp"

namespace zentar::audio::prepared {

struct Cmd;  // the worker's commands (internal)

// One running capture; dropping it stops the capture (waiting at most the
// stop acknowledgement time). Contract: owned by whoever started it and
// dropped on any thread; it never fails (a stop nobody acknowledges in time is
// given up).
class PreparedCapture {
 public:
  PreparedCapture(base::Sender<Cmd> tx, std::string device, std::chrono::milliseconds stop_ack);
  PreparedCapture(PreparedCapture&&) noexcept;
  PreparedCapture& operator=(PreparedCapture&&) = delete;
  PreparedCapture(const PreparedCapture&) = delete;
  PreparedCapture& operator=(const PreparedCapture&) = delete;
  ~PreparedCapture();

  const std::string& device() const { return device_; }

 private:
  base::Sender<Cmd> tx_;
  std::string device_;
  std::chrono::milliseconds stop_ack_;
};

// Contract: start() may be called from any thread, one capture at a time (a
// new start takes the blocks away from the previous capture). Failures come
// back from start() as a short English reason. The blocks' samples belong to
// the receiver, who wipes them.
class PreparedMic {
 public:
  // Starts the worker, which prepares the default input before its first
  // command; returns at once.
  explicit PreparedMic(std::shared_ptr<Host> host = default_host(), Waits waits = {});
  PreparedMic(const PreparedMic&) = delete;
  PreparedMic& operator=(const PreparedMic&) = delete;
  // Waits for the worker, which ends once every PreparedCapture is dropped too.
  ~PreparedMic();

  // May be called from any thread.
  std::expected<std::pair<PreparedCapture, base::Receiver<AudioChunk>>, std::string> start() const;

 private:
  base::Sender<Cmd> tx_;
  Waits waits_;
  std::thread worker_;
};

}  // namespace zentar::audio::prepared
