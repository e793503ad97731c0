#include "zentar/audio/host.hpp"

#include <array>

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

}  // namespace zentar::audio
