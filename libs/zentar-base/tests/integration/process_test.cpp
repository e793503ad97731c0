// Child processes against real /bin/sh children.
#include "zentar/base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "zentar/test_support/files.hpp"

namespace zentar::base::process {
namespace {

using namespace std::chrono_literals;
constexpr auto kLong = 30s;  // generous: other builds may load the machine

Command sh(std::string script, std::vector<std::string> args = {}) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script), "sh"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.stdout_to = Output::Pipe;
  return c;
}

std::string output_of(Command c) {
  auto child = Child::spawn(c);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  auto out = child->take_stdout().read_to_end(kLong);
  EXPECT_TRUE(out) << out.error();
  auto st = child->wait_for(kLong);
  EXPECT_TRUE(st && st->success());
  return out.value_or("");
}

bool reaped(pid_t pid) {
  // A reaped child is no longer ours to wait for.
  return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Process, ArgumentsReachTheProgramLiterallyWithoutAShell) {
  EXPECT_EQ(output_of(sh("printf '%s\\n' \"$@\"", {"a b", "$(echo hi)", ";ls", "*", "'q'"})),
            "a b\n$(echo hi)\n;ls\n*\n'q'\n");
}

TEST(Process, EnvironmentIsReplacedWhenGivenAndInheritedOtherwise) {
  std::vector<EnvVar> env = {{"ZENTAR_A", "uno"}};
  set_var(env, "ZENTAR_A", "dos");
  set_var(env, "ZENTAR_B", "x=y");
  auto c = sh("echo \"$ZENTAR_A|$ZENTAR_B|${HOME-unset}\"");
  c.env = env;
  EXPECT_EQ(output_of(c), "dos|x=y|unset\n");

  ::setenv("ZENTAR_PROCESS_TEST", "heredado", 1);
  EXPECT_EQ(output_of(sh("echo \"$ZENTAR_PROCESS_TEST\"")), "heredado\n");
  auto inherited = inherited_environment();
  set_var(inherited, "ZENTAR_PROCESS_TEST", "cambiado");
  auto c2 = sh("echo \"$ZENTAR_PROCESS_TEST\"");
  c2.env = inherited;
  EXPECT_EQ(output_of(c2), "cambiado\n");
  ::unsetenv("ZENTAR_PROCESS_TEST");
}

TEST(Process, WorkingDirectoryAndBareNamesFromPath) {
  test_support::TempDir dir;
  auto c = sh("pwd -P");
  c.working_dir = dir.path();
  EXPECT_EQ(output_of(c), std::filesystem::canonical(dir.path()).string() + "\n");

  Command echo;
  echo.program = "echo";  // found through PATH
  echo.args = {"hola"};
  echo.stdout_to = Output::Pipe;
  EXPECT_EQ(output_of(echo), "hola\n");
}

TEST(Process, StreamsGoToSeparatePipesOrTheNullDevice) {
  auto c = sh("echo out; echo err >&2; cat; echo after-stdin");
  c.stderr_to = Output::Pipe;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child) << child.error();
  // Standard input is the null device, so cat ends at once.
  EXPECT_EQ(child->take_stdout().read_to_end(kLong).value_or("?"), "out\nafter-stdin\n");
  EXPECT_EQ(child->take_stderr().read_to_end(kLong).value_or("?"), "err\n");
  EXPECT_FALSE(child->take_stdout().valid());  // taken once

  auto quiet = sh("i=0; while [ $i -lt 2000 ]; do echo line line line line; i=$((i+1)); done; exit 4");
  quiet.stdout_to = Output::Null;
  auto q = Child::spawn(quiet);
  ASSERT_TRUE(q);
  auto st = q->wait_for(kLong);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 4);
  EXPECT_EQ(st->text(), "exit status: 4");
  EXPECT_FALSE(st->success());
}

TEST(Process, SpawnFailuresCarryTheSystemText) {
  Command missing;
  missing.program = "/nonexistent/llama-server";
  auto a = Child::spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory");

  test_support::TempDir dir;
  const auto file = dir.path() / "not-runnable";
  std::ofstream(file) << "#!/bin/sh\nexit 0\n";
  ::chmod(file.c_str(), 0644);
  Command c;
  c.program = file.string();
  auto b = Child::spawn(c);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Permission denied");

  c.program = "";
  EXPECT_FALSE(Child::spawn(c));
}

TEST(Process, RunningKillAndBoundedWait) {
  auto c = sh("exec sleep 60");
  c.stdout_to = Output::Null;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->is_running());
  EXPECT_FALSE(child->try_wait());
  EXPECT_FALSE(child->wait_for(20ms));  // still running: the wait gives up
  child->kill();
  auto st = child->wait_for(kLong);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_EQ(st->text(), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(child->is_running());
  EXPECT_TRUE(reaped(child->pid()));
  // Harmless once reaped, and the status stays.
  child->kill();
  EXPECT_EQ(child->kill_and_wait().signal, SIGKILL);
  EXPECT_EQ(child->try_wait()->signal, SIGKILL);
}

TEST(Process, AnExitedChildIsSeenWithoutWaiting) {
  auto c = sh("exit 7");
  c.stdout_to = Output::Null;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child);
  auto st = child->wait_for(kLong);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 7);
  EXPECT_FALSE(child->is_running());
  EXPECT_EQ(child->kill_and_wait().code, 7);
}

TEST(Process, DestroyingOrReplacingAChildKillsAndReapsIt) {
  auto c = sh("exec sleep 60");
  c.stdout_to = Output::Null;
  pid_t first = -1;
  {
    auto child = Child::spawn(c);
    ASSERT_TRUE(child);
    first = child->pid();
  }
  EXPECT_TRUE(reaped(first));

  auto a = Child::spawn(c);
  ASSERT_TRUE(a);
  const pid_t replaced = a->pid();
  auto b = Child::spawn(c);
  ASSERT_TRUE(b);
  const pid_t kept = b->pid();
  *a = std::move(*b);
  EXPECT_TRUE(reaped(replaced));
  EXPECT_EQ(a->pid(), kept);
  EXPECT_TRUE(a->is_running());
  EXPECT_EQ(a->kill_and_wait().signal, SIGKILL);
  EXPECT_TRUE(reaped(kept));
}

TEST(Process, OurFileDescriptorsAreNotInherited) {
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(output_of(sh("if [ -e " + path + " ]; then echo leaked; else echo closed; fi")), "closed\n");
  ::close(fd);
}

TEST(Process, FreeLoopbackPortCanBeBoundAgain) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_GT(*port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(*port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // released again
  ::close(fd);
}

TEST(Process, PipeReadsAreBounded) {
  auto c = sh("exec sleep 60");
  auto child = Child::spawn(c);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto r = out.read_some(20ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out");
}

// A listener on 127.0.0.1:<port> in a process of its own, which says "ready"
// on its standard output once it listens, in one write, and closes it (the
// test stops reading then).
constexpr const char* kListen =
    "import os, socket, sys, time\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
    "s.listen()\n"
    "os.write(1, b'ready')\n"
    "os.close(1)\n"
    "time.sleep(60)\n";

// Starts `c` and waits (bounded) for its "ready".
Child listening(Command c) {
  c.stdout_to = Output::Pipe;
  auto child = Child::spawn(c);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  auto out = child->take_stdout();
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (seen.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto some = out.read_some(1s);
    if (some && some->empty()) break;
    if (some) seen += *some;
  }
  EXPECT_NE(seen.find("ready"), std::string::npos) << seen;
  return std::move(*child);
}

Command python_listener(std::uint16_t port) {
  Command c;
  c.program = "/usr/bin/python3";
  c.args = {"-c", kListen, std::to_string(port)};
  return c;
}

std::uint16_t a_free_port() {
  auto port = free_loopback_port();
  EXPECT_TRUE(port) << port.error();
  return port.value_or(0);
}

TEST(OwnListener, OurChildOrItsDescendantListeningPasses) {
  const auto port = a_free_port();
  // The server itself is the child.
  auto direct = listening(python_listener(port));
  EXPECT_TRUE(confirm_own_listener(direct.pid(), port).has_value()) << confirm_own_listener(direct.pid(), port).error();
  direct.kill_and_wait();

  // A wrapper that starts the server as its own child (no exec).
  const auto again = a_free_port();
  auto wrapper = listening(sh("/usr/bin/python3 -c \"$1\" \"$2\"; true", {kListen, std::to_string(again)}));
  const auto ok = confirm_own_listener(wrapper.pid(), again);
  EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST(OwnListener, AListenerThatIsNotOurChildIsRefused) {
  auto child = Child::spawn(sh("exec sleep 60"));
  ASSERT_TRUE(child) << child.error();

  // Nothing listens on the port.
  const auto empty = a_free_port();
  EXPECT_EQ(confirm_own_listener(child->pid(), empty),
            std::unexpected("nothing listens on port " + std::to_string(empty)));

  const std::string not_ours = " is held by a process that is not ours";
  // A listener of this user in this very process, which took the port first.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const auto port = ntohs(a.sin_port);
    EXPECT_EQ(confirm_own_listener(child->pid(), port),
              std::unexpected("port " + std::to_string(port) + not_ours));
    ::close(fd);
  }
  // A listener in another process of this user that our child did not start.
  const auto port = a_free_port();
  auto other = listening(python_listener(port));
  EXPECT_EQ(confirm_own_listener(child->pid(), port), std::unexpected("port " + std::to_string(port) + not_ours));
  EXPECT_TRUE(confirm_own_listener(other.pid(), port).has_value());
}

}  // namespace
}  // namespace zentar::base::process
