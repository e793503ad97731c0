#pragma once
// The Linux stand-in for a web-view window: Chromium in application mode
// showing a window's first address, with a profile folder of its own.
//
// The first address carries a one-time code, and every account on the
// computer can read a process's command line: Chromium starts on a blank
// page and is sent the address over a private pipe (its DevTools protocol on
// descriptors 3 and 4, one local socket pair), so the code never appears in any argument.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/process.hpp"
#include "zentar/framework/paths.hpp"

namespace zentar::framework {

struct BrowserOptions {
  // Empty: "chromium" looked up in PATH.
  std::filesystem::path executable = {};
  EnvLookup env = process_env();
  // How long the browser may take to accept the address.
  std::chrono::milliseconds handshake{20000};
};

// The page the browser starts on, before it is sent the window's address.
inline constexpr std::string_view kBlankPage = "about:blank";

// The arguments after the program name, for a browser that starts on
// `start_page` and listens on the private pipe.
std::vector<std::string> chromium_arguments(std::string_view start_page, const std::filesystem::path& user_data_dir);

// A running browser window; ended (SIGTERM, then SIGKILL after 3 s) when
// dropped.
class BrowserWindow {
 public:
  // `devtools`: our end of the private channel, owned from here on.
  BrowserWindow(base::process::Child child, int devtools) : child_(std::move(child)), devtools_(devtools) {}
  BrowserWindow(BrowserWindow&& other) noexcept;
  BrowserWindow& operator=(BrowserWindow&& other) noexcept;
  ~BrowserWindow() { close(); }
  pid_t pid() const { return child_.pid(); }
  // True while the process has not ended.
  bool running() { return child_.is_running(); }
  void close();

 private:
  base::process::Child child_;
  // The private channel; the browser ends its session when it closes.
  int devtools_ = -1;
};

// Opens `address` where a display (DISPLAY or WAYLAND_DISPLAY) and the
// browser exist; the profile lives in "<runtime_dir>/chromium" (mode 0700).
// Nothing when there is no display or no browser, or it cannot start or does
// not take the address in time.
std::optional<BrowserWindow> open_app_window(std::string_view address, const std::filesystem::path& runtime_dir,
                                             const BrowserOptions& options = {});

}  // namespace zentar::framework
