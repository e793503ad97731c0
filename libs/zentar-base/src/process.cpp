#include "zentar/base/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace zentar::base::process {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

ExitStatus from_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<EnvVar> inherited_environment() {
  std::vector<EnvVar> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
  return env;
}

void set_var(std::vector<EnvVar>& env, std::string name, std::string value) {
  for (auto& v : env) {
    if (v.name == name) {
      v.value = std::move(value);
      return;
    }
  }
  env.push_back({std::move(name), std::move(value)});
}

std::string ExitStatus::text() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    std::string t = "signal: " + std::to_string(*signal);
    if (const char* abbrev = sigabbrev_np(*signal)) t += std::string(" (SIG") + abbrev + ")";
    return t;
  }
  return "unknown status";
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Pipe::~Pipe() { close_fd(fd_); }

std::expected<std::string, std::string> Pipe::read_some(std::chrono::milliseconds wait) {
  if (fd_ < 0) return std::unexpected(std::string("pipe is closed"));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (ready == 0) return std::unexpected(std::string("timed out"));
    char buf[65536];
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(os_text(errno));
    }
    return std::string(buf, static_cast<std::size_t>(got));
  }
}

std::expected<std::string, std::string> Pipe::read_to_end(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string all;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto some = read_some(std::max(left, std::chrono::milliseconds(0)));
    if (!some) return std::unexpected(some.error());
    if (some->empty()) return all;
    all += *some;
  }
}

std::expected<Child, std::string> Child::spawn(const Command& command) {
  const auto fail = [](int err) { return std::unexpected(os_text(err)); };
  if (command.program.empty()) return fail(ENOENT);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  if (command.stdout_to == Output::Pipe && ::pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  if (command.stderr_to == Output::Pipe && ::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    close_all();
    return fail(e);
  }

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const auto route = [&](Output how, int target, int write_end) {
    if (how == Output::Null) posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", O_WRONLY, 0);
    if (how == Output::Pipe) posix_spawn_file_actions_adddup2(&fa.actions, write_end, target);
  };
  route(command.stdout_to, STDOUT_FILENO, out[1]);
  route(command.stderr_to, STDERR_FILENO, err[1]);
  // Passed descriptors are copied above the targets first, so that moving one
  // to 3 + i never overwrites another still to be moved.
  std::vector<int> passed;
  const auto close_passed = [&] {
    for (int& fd : passed) close_fd(fd);
  };
  const int first_free = 3 + static_cast<int>(command.pass_fds.size());
  for (const int fd : command.pass_fds) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, std::max(first_free, 10));
    if (copy < 0) {
      const int e = errno;
      close_passed();
      close_all();
      return fail(e);
    }
    passed.push_back(copy);
  }
  for (std::size_t i = 0; i < passed.size(); ++i)
    posix_spawn_file_actions_adddup2(&fa.actions, passed[i], 3 + static_cast<int>(i));
  // Listening sockets and files of ours must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, first_free);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&fa.actions, command.working_dir->c_str());

  // The child starts with no blocked signals and default handlers (SIGPIPE
  // among them), whatever this process has set up.
  Attributes at;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&at.attr, &none);
  posix_spawnattr_setsigdefault(&at.attr, &all);
  posix_spawnattr_setflags(&at.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> envp;
  char** env = environ;
  if (command.env) {
    for (const auto& v : *command.env) env_text.push_back(v.name + "=" + v.value);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const bool search = command.program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, argv[0], &fa.actions, &at.attr, argv.data(), env)
                        : ::posix_spawn(&pid, argv[0], &fa.actions, &at.attr, argv.data(), env);
  close_fd(out[1]);
  close_fd(err[1]);
  close_passed();
  if (rc != 0) {
    close_all();
    return fail(rc);
  }
  Child child;
  child.pid_ = pid;
  child.stdout_ = Pipe(std::exchange(out[0], -1));
  child.stderr_ = Pipe(std::exchange(err[0], -1));
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() noexcept {
  if (pid_ > 0 && !status_) kill_and_wait();
  pid_ = -1;
  status_.reset();
  stdout_ = Pipe();
  stderr_ = Pipe();
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r = -1;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = from_wait_status(st);
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto nap = std::chrono::milliseconds(1);
  for (;;) {
    if (auto s = try_wait()) return s;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::milliseconds(25));
  }
}

void Child::kill() {
  // Once reaped the process id may belong to someone else.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

ExitStatus Child::kill_and_wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  kill();
  int st = 0;
  pid_t r = -1;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? from_wait_status(st) : ExitStatus{};
  return *status_;
}

std::expected<std::uint16_t, std::string> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_text(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(os_text(e));
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

namespace {

struct Listener {
  unsigned long uid = 0;
  unsigned long inode = 0;
};

// The listening sockets on `port` in one of /proc/net/tcp or tcp6. A table
// that cannot be read lists nothing (tcp6 is missing without IPv6).
std::vector<Listener> listeners_in(const char* table, std::uint16_t port) {
  std::vector<Listener> found;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    Listener l;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> l.uid)) continue;
    std::string timeout;
    if (!(fields >> timeout >> l.inode)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    const char* first = local.data() + colon + 1;
    const char* last = local.data() + local.size();
    if (auto r = std::from_chars(first, last, value, 16); r.ec != std::errc() || r.ptr != last) continue;
    if (value == port) found.push_back(l);
  }
  return found;
}

// The inodes of the sockets that `pid` holds open ("socket:[inode]").
void socket_inodes(pid_t pid, std::set<unsigned long>& out) {
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    unsigned long inode = 0;
    const char* first = target.data() + 8;
    const char* last = target.data() + target.size() - 1;
    if (auto r = std::from_chars(first, last, inode); r.ec == std::errc() && r.ptr == last) out.insert(inode);
  }
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
        r.ec != std::errc() || r.ptr != name.data() + name.size())
      continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid ...": the name may hold anything, even ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent_of.emplace_back(pid, ppid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == tree[i] && std::ranges::find(tree, pid) == tree.end()) tree.push_back(pid);
    }
  }
  return tree;
}

std::expected<void, std::string> confirm_own_listener(pid_t pid, std::uint16_t port) {
  if (pid <= 0) return std::unexpected(std::string("no process"));
  std::vector<Listener> listeners = listeners_in("/proc/net/tcp", port);
  for (const auto& l : listeners_in("/proc/net/tcp6", port)) listeners.push_back(l);
  if (listeners.empty()) return std::unexpected("nothing listens on port " + std::to_string(port));
  const auto uid = static_cast<unsigned long>(::getuid());
  for (const auto& l : listeners) {
    if (l.uid != uid) return std::unexpected("port " + std::to_string(port) + " is held by another user");
  }
  std::set<unsigned long> ours;
  for (pid_t p : process_tree(pid)) socket_inodes(p, ours);
  for (const auto& l : listeners) {
    if (!ours.contains(l.inode))
      return std::unexpected("port " + std::to_string(port) + " is held by a process that is not ours");
  }
  return {};
}

}  // namespace zentar::base::process
