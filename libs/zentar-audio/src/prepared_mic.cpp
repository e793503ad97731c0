#include "zentar/audio/prepared_mic.hpp"

#include "prepared_stream.hpp"
#include "samples.hpp"


namespace zentar::audio::prepared {
namespace {

template <class T>
std::function<void(std::span<const T>)> slot_callback(std::shared_ptr<Slot> slot, std::uint16_t channels,
                                                      std::uint32_t rate) {
  // Nothing is converted while no capture runs; a block nobody receives is dropped.
  return [slot = std::move(slot), channels, rate](std::span<const T> data) {
    std::lock_guard lock(slot->mutex);
    if (slot->sender) (void)slot->sender->send(make_chunk(data, channels, rate));
  };
}

DataCallback data_callback(SampleType type, std::shared_ptr<Slot> slot, std::uint16_t channels, std::uint32_t rate) {
  switch (type) {
    case SampleType::I16: return slot_callback<std::int16_t>(std::move(slot), channels, rate);
    case SampleType::I32: return slot_callback<std::int32_t>(std::move(slot), channels, rate);
    case SampleType::U16: return slot_callback<std::uint16_t>(std::move(slot), channels, rate);
    case SampleType::F32: break;
  }
  return slot_callback<float>(std::move(slot), channels, rate);
}

// Empties the slot; the sender is released after the lock, which closes the
// capture's receiver once its queued blocks are read.
void empty_slot(Slot& slot) {
  std::optional<base::Sender<AudioChunk>> old;
  {
    std::lock_guard lock(slot.mutex);
    old.swap(slot.sender);
  }
}

bool is_lost(const Prepared& record) {
  std::lock_guard lock(record.lost->mutex);
  return record.lost->lost;
}

void worker(std::shared_ptr<Host> host, base::Receiver<Cmd> commands) {
  std::optional<Prepared> record;
  if (auto p = prepare(*host)) record = std::move(*p);
  for (;;) {
    auto cmd = commands.recv_for(std::chrono::hours(1));
    if (!cmd) {
      if (cmd.error() == base::RecvError::Closed) break;
      continue;
    }
    if (auto* stop = std::get_if<Cmd::Stop>(&cmd->what)) {
      // Paused before the slot is emptied, acknowledged after: no block
      // reaches a capture once its stop is acknowledged.
      if (record) {
        (void)record->stream->pause();
        empty_slot(*record->slot);
      }
      (void)stop->ack.send(std::monostate{});
      continue;
    }
    auto& start = std::get<Cmd::Start>(cmd->what);
    if (!record || is_lost(*record)) {
      record.reset();  // the old stream goes before a new one is opened
      if (auto p = prepare(*host)) {
        record = std::move(*p);
      } else {
        (void)start.reply.send(std::unexpected(std::string(kNoMicrophone)));
        continue;
      }
    }
    auto [tx, rx] = base::channel<AudioChunk>();
    {
      std::optional<base::Sender<AudioChunk>> previous(std::move(tx));
      {
        std::lock_guard lock(record->slot->mutex);
        previous.swap(record->slot->sender);
      }
    }
    if (auto played = record->stream->play(); !played) {
      empty_slot(*record->slot);
      record.reset();
      (void)start.reply.send(std::unexpected(error_text(played.error())));
      continue;
    }
    if (!start.reply.send(std::pair(record->name, std::move(rx)))) {
      // The caller gave up waiting: the microphone must not stay live with
      // nobody to receive it.
      (void)record->stream->pause();
      empty_slot(*record->slot);
    }
  }
}

}  // namespace

std::expected<Prepared, std::string> prepare(Host& host) {
  std::shared_ptr<Device> device = host.default_input_device();
  if (!device) return std::unexpected("no default input device");
  std::string name = device->name().value_or(std::string());
  const auto config = device->default_input_config();
  if (!config) return std::unexpected(error_text(config.error()));
  const auto type = sample_type(config->format);
  if (!type) return std::unexpected("unsupported sample format " + std::string(format_name(config->format)));
  auto slot = std::make_shared<Slot>();
  auto lost = std::make_shared<LostFlag>();
  ErrorCallback on_error = [slot, lost](const AudioError& e) {
    if (e.kind != ErrorKind::DeviceNotAvailable && e.kind != ErrorKind::HostNotAvailable) return;
    {
      std::lock_guard lock(lost->mutex);
      lost->lost = true;
    }
    empty_slot(*slot);
  };
  auto stream = device->build_input_stream(StreamConfig{config->channels, config->rate, std::nullopt},
                                           data_callback(*type, slot, config->channels, config->rate),
                                           std::move(on_error));
  if (!stream) return std::unexpected(error_text(stream.error()));
  (void)(*stream)->pause();
  return Prepared{std::move(*stream), std::move(slot), std::move(lost), std::move(name)};
}

PreparedCapture::PreparedCapture(base::Sender<Cmd> tx, std::string device, std::chrono::milliseconds stop_ack)
    : tx_(std::move(tx)), device_(std::move(device)), stop_ack_(stop_ack) {}

PreparedCapture::PreparedCapture(PreparedCapture&&) noexcept = default;

PreparedCapture::~PreparedCapture() {
  auto [ack_tx, ack_rx] = base::channel<std::monostate>();
  if (tx_.send(Cmd{Cmd::Stop{std::move(ack_tx)}})) (void)ack_rx.recv_for(stop_ack_);
}

PreparedMic::PreparedMic(std::shared_ptr<Host> host, Waits waits) : waits_(waits) {
  auto [tx, rx] = base::channel<Cmd>();
  tx_ = std::move(tx);
  worker_ = std::thread(worker, std::move(host), std::move(rx));
}

PreparedMic::~PreparedMic() {
  tx_.reset();
  if (worker_.joinable()) worker_.join();
}

std::expected<std::pair<PreparedCapture, base::Receiver<AudioChunk>>, std::string> PreparedMic::start() const {
  auto [answer_tx, answer_rx] = base::channel<StartAnswer>();
  if (!tx_.send(Cmd{Cmd::Start{std::move(answer_tx)}})) return std::unexpected("microphone thread stopped");
  auto answer = answer_rx.recv_for(waits_.start);
  if (!answer && answer.error() == base::RecvError::Timeout) {
    // An answer that raced with the give-up is still taken; any later one is
    // refused, and the worker then pauses the stream.
    answer_rx.close();
    if (auto late = answer_rx.try_recv()) answer = std::move(late);
  }
  if (!answer) return std::unexpected("microphone did not start: " + std::string(base::recv_error_text(answer.error())));
  if (!answer->has_value()) return std::unexpected(std::move(answer->error()));
  auto& [name, blocks] = **answer;
  return std::pair(PreparedCapture(tx_, std::move(name), waits_.stop_ack), std::move(blocks));
}

}  // namespace zentar::audio::prepared
