#pragma once
// Which window may ask the framework for which of its own operations. The
// application's own commands are not in the table: every window may call them,
// except those that perform one of the table's operations (the file choosers).
#include <expected>
#include <map>
#include <optional>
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

// The framework operation one of the application's own commands performs for
// a page, if any: the file choosers are the dialog module's open and save.
std::optional<std::string_view> facility_of(std::string_view command);

// For the application's own commands: one that performs a framework operation
// is allowed only where that operation is; the refusal is the table's, naming
// the command called. Every other command is allowed everywhere.
std::expected<void, std::string> check_command(const PermissionTable& table, std::string_view window_label,
                                               std::string_view command);

// The application's table, built once.
const PermissionTable& table();

}  // namespace zentar::desktop::permissions
