#pragma once
// The pre-opened microphone's inside: the worker's commands, the slot through
// which the stream's callback reaches the running capture, and the prepared
// stream itself (owned by the worker alone).
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"
#include "zentar/audio/prepared_mic.hpp"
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

}  // namespace zentar::audio::prepared
