#include "zentar/text/user.hpp"

namespace zentar::text::user {

std::string to_tsv(std::span<const UserEntry> entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.spoken.empty() ? e.written : e.spoken;
    out += '\t';
    out += e.written;
    out += '\n';
  }
  return out;
}

}  // namespace zentar::text::user
