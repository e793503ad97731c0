#include "zentar/framework/browser.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "zentar/base/json.hpp"

namespace zentar::framework {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One DevTools exchange at a time over the pipe: messages are JSON texts,
// each ended by a NUL byte.
class Devtools {
 public:
  Devtools(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  ~Devtools() { sodium_memzero(buffer_.data(), buffer_.size()); }

  // The "result" of the call, or nothing on an error answer, a broken pipe
  // or the deadline.
  std::optional<base::json::Json> call(std::string_view method, base::json::Json params,
                                       std::optional<std::string> session = std::nullopt) {
    const std::uint64_t id = ++next_id_;
    base::json::Json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (session) message["sessionId"] = *session;
    std::string text = base::json::compact(message);
    text.push_back('\0');
    const bool sent = write_all(text);
    sodium_memzero(text.data(), text.size());
    if (!sent) return std::nullopt;
    for (;;) {
      auto reply = next_message();
      if (!reply) return std::nullopt;
      if (!reply->is_object() || !reply->contains("id") || (*reply)["id"] != id) continue;  // an event
      if (!reply->contains("result") || !(*reply)["result"].is_object()) return std::nullopt;
      return (*reply)["result"];
    }
  }

 private:
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // No SIGPIPE when the browser has died: the write just fails.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::optional<base::json::Json> next_message() {
    constexpr std::size_t kMaxBuffered = 4 * 1024 * 1024;
    for (;;) {
      if (const auto end = buffer_.find('\0'); end != std::string::npos) {
        auto parsed = base::json::parse_strict(std::string_view(buffer_).substr(0, end));
        sodium_memzero(buffer_.data(), end);
        buffer_.erase(0, end + 1);
        if (parsed) return *parsed;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left <= std::chrono::milliseconds(0) || buffer_.size() > kMaxBuffered) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
      sodium_memzero(buf, sizeof buf);
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  std::uint64_t next_id_ = 0;
};

// Sends the browser's first page to `address`. A navigation asked for over
// DevTools counts as the user's own, like a typed address.
bool navigate(int fd, std::string_view address, std::chrono::milliseconds limit) {
  Devtools devtools(fd, Clock::now() + limit);
  std::string target;
  while (target.empty()) {
    auto targets = devtools.call("Target.getTargets", base::json::Json::object());
    if (!targets) return false;
    for (const auto& t : targets->value("targetInfos", base::json::Json::array()))
      if (t.is_object() && t.value("type", std::string()) == "page" && t.value("url", std::string()) == kBlankPage) {
        target = t.value("targetId", std::string());
        break;
      }
    // The window's page appears a moment after the browser answers.
    if (target.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto attached = devtools.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
  if (!attached || !(*attached)["sessionId"].is_string()) return false;
  const std::string session = (*attached)["sessionId"].get<std::string>();
  auto navigated = devtools.call("Page.navigate", {{"url", address}}, session);
  if (!navigated || navigated->contains("errorText")) return false;
  // Detached, the page sends nothing more down the pipe.
  devtools.call("Target.detachFromTarget", {{"sessionId", session}});
  return true;
}

}  // namespace

std::vector<std::string> chromium_arguments(std::string_view start_page, const std::filesystem::path& user_data_dir) {
  return {"--app=" + std::string(start_page),
          "--user-data-dir=" + user_data_dir.string(),
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--remote-debugging-pipe"};
}

BrowserWindow::BrowserWindow(BrowserWindow&& other) noexcept
    : child_(std::move(other.child_)), devtools_(std::exchange(other.devtools_, -1)) {}

BrowserWindow& BrowserWindow::operator=(BrowserWindow&& other) noexcept {
  if (this != &other) {
    close();
    child_ = std::move(other.child_);
    devtools_ = std::exchange(other.devtools_, -1);
  }
  return *this;
}

void BrowserWindow::close() {
  if (child_.is_running()) {
    // A polite end first, so the browser can write its profile.
    ::kill(child_.pid(), SIGTERM);
    if (!child_.wait_for(std::chrono::seconds(3))) child_.kill_and_wait();
  }
  close_fd(devtools_);
}

std::optional<BrowserWindow> open_app_window(std::string_view address, const std::filesystem::path& runtime_dir,
                                             const BrowserOptions& options) {
  if (!options.env("DISPLAY") && !options.env("WAYLAND_DISPLAY")) return std::nullopt;
  std::filesystem::path executable = options.executable;
  if (executable.empty()) executable = find_program("chromium", options.env).value_or("");
  if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) return std::nullopt;
  const auto profile = runtime_dir / "chromium";
  if (!ensure_private_dir(profile)) return std::nullopt;
  // One socket pair serves both directions: sends to a browser that died fail
  // instead of raising SIGPIPE.
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  base::process::Command command;
  command.program = executable.string();
  command.args = chromium_arguments(kBlankPage, profile);
  // The browser reads its commands on 3 and answers on 4.
  command.pass_fds = {pair[1], pair[1]};
  auto child = base::process::Child::spawn(command);
  close_fd(pair[1]);
  if (!child) {
    close_fd(pair[0]);
    return std::nullopt;
  }
  BrowserWindow window(std::move(*child), pair[0]);
  if (!navigate(pair[0], address, options.handshake)) return std::nullopt;
  return window;
}

}  // namespace zentar::framework
