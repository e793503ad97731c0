#pragma once
// A "languagetool" component folder laid out like the real one, holding the
// stand-in grammar server (a Java program compiled at test time) so that the
// real child-process path runs: "jre/bin/java" is a small script that records
// its process id, working directory and arguments, then runs Debian's java;
// "languagetool/languagetool-server.jar" holds org.languagetool.server.HTTPServer.
#include <filesystem>
#include <string>
#include <vector>

namespace zentar::test_support {

struct GrammarComponent {
  std::filesystem::path dir;         // the component folder
  std::filesystem::path java;        // dir/jre/bin/java
  std::filesystem::path server_dir;  // dir/languagetool

  // Lines of the stand-in's "standin.conf" (tab-separated, see HTTPServer.java).
  void configure(const std::vector<std::string>& lines) const;
  // Replaces the Java program's script body (after the recording lines).
  void java_body(const std::string& body) const;
  // What the script recorded of its last run; empty when it did not run.
  std::vector<std::string> arguments() const;
  std::string working_dir() const;
  int pid() const;  // 0 when unknown
  // The texts the server was asked to check, in order.
  std::vector<std::string> checked() const;
};

// Builds the component under `dir` (compiling the stand-in once per test
// process). Fails the current test (ADD_FAILURE) when javac or jar fail.
GrammarComponent make_grammar_component(const std::filesystem::path& dir);

// Whether a process id is gone entirely: neither running nor a zombie.
bool process_gone(int pid);
// Whether a process id is a zombie (ended, not yet reaped).
bool process_zombie(int pid);

}  // namespace zentar::test_support
