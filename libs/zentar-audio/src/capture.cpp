#include "zentar/audio/capture.hpp"

#include <array>
#include <cmath>

#include "zentar/audio/sim.hpp"

namespace zentar::audio {

std::string_view format_name(SampleFormat format) {
  static constexpr std::array<std::string_view, 15> names{"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                          "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return names[static_cast<std::size_t>(format)];
}

std::string error_text(const AudioError& error) {
  if (error.message) return *error.message;
  switch (error.kind) {
    case ErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case ErrorKind::RouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case ErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case ErrorKind::HostNotAvailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case ErrorKind::InvalidArgument: return "Invalid input or argument.";
    case ErrorKind::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case ErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or "
             "glitches under load.";
    case ErrorKind::ResourceLimit: return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case ErrorKind::ConfigInvalidated: return "The stream configuration is no longer valid and must be rebuilt.";
    case ErrorKind::ConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case ErrorKind::NotSupported: return "The requested operation is not supported.";
    case ErrorKind::Xrun: return "A buffer underrun or overrun occurred.";
    case ErrorKind::BackendError: return "The audio backend returned an unclassified error.";
    case ErrorKind::Other: break;
  }
  return "An error occurred.";
}

std::shared_ptr<Host> default_host() { return sim::process_host(); }

float level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::optional<SampleType> sample_type(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return SampleType::I16;
    case SampleFormat::I32: return SampleType::I32;
    case SampleFormat::U16: return SampleType::U16;
    case SampleFormat::F32: return SampleType::F32;
    default: return std::nullopt;
  }
}

namespace {

template <class T>
std::function<void(std::span<const T>)> typed_callback(std::uint16_t channels, std::uint32_t rate,
                                                       base::Sender<AudioChunk> blocks) {
  // A failed send means the receiver is gone: the block is simply dropped.
  return [channels, rate, blocks = std::move(blocks)](std::span<const T> data) {
    (void)blocks.send(make_chunk(data, channels, rate));
  };
}

using Reply = std::expected<std::string, std::string>;

struct ThreadInputs {
  std::shared_ptr<Host> host;
  std::optional<std::string> wanted;
  base::Sender<AudioChunk> blocks;
  base::Sender<std::string> errors;
  base::Sender<Reply> reply;
  base::Receiver<std::monostate> stop;
};

std::shared_ptr<Device> choose(Host& host, const std::optional<std::string>& wanted) {
  if (!wanted) return host.default_input_device();
  auto list = host.devices();
  if (!list) return nullptr;
  for (const auto& device : *list) {
    if (!device || !device->has_input()) continue;
    auto name = device->name();
    if (name && *name == *wanted) return device;
  }
  return nullptr;
}

void capture_thread(ThreadInputs in) {
  auto fail = [&](std::string text) { (void)in.reply.send(std::unexpected(std::move(text))); };
  std::shared_ptr<Device> device = choose(*in.host, in.wanted);
  if (!device) return fail("no microphone found");
  std::string name = device->name().value_or(std::string());
  const auto config = device->default_input_config();
  if (!config) return fail(error_text(config.error()));
  const auto type = sample_type(config->format);
  if (!type) return fail("unsupported sample format " + std::string(format_name(config->format)));
  const StreamConfig stream_config{config->channels, config->rate, std::nullopt};
  base::Sender<std::string> errors = std::move(in.errors);
  ErrorCallback on_error = [errors = std::move(errors)](const AudioError& e) { (void)errors.send(error_text(e)); };
  auto stream = device->build_input_stream(
      stream_config, block_callback(*type, config->channels, config->rate, std::move(in.blocks)), std::move(on_error));
  if (!stream) return fail(error_text(stream.error()));
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    return fail(error_text(played.error()));
  }
  (void)in.reply.send(std::move(name));
  // Runs until a stop arrives or the stop sender is gone; then the stream
  // (with both callbacks and their senders) is released.
  for (;;) {
    auto msg = in.stop.recv_for(std::chrono::hours(1));
    if (msg || msg.error() == base::RecvError::Closed) break;
  }
  stream->reset();
}

}  // namespace

DataCallback block_callback(SampleType type, std::uint16_t channels, std::uint32_t rate,
                            base::Sender<AudioChunk> blocks) {
  switch (type) {
    case SampleType::I16: return typed_callback<std::int16_t>(channels, rate, std::move(blocks));
    case SampleType::I32: return typed_callback<std::int32_t>(channels, rate, std::move(blocks));
    case SampleType::U16: return typed_callback<std::uint16_t>(channels, rate, std::move(blocks));
    case SampleType::F32: break;
  }
  return typed_callback<float>(channels, rate, std::move(blocks));
}

std::expected<Started, std::string> Capture::start(std::optional<std::string> name, std::shared_ptr<Host> host,
                                                   Waits waits) {
  auto [block_tx, block_rx] = base::channel<AudioChunk>();
  auto [error_tx, error_rx] = base::channel<std::string>();
  auto [stop_tx, stop_rx] = base::channel<std::monostate>();
  auto [reply_tx, reply_rx] = base::channel<Reply>();
  std::thread thread(capture_thread, ThreadInputs{std::move(host), std::move(name), std::move(block_tx),
                                                  std::move(error_tx), std::move(reply_tx), std::move(stop_rx)});
  auto reply = reply_rx.recv_for(waits.start);
  if (reply && reply->has_value()) {
    return Started{Capture(std::move(stop_tx), std::move(**reply), std::move(thread)), std::move(block_rx),
                   std::move(error_rx)};
  }
  // The thread is left to end by itself; with the stop sender and the reply
  // receiver gone it releases the device as soon as it has opened it.
  thread.detach();
  reply_rx.close();
  std::string text = reply ? std::move(reply->error())
                           : "microphone did not start: " + std::string(base::recv_error_text(reply.error()));
  return std::unexpected(std::move(text));
}

Capture::~Capture() {
  (void)stop_.send(std::monostate{});
  if (thread_.joinable()) thread_.join();
}

}  // namespace zentar::audio
