#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// A probe process with its standard output on a pipe.
struct Probe {
  pid_t pid = -1;
  int out = -1;
  std::string buffered;

  explicit Probe(std::vector<std::string> args) {
    args.insert(args.begin(), ZF_INSTANCE_PROBE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    EXPECT_EQ(::posix_spawn(&pid, ZF_INSTANCE_PROBE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Probe() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
  }

  // The next line of output, waiting at most `limit`.
  std::string line(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return "<timeout>";
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return "<eof>";
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Exit status, waiting at most `limit`; -1 on time-out.
  int wait(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "zf-instance-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(FrameworkSingleInstance, SecondLaunchHandsItsArgumentsToTheRunningCopy) {
  TempDir runtime;
  Probe first({runtime.path.string()});
  ASSERT_EQ(first.line(), "primary");

  struct stat st{};
  ASSERT_EQ(::stat((runtime.path / "instance").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_socket(runtime.path / "instance" / "socket"));

  Probe second({runtime.path.string(), "--entrar", "ana@example.co"});
  EXPECT_EQ(second.line(), "handed recibido: --entrar ana@example.co");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.line(), "got --entrar ana@example.co in /probe-cwd");

  Probe stop({runtime.path.string(), "stop"});
  EXPECT_EQ(stop.wait(), 0);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(fs::exists(runtime.path / "instance" / "socket"));
}

TEST(FrameworkSingleInstance, ACopyThatDiedLeavesNoLock) {
  TempDir runtime;
  {
    Probe crashed({runtime.path.string()});
    ASSERT_EQ(crashed.line(), "primary");
    ::kill(crashed.pid, SIGKILL);
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(fs::exists(runtime.path / "instance" / "socket"));  // left behind
  Probe next({runtime.path.string()});
  ASSERT_EQ(next.line(), "primary");
  Probe stop({runtime.path.string(), "stop"});
  EXPECT_EQ(stop.line(), "handed recibido: stop");
  EXPECT_EQ(next.wait(), 0);
}

TEST(FrameworkSingleInstance, AnOpenFolderIsRefused) {
  TempDir runtime;
  fs::create_directory(runtime.path / "instance");
  ::chmod((runtime.path / "instance").c_str(), 0777);
  Probe probe({runtime.path.string()});
  EXPECT_TRUE(probe.line().starts_with("error ")) ;
  EXPECT_EQ(probe.wait(), 1);
}
