#include "zentar/framework/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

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
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

bool BrowserWindow::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || r < 0) {
    pid_ = -1;
    return false;
  }
  return true;
}

void BrowserWindow::close() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::optional<BrowserWindow> open_app_window(std::string_view address, const std::filesystem::path& runtime_dir,
                                             const BrowserOptions& options) {
  if (!options.env("DISPLAY") && !options.env("WAYLAND_DISPLAY")) return std::nullopt;
  if (::access(options.executable.c_str(), X_OK) != 0) return std::nullopt;
  const auto profile = runtime_dir / "chromium";
  if (!ensure_private_dir(profile)) return std::nullopt;

  std::vector<std::string> args = chromium_arguments(address, profile);
  args.insert(args.begin(), options.executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return BrowserWindow(pid);
}

}  // namespace zentar::framework
