#include "zentar/test_support/grammar_standin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include "zentar/base/process.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool run(const std::string& program, std::vector<std::string> args, const fs::path& cwd) {
  base::process::Command c;
  c.program = program;
  c.args = std::move(args);
  c.working_dir = cwd;
  c.stderr_to = base::process::Output::Inherit;
  auto child = base::process::Child::spawn(c);
  if (!child) return false;
  auto status = child->wait_for(120s);
  return status && status->success();
}

// The jar, built once per test process.
const fs::path* standin_jar() {
  static std::once_flag once;
  static TempDir* build = nullptr;
  static fs::path jar;
  std::call_once(once, [] {
    build = new TempDir();  // kept for the whole process: tests copy the jar from it
    const fs::path classes = build->path() / "classes";
    fs::create_directories(classes);
    if (!run("javac", {"-d", classes.string(), ZENTAR_GRAMMAR_STANDIN_SOURCE}, build->path())) return;
    const fs::path out = build->path() / "languagetool-server.jar";
    if (!run("jar", {"cf", out.string(), "-C", classes.string(), "."}, build->path())) return;
    jar = out;
  });
  return jar.empty() ? nullptr : &jar;
}

const char* kScriptHead =
    "#!/bin/sh\n"
    "echo $$ > ../pid\n"
    "pwd > ../cwd\n"
    "printf '%s\\n' \"$@\" > ../args\n";

}  // namespace

GrammarComponent make_grammar_component(const fs::path& dir) {
  GrammarComponent c{dir, dir / "jre" / "bin" / "java", dir / "languagetool"};
  const fs::path* jar = standin_jar();
  if (jar == nullptr) {
    ADD_FAILURE() << "the stand-in grammar server did not compile";
    return c;
  }
  fs::create_directories(c.server_dir);
  fs::copy_file(*jar, c.server_dir / "languagetool-server.jar", fs::copy_options::overwrite_existing);
  c.java_body("exec /usr/bin/java \"$@\"\n");
  return c;
}

void GrammarComponent::configure(const std::vector<std::string>& lines) const {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  write_file(server_dir / "standin.conf", text);
}

void GrammarComponent::java_body(const std::string& body) const {
  write_file(java, std::string(kScriptHead) + body);
  ::chmod(java.c_str(), 0755);
}

std::vector<std::string> GrammarComponent::arguments() const { return lines_of(read_file(dir / "args")); }

std::string GrammarComponent::working_dir() const {
  auto l = lines_of(read_file(dir / "cwd"));
  return l.empty() ? std::string() : l.front();
}

int GrammarComponent::pid() const {
  auto l = lines_of(read_file(dir / "pid"));
  return l.empty() ? 0 : std::stoi(l.front());
}

std::vector<std::string> GrammarComponent::checked() const { return lines_of(read_file(server_dir / "checked.txt")); }

namespace {
char process_state(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}
}  // namespace

bool process_gone(int pid) { return pid > 0 && process_state(pid) == 0; }
bool process_zombie(int pid) { return pid > 0 && process_state(pid) == 'Z'; }

}  // namespace zentar::test_support
