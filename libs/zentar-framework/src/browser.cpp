#include "zentar/framework/browser.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace zentar::framework {

std::vector<std::string> chromium_arguments(std::string_view address, const std::filesystem::path& user_data_dir) {
  return {"--app=" + std::string(address),
          "--user-data-dir=" + user_data_dir.string(),
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync"};
}

BrowserWindow& BrowserWindow::operator=(BrowserWindow&& other) noexcept {
  if (this != &other) {
    close();
    child_ = std::move(other.child_);
  }
  return *this;
}

void BrowserWindow::close() {
  if (!child_.is_running()) return;
  // A polite end first, so the browser can write its profile.
  ::kill(child_.pid(), SIGTERM);
  if (!child_.wait_for(std::chrono::seconds(3))) child_.kill_and_wait();
}

std::optional<BrowserWindow> open_app_window(std::string_view address, const std::filesystem::path& runtime_dir,
                                             const BrowserOptions& options) {
  if (!options.env("DISPLAY") && !options.env("WAYLAND_DISPLAY")) return std::nullopt;
  if (::access(options.executable.c_str(), X_OK) != 0) return std::nullopt;
  const auto profile = runtime_dir / "chromium";
  if (!ensure_private_dir(profile)) return std::nullopt;
  base::process::Command command;
  command.program = options.executable.string();
  command.args = chromium_arguments(address, profile);
  auto child = base::process::Child::spawn(command);
  if (!child) return std::nullopt;
  return BrowserWindow(std::move(*child));
}

}  // namespace zentar::framework
