#pragma once
// Which window may ask the framework for which of its own operations. The
// application's own commands are not in the table: every window may call them.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::desktop::permissions {

struct Grant {
  bool local = true;                 // only from the application's own pages
  std::vector<std::string> windows;  // glob patterns over window labels
};

struct PermissionTable {
  // "plugin:<module>|<command>" → its grants.
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
};

// The application's table: the framework's default query and event sets for
// "main", "bubble" and "review", file choosers for "main" alone.
PermissionTable build_table();

// Ok, or "Command <key> not allowed by ACL".
std::expected<void, std::string> check(const PermissionTable& table, std::string_view window_label,
                                       std::string_view command_key, bool local = true);

}  // namespace zentar::desktop::permissions
