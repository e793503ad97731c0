/*
 * Keeps a single running copy per runtime folder. The first caller of acquire takes an exclusive
 * flock on a lock file and listens on a Unix socket. Each later caller instead connects, sends
 * {"args", "cwd"} as JSON, closes its sending side and returns the reply as HandedOff. serve
 * starts an accept thread that gives each same-user connection a worker thread, up to
 * kMaxConnections at once. Each worker reads under a deadline, parses, calls the handler under
 * handler_mutex and writes the reply. The destructor sets stop, joins the accept thread, then
 * closes and unlinks the socket.
 */
#include "zentar/framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <thread>

#include "zentar/base/json.hpp"
#include "zentar/framework/paths.hpp"

namespace zentar::framework {

namespace {

// Messages over 1 MiB are refused.
constexpr std::size_t kMaxMessage = 1024 * 1024;
// A second launch writes its whole message at once: a peer that has not
// finished within this time in all is dropped, however it trickles.
constexpr auto kConnectionLimit = std::chrono::seconds(3);
// Connections served at the same time; more wait in the listen queue.
constexpr std::size_t kMaxConnections = 8;

// Move-only owner of a descriptor; a moved-from Fd holds -1, so only one owner ever closes it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the uid of the connected process; any other uid is refused.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = socket.string();
  // sun_path must hold the path plus its NUL, so a length equal to the buffer size is already too
  // long.
  if (s.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  // e.g. 2500 ms gives 2 s and 500000 µs; the same limit applies to sends and receives.
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side; nothing when too long, broken, or not
// done by `deadline` (when given) or after the socket's own timeouts.
std::optional<std::string> read_all(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
  std::string out;
  char buf[4096];
  // Every failure path wipes the partial message before dropping it.
  auto fail = [&]() -> std::optional<std::string> {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  };
  for (;;) {
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return fail();
      pollfd p{fd, POLLIN, 0};
      // The +1 ms covers time lost when left was truncated to whole milliseconds.
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return fail();
    }
    // Non-blocking with a deadline, so a read never outlasts the poll; EAGAIN goes back to poll.
    const ssize_t n = ::recv(fd, buf, sizeof buf, deadline ? MSG_DONTWAIT : 0);
    if (n < 0 && (errno == EINTR || (deadline && errno == EAGAIN))) continue;
    if (n < 0) return fail();
    // Zero bytes means the peer shut its side, so the message is complete.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    sodium_memzero(buf, sizeof buf);
    // The size is checked after appending, so up to one buffer past the limit is held briefly.
    if (out.size() > kMaxMessage) return fail();
  }
}

}  // namespace

// Owner, accept thread and workers share this State through raw pointers; it must outlive them,
// which the destructor's join ensures.
struct SingleInstance::State {
  Fd lock;
  Fd listener;
  std::filesystem::path socket_path;
  std::atomic<bool> stop = false;
  std::jthread thread;

  // Each connection is read on a thread of its own, so a slow peer never
  // holds up the next launch; the handler still runs one call at a time.
  std::mutex handler_mutex;
  std::mutex connections_mutex;
  std::condition_variable connections_cv;
  // Number of live workers; changed only under connections_mutex, and waited on through
  // connections_cv.
  std::size_t connections = 0;
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  state_->stop = true;
  if (state_->thread.joinable()) state_->thread.join();
  // The listener is closed before the socket file is removed.
  state_->listener.reset();
  ::unlink(state_->socket_path.c_str());
  // Closing the lock file releases the lock.
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                                             const std::vector<std::string>& args,
                                                                             const std::string& cwd,
                                                                             std::chrono::milliseconds reply_wait) {
  const auto dir = runtime_dir / "instance";
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  const auto socket_path = dir / "socket";
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());

  // O_NOFOLLOW refuses a lock file that is a symlink.
  Fd lock(::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return std::unexpected(errno_text("cannot open the instance lock"));
  // Non-blocking: success means no other copy holds the lock.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    auto state = std::make_unique<State>();
    state->lock = std::move(lock);
    state->socket_path = socket_path;
    // A socket left by a copy that died is ours to replace: we hold the lock.
    ::unlink(socket_path.c_str());
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.fd < 0) return std::unexpected(errno_text("cannot create the instance socket"));
    if (::bind(state->listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return std::unexpected(errno_text("cannot bind the instance socket"));
    if (::listen(state->listener.fd, 16) != 0) return std::unexpected(errno_text("cannot listen on the instance socket"));
    return Acquired(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state))));
  }
  // EWOULDBLOCK means another copy holds the lock; any other error is a failure.
  if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot take the instance lock"));

  // The running copy may still be setting up its socket: retry for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Fd conn;
  for (;;) {
    conn = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.fd < 0) return std::unexpected(errno_text("cannot create a socket"));
    // Connection is retried every 50 ms until the 10-second deadline.
    if (::connect(conn.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(errno_text("the running copy does not answer"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!same_user(conn.fd)) return std::unexpected("the instance socket belongs to another user");
  // reply_wait bounds both the send and the wait for the reply.
  set_timeouts(conn.fd, reply_wait);
  std::string message = base::json::compact(base::json::Json{{"args", args}, {"cwd", cwd}});
  const bool sent = write_all(conn.fd, message);
  sodium_memzero(message.data(), message.size());
  // The running copy reads until the sending side closes, so the shutdown marks the end of the
  // message.
  if (!sent || ::shutdown(conn.fd, SHUT_WR) != 0) return std::unexpected(errno_text("cannot reach the running copy"));
  // No deadline is passed; the socket timeouts set above bound each read.
  auto reply = read_all(conn.fd);
  if (!reply) return std::unexpected("no answer from the running copy");
  return Acquired(HandedOff{std::move(*reply)});
}

namespace {

void serve_connection(SingleInstance::State& s, Fd conn, const SingleInstance::Handler& handler) {
  auto message = read_all(conn.fd, std::chrono::steady_clock::now() + kConnectionLimit);
  if (!message || s.stop) return;
  auto parsed = base::json::parse_strict(*message);
  sodium_memzero(message->data(), message->size());
  std::vector<std::string> args;
  std::string cwd;
  try {
    // Missing keys or wrong types throw and are caught; the peer gets no reply.
    if (!parsed || !parsed->is_object()) return;
    args = parsed->at("args").get<std::vector<std::string>>();
    cwd = parsed->at("cwd").get<std::string>();
  } catch (const std::exception&) {
    return;
  }
  std::string reply;
  {
    std::lock_guard lock(s.handler_mutex);
    // stop is checked again after waiting for the handler, since waiting may take long.
    if (s.stop) return;
    reply = handler(std::move(args), std::move(cwd));
  }
  // The reply write gets its own bound, so a peer that stops reading cannot hold the worker.
  set_timeouts(conn.fd, kConnectionLimit);
  write_all(conn.fd, reply);
}

}  // namespace

void SingleInstance::serve(Handler handler) {
  // A second call to serve is ignored, and its handler is never used.
  if (state_->thread.joinable()) return;
  State* s = state_.get();
  // The handler lives in a shared_ptr so every worker uses the same copy.
  state_->thread = std::jthread([s, handler = std::make_shared<const Handler>(std::move(handler))] {
    struct Worker {
      std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
      std::jthread thread;
    };
    std::list<Worker> workers;
    while (!s->stop) {
      {
        std::unique_lock lock(s->connections_mutex);
        // Waits in 200 ms slices for a free slot, so stop is still noticed while full.
        if (!s->connections_cv.wait_for(lock, std::chrono::milliseconds(200),
                                        [&] { return s->connections < kMaxConnections; }))
          continue;
      }
      pollfd p{s->listener.fd, POLLIN, 0};
      // poll is also sliced at 200 ms to notice stop.
      if (::poll(&p, 1, 200) <= 0) continue;
      Fd conn(::accept4(s->listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.fd < 0) continue;
      // Connections from another user are closed by Fd's destructor on continue.
      if (!same_user(conn.fd)) continue;
      // Joining a finished worker is immediate.
      std::erase_if(workers, [](const Worker& w) { return w.done->load(); });
      {
        std::lock_guard lock(s->connections_mutex);
        ++s->connections;
      }
      Worker& w = workers.emplace_back();
      // The connection moves into the worker, and the Fd closes when serve_connection returns.
      w.thread = std::jthread([s, handler, done = w.done, conn = std::move(conn)]() mutable {
        serve_connection(*s, std::move(conn), *handler);
        std::lock_guard lock(s->connections_mutex);
        --s->connections;
        // done is set under connections_mutex, after the count drops, so the slot is free before
        // the accept thread is woken.
        done->store(true);
        s->connections_cv.notify_all();
      });
    }
    // Every worker ends within the connection deadline.
    workers.clear();
  });
}

}  // namespace zentar::framework
