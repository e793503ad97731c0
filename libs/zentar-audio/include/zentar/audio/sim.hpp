#pragma once
// A scriptable stand-in audio host: devices with names (or unreadable ones),
// default input configurations, a default device, blocks taken from a WAV file
// or a generated signal, delays, device loss and errors with a kind. Tests
// drive capture through it; the Linux build uses it as its host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zentar/audio/host.hpp"

namespace zentar::audio::sim {

// Interleaved samples of one of the four stream types.
using Buffer = std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<std::uint16_t>,
                            std::vector<float>>;

// What a playing stream delivers on its own, block by block. Values are
// floats in [-1, 1] per channel, converted to the stream's format.
struct Source {
  std::function<float(std::uint64_t frame, std::uint16_t channel)> signal;
  std::uint64_t frames = 0;  // 0: endless
  std::uint32_t block_frames = 256;
  std::chrono::microseconds period{1000};  // pause between blocks

  static Source sine(double hz, float amplitude, std::uint32_t rate);
  // A mono or multi-channel 16-bit PCM WAV file, played once.
  static std::optional<Source> wav_file(const std::filesystem::path& path);
};

struct DeviceSetup {
  std::optional<std::string> name = std::nullopt;  // none: the name cannot be read
  bool input = true;
  std::variant<InputConfig, AudioError> config = InputConfig{};
  std::optional<AudioError> build_error = std::nullopt;
  std::optional<AudioError> play_error = std::nullopt;
  std::optional<AudioError> pause_error = std::nullopt;
  std::chrono::milliseconds build_delay{0};
  std::chrono::milliseconds play_delay{0};
  std::optional<Source> source = std::nullopt;  // none: blocks come only from SimDevice::push
};

class SimStream;

// Contract: thread-safe like a real device; tests script it from their own
// thread while streams run on the stand-in's block threads.
class SimDevice : public Device, public std::enable_shared_from_this<SimDevice> {
 public:
  explicit SimDevice(DeviceSetup setup);
  ~SimDevice() override;

  bool has_input() const override;
  std::expected<std::string, AudioError> name() const override;
  std::expected<InputConfig, AudioError> default_input_config() const override;
  std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamConfig& config, DataCallback data,
                                                                        ErrorCallback error) override;

  // Hands one buffer to every playing stream of this device, on the calling
  // thread (as the audio thread would). A buffer of another type than the
  // stream's is refused. Returns the number of streams that took it.
  int push(const Buffer& buffer);
  // Reports an error to every live stream's error callback.
  void raise(const AudioError& error);

  void set_play_error(std::optional<AudioError> error);

  // What happened to this device's streams, for tests.
  int streams_built() const { return built_; }
  int streams_alive() const;
  int plays() const { return plays_; }
  int pauses() const { return pauses_; }
  bool playing() const;  // some live stream is playing
  std::optional<StreamConfig> last_config() const;

 private:
  friend class SimStream;
  friend class SimHost;
  void forget(SimStream* stream);

  DeviceSetup setup_;
  mutable std::mutex mutex_;
  std::vector<SimStream*> streams_;
  std::optional<StreamConfig> last_config_;
  std::atomic<int> built_{0};
  std::atomic<int> plays_{0};
  std::atomic<int> pauses_{0};
};

// Contract: thread-safe; devices are added, unplugged and made the default
// from any thread.
class SimHost : public Host {
 public:
  std::expected<std::vector<std::shared_ptr<Device>>, AudioError> devices() override;
  std::shared_ptr<Device> default_input_device() override;

  // Adds a device at the end of the host's list; the first input device added
  // becomes the default unless one is set.
  std::shared_ptr<SimDevice> add(DeviceSetup setup);
  void set_default(std::shared_ptr<SimDevice> device);  // null: no default input
  // Unplugs a device: it leaves the list (and the default, which passes to the
  // next input device, if any) and its live streams hear "device not available".
  void unplug(const std::shared_ptr<SimDevice>& device);
  // Makes the device list unreadable.
  void fail_listing(std::optional<AudioError> error);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::shared_ptr<SimDevice> default_;
  bool default_set_ = false;
  std::optional<AudioError> listing_error_;
};

// The process-wide stand-in behind default_host().
std::shared_ptr<SimHost> process_host();

}  // namespace zentar::audio::sim
