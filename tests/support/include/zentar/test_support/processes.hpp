#pragma once
// What other local accounts can see of the processes a test started.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zentar::test_support {

struct SeenProcess {
  pid_t pid = 0;
  std::string command_line;  // /proc/<pid>/cmdline, the arguments joined by spaces
};

// Every process below this one (children, grandchildren, ...) with its
// command line, which any account on the computer can read.
std::vector<SeenProcess> descendants_seen();

// The value of one variable in /proc/<pid>/environ (readable by us alone);
// empty when absent.
std::string environment_value(pid_t pid, const std::string& name);

}  // namespace zentar::test_support
