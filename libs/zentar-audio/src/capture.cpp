#include "zentar/audio/capture.hpp"

#include "samples.hpp"

namespace zentar::audio {

namespace {

template <class T>
std::function<void(std::span<const T>)> typed_callback(std::uint16_t channels, std::uint32_t rate,
                                                       base::Sender<AudioChunk> blocks) {
  // A failed send means the receiver is gone: the block is simply dropped.
  return [channels, rate, blocks = std::move(blocks)](std::span<const T> data) {
    (void)blocks.send(make_chunk(data, channels, rate));
  };
}

// Builds a data callback of the given type that turns each buffer into one
// block and sends it (dropping it when nobody receives any more).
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
  if (!device) return fail(std::string(kNoMicrophone));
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
