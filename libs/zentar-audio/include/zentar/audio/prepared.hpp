#pragma once
// The pre-opened default microphone: a worker keeps the default input's stream
// built and paused between dictations, so recording begins at once. A start
// plays it and hands out a fresh block receiver; dropping the capture pauses
// it again. A device that goes away closes the running receiver, and the next
// start rebuilds on whatever device is then the default.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"
#include "zentar/base/channel.hpp"

namespace zentar::audio::prepared {

using StartAnswer = std::expected<std::pair<std::string, base::Receiver<AudioChunk>>, std::string>;

struct Cmd {
  struct Start {
    base::Sender<StartAnswer> reply;
  };
  struct Stop {
    base::Sender<std::monostate> ack;
  };
  std::variant<Start, Stop> what;
};

struct Slot {
  std::mutex mutex;
  std::optional<base::Sender<AudioChunk>> sender;
};
struct LostFlag {
  std::mutex mutex;
  bool lost = false;
};

// The prepared stream, owned by the worker alone.
struct Prepared {
  std::unique_ptr<Stream> stream;
  std::shared_ptr<Slot> slot;
  std::shared_ptr<LostFlag> lost;
  std::string name;
};

// Opens the host's default input and builds its stream, paused. The error is
// a short English reason (the worker does not pass it on).
std::expected<Prepared, std::string> prepare(Host& host);

// One running capture; dropping it stops the capture (waiting at most the
// stop acknowledgement time).
class PreparedCapture {
 public:
  PreparedCapture(base::Sender<Cmd> tx, std::string device, std::chrono::milliseconds stop_ack)
      : tx_(std::move(tx)), device_(std::move(device)), stop_ack_(stop_ack) {}
  PreparedCapture(PreparedCapture&&) noexcept = default;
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
