#pragma once
// The audio host seam: exactly what microphone capture asks of an audio
// capture library (default host, its devices and default input, a device's
// name and default input configuration, input streams with a data and an
// error callback, play and pause, errors with a kind). On this build the host
// is the scriptable stand-in of sim.hpp.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zentar::audio {

// In the capture library's order.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

std::string_view format_name(SampleFormat format);

// In the capture library's order.
enum class ErrorKind {
  DeviceBusy,
  RouteChanged,
  DeviceNotAvailable,
  HostNotAvailable,
  InvalidArgument,
  PermissionDenied,
  RealtimeDenied,
  ResourceLimit,
  ConfigInvalidated,
  ConfigNotSupported,
  NotSupported,
  Xrun,
  BackendError,
  Other,
};

struct AudioError {
  ErrorKind kind = ErrorKind::Other;
  std::optional<std::string> message;
};

// The error's own message when it has one, otherwise the sentence of its kind.
std::string error_text(const AudioError& error);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::optional<std::uint32_t> buffer_frames;  // none: the library's default size
};

// The sample type of a stream is chosen by the kind of data callback given.
using DataCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::int32_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>,
                                  std::function<void(std::span<const float>)>>;
using ErrorCallback = std::function<void(const AudioError&)>;

// Releasing a stream stops it and releases both callbacks. Contract: owned by
// whoever built it; play() and pause() may be called from any thread and fail
// with an AudioError. The callbacks run on the host's audio thread.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, AudioError> play() = 0;
  virtual std::expected<void, AudioError> pause() = 0;
};

// Contract: shared (shared_ptr) and callable from any thread; every failure
// is an AudioError value.
class Device {
 public:
  virtual ~Device() = default;
  virtual bool has_input() const = 0;
  virtual std::expected<std::string, AudioError> name() const = 0;
  virtual std::expected<InputConfig, AudioError> default_input_config() const = 0;
  virtual std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamConfig& config,
                                                                                DataCallback data,
                                                                                ErrorCallback error) = 0;
};

// Contract: shared (shared_ptr) and callable from any thread; the devices it
// lists are shared with it.
class Host {
 public:
  virtual ~Host() = default;
  // In the host's own order.
  virtual std::expected<std::vector<std::shared_ptr<Device>>, AudioError> devices() = 0;
  virtual std::shared_ptr<Device> default_input_device() = 0;
};

// The platform's default host: on this build, a process-wide stand-in that
// starts without devices.
std::shared_ptr<Host> default_host();

}  // namespace zentar::audio
