#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "zentar/base/process.hpp"
#include "zentar/test_support/files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A probe process with its standard output on a pipe.
struct Probe {
  zentar::base::process::Child child;
  zentar::base::process::Pipe out;
  std::string buffered;

  explicit Probe(std::vector<std::string> args) {
    auto spawned = zentar::base::process::Child::spawn(
        {ZF_INSTANCE_PROBE, std::move(args), std::nullopt, std::nullopt, zentar::base::process::Output::Pipe});
    EXPECT_TRUE(spawned) << spawned.error();
    if (spawned) {
      child = std::move(*spawned);
      out = child.take_stdout();
    }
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
      auto some = out.read_some(left);
      if (!some || some->empty()) return "<eof>";
      buffered += *some;
    }
  }

  // Exit code (128 + signal when a signal ended it), waiting at most
  // `limit`; -1 on time-out.
  int wait(std::chrono::milliseconds limit = 20s) {
    auto status = child.wait_for(limit);
    if (!status) return -1;
    return status->code ? *status->code : 128 + status->signal.value_or(0);
  }
};


}  // namespace

TEST(FrameworkSingleInstance, SecondLaunchHandsItsArgumentsToTheRunningCopy) {
  zentar::test_support::TempDir runtime;
  Probe first({runtime.path().string()});
  ASSERT_EQ(first.line(), "primary");

  struct stat st{};
  ASSERT_EQ(::stat((runtime.path() / "instance").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_socket(runtime.path() / "instance" / "socket"));

  Probe second({runtime.path().string(), "--entrar", "ana@example.co"});
  EXPECT_EQ(second.line(), "handed recibido: --entrar ana@example.co");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.line(), "got --entrar ana@example.co in /probe-cwd");

  Probe stop({runtime.path().string(), "stop"});
  EXPECT_EQ(stop.wait(), 0);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(fs::exists(runtime.path() / "instance" / "socket"));
}

TEST(FrameworkSingleInstance, ACopyThatDiedLeavesNoLock) {
  zentar::test_support::TempDir runtime;
  {
    Probe crashed({runtime.path().string()});
    ASSERT_EQ(crashed.line(), "primary");
    crashed.child.kill();
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(fs::exists(runtime.path() / "instance" / "socket"));  // left behind
  Probe next({runtime.path().string()});
  ASSERT_EQ(next.line(), "primary");
  Probe stop({runtime.path().string(), "stop"});
  EXPECT_EQ(stop.line(), "handed recibido: stop");
  EXPECT_EQ(next.wait(), 0);
}

TEST(FrameworkSingleInstance, AnOpenFolderIsRefused) {
  zentar::test_support::TempDir runtime;
  fs::create_directory(runtime.path() / "instance");
  ::chmod((runtime.path() / "instance").c_str(), 0777);
  Probe probe({runtime.path().string()});
  EXPECT_TRUE(probe.line().starts_with("error ")) ;
  EXPECT_EQ(probe.wait(), 1);
}

TEST(FrameworkSingleInstance, ATricklingPeerNeitherHoldsTheSocketNorBlocksTheNextLaunch) {
  zentar::test_support::TempDir runtime;
  Probe first({runtime.path().string()});
  ASSERT_EQ(first.line(), "primary");

  // A peer that sends one byte at a time and never finishes its message.
  const std::string socket_path = (runtime.path() / "instance" / "socket").string();
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(slow, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop = false;
  std::atomic<bool> dropped = false;
  std::jthread trickle([&] {
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      if (::send(slow, "{", 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        return;
      }
      std::this_thread::sleep_for(200ms);
    }
  });

  Probe second({runtime.path().string(), "--abrir"});
  EXPECT_EQ(second.line(), "handed recibido: --abrir");
  EXPECT_FALSE(dropped.load());  // served while the slow peer still held its connection
  EXPECT_EQ(first.line(), "got --abrir in /probe-cwd");

  // The running copy ends the slow peer's connection on its own.
  trickle.join();
  EXPECT_TRUE(dropped.load());
  ::close(slow);

  Probe end({runtime.path().string(), "stop"});
  EXPECT_EQ(end.wait(), 0);
  EXPECT_EQ(first.wait(), 0);
}
