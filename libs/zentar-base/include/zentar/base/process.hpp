#pragma once
// Child processes started from an argument vector, never through a shell, so
// no argument can change what is run. A Child owns its process: destroying it
// kills the process (SIGKILL) and reaps it. Standard input is always the null
// device; other file descriptors of ours are never inherited.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentar::base::process {

enum class Output {
  Null,     // the null device
  Pipe,     // a pipe the parent reads through Child::take_stdout / take_stderr
  Inherit,  // the parent's own stream
};

struct EnvVar {
  std::string name;
  std::string value;
};

struct Command {
  // A path, or a bare name looked up in PATH.
  std::string program;
  // The arguments after the program's own name (argv[1] onwards).
  std::vector<std::string> args;
  // When set, the child gets exactly these variables; otherwise ours.
  std::optional<std::vector<EnvVar>> env;
  // When set, the child starts in this folder; otherwise in ours.
  std::optional<std::filesystem::path> working_dir;
  Output stdout_to = Output::Null;
  Output stderr_to = Output::Null;
  // Descriptors of ours the child gets as 3, 4, … in this order (a private
  // channel such as a pipe); every other one stays closed in the child.
  std::vector<int> pass_fds = {};
};

// Our own environment, as a starting point for Command::env.
std::vector<EnvVar> inherited_environment();
// Sets (or replaces) one variable in an environment list.
void set_var(std::vector<EnvVar>& env, std::string name, std::string value);

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string text() const;
};

// The read end of a child's output pipe. Moves, never copies; closes itself.
// Contract: one reader at a time.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(Pipe&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Waits at most `wait` for bytes. An empty text means the end of the
  // stream; the error is "timed out" or the system's text.
  std::expected<std::string, std::string> read_some(std::chrono::milliseconds wait);
  // Reads until the end of the stream, for at most `wait` in all.
  std::expected<std::string, std::string> read_to_end(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
};

// Contract: owned by one thread at a time (share it behind a lock); the
// process id is never signalled once the process has been reaped.
class Child {
 public:
  // The error is the system's text (for example a missing file or a file
  // that may not be run).
  static std::expected<Child, std::string> spawn(const Command& command);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Without waiting: the exit status once the process has ended (it is then
  // reaped), nothing while it runs. A failure of the query counts as running.
  std::optional<ExitStatus> try_wait();
  bool is_running() { return pid_ > 0 && !try_wait(); }
  // Waits at most `wait` for the process to end.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds wait);
  // Sends SIGKILL unless the process has already been reaped; never fails.
  void kill();
  // SIGKILL, then waits until the process has ended and reaps it. A killed
  // process ends at once, so this wait needs no limit of its own.
  ExitStatus kill_and_wait();

  // The read ends of the output pipes, when Output::Pipe was asked for; each
  // can be taken once.
  Pipe take_stdout() { return std::move(stdout_); }
  Pipe take_stderr() { return std::move(stderr_); }

 private:
  void reset() noexcept;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  Pipe stdout_;
  Pipe stderr_;
};

// Binds a TCP listener to 127.0.0.1:0, reads the port the system chose and
// closes the listener again. The error is the system's text.
std::expected<std::uint16_t, std::string> free_loopback_port();

// Whether the TCP listener on `port` is our own child's. A free port handed to
// a child on its command line can be taken by any local account that reads
// that command line and binds first, and would then receive everything sent
// to it. So, before a client of the child's server is trusted: every socket
// listening on `port` (IPv4 and IPv6) must belong to this user and be held
// open by process `pid` or one of its descendants (a wrapper may start the
// real server), and there must be one. The error is a short English reason.
// Linux only: reads /proc/net/tcp, /proc/net/tcp6 and /proc/<pid>/fd.
std::expected<void, std::string> confirm_own_listener(pid_t pid, std::uint16_t port);

// `root` followed by every process below it (children, their children, ...),
// from the parent links in /proc/<pid>/stat. Linux only.
std::vector<pid_t> process_tree(pid_t root);

}  // namespace zentar::base::process
