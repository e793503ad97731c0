#include "zentar/audio/sim.hpp"

#include "zentar/base/wav.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

namespace zentar::audio::sim {

namespace {

template <class T>
T from_float(float v) {
  const double x = std::clamp(static_cast<double>(v), -1.0, 1.0);
  if constexpr (std::is_same_v<T, float>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<std::int16_t>(std::lround(x * 32767.0));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(std::llround(x * 2147483647.0));
  } else {
    return static_cast<std::uint16_t>(std::lround(x * 32767.0) + 32768);
  }
}

}  // namespace

Source Source::sine(double hz, float amplitude, std::uint32_t rate) {
  Source s;
  s.signal = [hz, amplitude, rate](std::uint64_t frame, std::uint16_t) {
    return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
  };
  return s;
}

std::optional<Source> Source::wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pcm = base::parse_wav16(bytes);
  if (!pcm) return std::nullopt;
  auto samples = std::make_shared<std::vector<std::int16_t>>(std::move(pcm->samples));
  const std::uint16_t channels = pcm->channels;
  Source s;
  s.frames = samples->size() / channels;
  s.signal = [samples, channels](std::uint64_t frame, std::uint16_t channel) {
    return static_cast<float>((*samples)[frame * channels + channel % channels]) / 32768.0f;
  };
  return s;
}

class SimStream : public Stream {
 public:
  SimStream(std::shared_ptr<SimDevice> device, StreamConfig config, DataCallback data, ErrorCallback error)
      : device_(std::move(device)), config_(config), data_(std::move(data)), error_(std::move(error)) {
    if (device_->setup_.source) {
      feeder_ = std::jthread([this](std::stop_token stop) { feed(stop); });
    }
  }

  ~SimStream() override {
    if (feeder_.joinable()) {
      feeder_.request_stop();
      feeder_.join();
    }
    device_->forget(this);
  }

  std::expected<void, AudioError> play() override {
    if (device_->setup_.play_delay.count() > 0) std::this_thread::sleep_for(device_->setup_.play_delay);
    {
      std::lock_guard lock(device_->mutex_);
      if (device_->setup_.play_error) return std::unexpected(*device_->setup_.play_error);
      playing_ = true;
    }
    ++device_->plays_;
    return {};
  }

  std::expected<void, AudioError> pause() override {
    std::lock_guard lock(device_->mutex_);
    ++device_->pauses_;
    playing_ = false;  // a device refusing to pause is still told to stop delivering
    if (device_->setup_.pause_error) return std::unexpected(*device_->setup_.pause_error);
    return {};
  }

  // Called with the device's lock held.
  bool deliver(const Buffer& buffer) {
    if (!playing_ || gone_) return false;
    return std::visit(
        [&](const auto& samples) {
          using T = typename std::decay_t<decltype(samples)>::value_type;
          auto* f = std::get_if<std::function<void(std::span<const T>)>>(&data_);
          if (f == nullptr) return false;
          (*f)(std::span<const T>(samples));
          return true;
        },
        buffer);
  }
  void fail(const AudioError& error) {
    if (error_) error_(error);
  }

  bool playing_ = false;  // guarded by the device's lock
  bool gone_ = false;     // guarded by the device's lock

 private:
  Buffer make_block(std::uint64_t from, std::uint64_t frames) const {
    const Source& src = *device_->setup_.source;
    const std::uint16_t channels = std::max<std::uint16_t>(config_.channels, 1);
    auto fill = [&](auto tag) {
      using T = decltype(tag);
      std::vector<T> out;
      out.reserve(frames * channels);
      for (std::uint64_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < channels; ++c) out.push_back(from_float<T>(src.signal(from + f, c)));
      return Buffer(std::move(out));
    };
    switch (data_.index()) {
      case 0: return fill(std::int16_t{});
      case 1: return fill(std::int32_t{});
      case 2: return fill(std::uint16_t{});
      default: return fill(float{});
    }
  }

  void feed(const std::stop_token& stop) {
    const Source& src = *device_->setup_.source;
    std::uint64_t position = 0;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(src.period);
      bool live = false;
      {
        std::lock_guard lock(device_->mutex_);
        live = playing_ && !gone_;
      }
      if (!live) continue;
      if (src.frames != 0 && position >= src.frames) continue;
      std::uint64_t n = src.block_frames;
      if (src.frames != 0) n = std::min<std::uint64_t>(n, src.frames - position);
      const Buffer block = make_block(position, n);
      position += n;
      std::lock_guard lock(device_->mutex_);
      deliver(block);
    }
  }

  std::shared_ptr<SimDevice> device_;
  StreamConfig config_;
  DataCallback data_;
  ErrorCallback error_;
  std::jthread feeder_;
};

SimDevice::SimDevice(DeviceSetup setup) : setup_(std::move(setup)) {}
SimDevice::~SimDevice() = default;

bool SimDevice::has_input() const { return setup_.input; }

std::expected<std::string, AudioError> SimDevice::name() const {
  if (!setup_.name) return std::unexpected(AudioError{ErrorKind::BackendError, "device name unreadable"});
  return *setup_.name;
}

std::expected<InputConfig, AudioError> SimDevice::default_input_config() const {
  if (const auto* e = std::get_if<AudioError>(&setup_.config)) return std::unexpected(*e);
  return std::get<InputConfig>(setup_.config);
}

std::expected<std::unique_ptr<Stream>, AudioError> SimDevice::build_input_stream(const StreamConfig& config,
                                                                                 DataCallback data,
                                                                                 ErrorCallback error) {
  if (setup_.build_delay.count() > 0) std::this_thread::sleep_for(setup_.build_delay);
  if (setup_.build_error) return std::unexpected(*setup_.build_error);
  const auto cfg = default_input_config();
  if (!cfg) return std::unexpected(cfg.error());
  auto stream = std::make_unique<SimStream>(shared_from_this(), config, std::move(data), std::move(error));
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream.get());
    last_config_ = config;
  }
  ++built_;
  return stream;
}

int SimDevice::push(const Buffer& buffer) {
  std::lock_guard lock(mutex_);
  int taken = 0;
  for (SimStream* s : streams_) taken += s->deliver(buffer) ? 1 : 0;
  return taken;
}

void SimDevice::raise(const AudioError& error) {
  std::lock_guard lock(mutex_);
  for (SimStream* s : streams_) s->fail(error);
}

void SimDevice::set_play_error(std::optional<AudioError> error) {
  std::lock_guard lock(mutex_);
  setup_.play_error = std::move(error);
}

int SimDevice::streams_alive() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(streams_.size());
}

bool SimDevice::playing() const {
  std::lock_guard lock(mutex_);
  return std::any_of(streams_.begin(), streams_.end(), [](const SimStream* s) { return s->playing_; });
}

std::optional<StreamConfig> SimDevice::last_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

void SimDevice::forget(SimStream* stream) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::expected<std::vector<std::shared_ptr<Device>>, AudioError> SimHost::devices() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return std::unexpected(*listing_error_);
  return std::vector<std::shared_ptr<Device>>(devices_.begin(), devices_.end());
}

std::shared_ptr<Device> SimHost::default_input_device() {
  std::lock_guard lock(mutex_);
  return default_;
}

std::shared_ptr<SimDevice> SimHost::add(DeviceSetup setup) {
  auto device = std::make_shared<SimDevice>(std::move(setup));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  if (!default_set_ && !default_ && device->has_input()) default_ = device;
  return device;
}

void SimHost::set_default(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
  default_set_ = true;
}

void SimHost::unplug(const std::shared_ptr<SimDevice>& device) {
  {
    std::lock_guard lock(mutex_);
    std::erase(devices_, device);
    if (default_ == device) {
      default_.reset();
      for (const auto& d : devices_)
        if (d->has_input()) {
          default_ = d;
          break;
        }
    }
  }
  std::lock_guard lock(device->mutex_);
  const AudioError lost{ErrorKind::DeviceNotAvailable, std::nullopt};
  for (SimStream* s : device->streams_) {
    s->gone_ = true;
    s->fail(lost);
  }
  device->setup_.play_error = lost;
}

void SimHost::fail_listing(std::optional<AudioError> error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

std::shared_ptr<SimHost> process_host() {
  static const auto host = std::make_shared<SimHost>();
  return host;
}

}  // namespace zentar::audio::sim
