#pragma once
// The Linux stand-in for a web-view window: Chromium in application mode
// showing a window's first address, with a profile folder of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/process.hpp"
#include "zentar/framework/paths.hpp"

namespace zentar::framework {

struct BrowserOptions {
  std::filesystem::path executable = "/usr/bin/chromium";
  EnvLookup env = process_env();
};

// The arguments after the program name.
std::vector<std::string> chromium_arguments(std::string_view address, const std::filesystem::path& user_data_dir);

// A running browser window; ended (SIGTERM, then SIGKILL after 3 s) when
// dropped.
class BrowserWindow {
 public:
  explicit BrowserWindow(base::process::Child child) : child_(std::move(child)) {}
  BrowserWindow(BrowserWindow&&) noexcept = default;
  BrowserWindow& operator=(BrowserWindow&& other) noexcept;
  ~BrowserWindow() { close(); }
  pid_t pid() const { return child_.pid(); }
  // True while the process has not ended.
  bool running() { return child_.is_running(); }
  void close();

 private:
  base::process::Child child_;
};

// Opens `address` where a display (DISPLAY or WAYLAND_DISPLAY) and the
// browser exist; the profile lives in "<runtime_dir>/chromium" (mode 0700).
// Nothing when there is no display or no browser, or it cannot start.
std::optional<BrowserWindow> open_app_window(std::string_view address, const std::filesystem::path& runtime_dir,
                                             const BrowserOptions& options = {});

}  // namespace zentar::framework
