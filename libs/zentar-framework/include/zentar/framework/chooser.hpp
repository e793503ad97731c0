#pragma once
// The desktop's own file chooser on Linux: zenity, or kdialog where only it
// exists, run as a child from an argument vector (no shell). A person may
// take minutes to choose, so there is no deadline; `stop` (the application's
// shutdown) ends every chooser still open.
#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zentar/framework/paths.hpp"
#include "zentar/framework/types.hpp"

namespace zentar::framework {

// Shown to the user when the desktop has neither chooser.
inline constexpr std::string_view kNoChooser =
    "No se encontró un selector de archivos en este escritorio. Instale zenity.";
inline constexpr std::string_view kChooserFailed = "No se pudo abrir el selector de archivos.";

enum class ChooserKind { Zenity, Kdialog };

// The arguments after the program name.
std::vector<std::string> chooser_arguments(ChooserKind kind, const OpenDialogOptions& options);
std::vector<std::string> chooser_arguments(ChooserKind kind, const SaveDialogOptions& options);

class NativeChooser {
 public:
  // `env` finds the chooser (PATH); the chooser itself gets our environment.
  explicit NativeChooser(EnvLookup env = process_env()) : env_(std::move(env)) {}
  ~NativeChooser() { stop(); }
  NativeChooser(const NativeChooser&) = delete;
  NativeChooser& operator=(const NativeChooser&) = delete;

  // Nothing chosen (the user cancelled, or the chooser was ended by `stop`)
  // is an empty optional; the errors are for the user.
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open(
      const OpenDialogOptions& options);
  std::expected<std::optional<std::filesystem::path>, std::string> save(const SaveDialogOptions& options);

  // Ends the choosers still open and waits for them; later calls answer as
  // cancelled.
  void stop();

 private:
  std::expected<std::optional<std::string>, std::string> run(const std::vector<std::string>& zenity,
                                                              const std::vector<std::string>& kdialog);
  EnvLookup env_;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  int running_ = 0;
};

// A chooser where a display (DISPLAY or WAYLAND_DISPLAY) exists; none without.
std::shared_ptr<NativeChooser> desktop_chooser(EnvLookup env = process_env());

}  // namespace zentar::framework
