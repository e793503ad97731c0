#include "zentar/test_support/processes.hpp"

#include <unistd.h>

#include "zentar/base/process.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::test_support {

namespace {

// The NUL-separated entries of a /proc file.
std::vector<std::string> entries(const std::string& file) {
  std::vector<std::string> out;
  const std::string all = read_file(file);
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<SeenProcess> descendants_seen() {
  std::vector<SeenProcess> seen;
  const auto tree = base::process::process_tree(::getpid());
  for (std::size_t i = 1; i < tree.size(); ++i) {
    SeenProcess p{tree[i], {}};
    for (const auto& arg : entries("/proc/" + std::to_string(tree[i]) + "/cmdline"))
      p.command_line += (p.command_line.empty() ? "" : " ") + arg;
    seen.push_back(std::move(p));
  }
  return seen;
}

std::string environment_value(pid_t pid, const std::string& name) {
  for (const auto& e : entries("/proc/" + std::to_string(pid) + "/environ")) {
    if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
  }
  return {};
}

}  // namespace zentar::test_support
