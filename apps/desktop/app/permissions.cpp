/*
 * Builds a fixed table that maps each "plugin:module|command" key to the window labels allowed to
 * call it, and checks calls against it. build_table expands every row of kRows into one key per
 * command. check looks the key up and succeeds as soon as one grant's window pattern matches the
 * caller's label. check_command first turns an app command into such a key through facility_of.
 * table() builds the table once and returns that same instance on every later call.
 */
#include "zentar/desktop/app/permissions.hpp"

#include <fnmatch.h>

#include <initializer_list>

namespace zentar::desktop::permissions {

namespace {

// One module's commands, and whether they go to the main window alone or to all three windows.
struct Row {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
  bool main_only;
};

const Row kRows[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"},
     false},
    {"dialog", {"open", "save"}, true},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, false},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, false},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     false},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     false},
    {"resources", {"close"}, false},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     false},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, false},
    {"window",
     {"activity_name",     "available_monitors",
      "current_monitor",   "cursor_position",
      "get_all_windows",   "inner_position",
      "inner_size",        "internal_toggle_maximize",
      "is_always_on_top",  "is_closable",
      "is_decorated",      "is_enabled",
      "is_focused",        "is_fullscreen",
      "is_maximizable",    "is_maximized",
      "is_minimizable",    "is_minimized",
      "is_resizable",      "is_visible",
      "monitor_from_point", "outer_position",
      "outer_size",        "primary_monitor",
      "scale_factor",      "scene_identifier",
      "theme",             "title"},
     false},
};

// fnmatch is called with no flags, so shell wildcards in a pattern apply, while a plain pattern
// such as "main" matches only the label "main". The label is copied into a std::string to get a
// terminated C string.
bool matches(const std::string& pattern, std::string_view label) {
  return ::fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

}  // namespace

PermissionTable build_table() {
  PermissionTable t;
  for (const auto& row : kRows) {
    Grant g;
    // For example, the dialog row gives "plugin:dialog|open" and "plugin:dialog|save" to "main"
    // only, and every other row grants "bubble", "main" and "review".
    g.windows = row.main_only ? std::vector<std::string>{"main"} : std::vector<std::string>{"bubble", "main", "review"};
    for (auto command : row.commands) {
      // Assigning a one-grant list replaces any earlier grants, so a command listed twice keeps
      // only its last row's grant.
      t.allowed["plugin:" + std::string(row.module) + "|" + std::string(command)] = {g};
    }
  }
  return t;
}

std::expected<void, std::string> check(const PermissionTable& table, std::string_view window_label,
                                       std::string_view command_key, bool local) {
  if (auto it = table.allowed.find(command_key); it != table.allowed.end()) {
    for (const auto& g : it->second) {
      // A grant marked local is skipped for a request that is not local, and the next grant is
      // tried.
      if (g.local && !local) continue;
      for (const auto& pattern : g.windows) {
        if (matches(pattern, window_label)) return {};
      }
    }
  }
  return std::unexpected("Command " + std::string(command_key) + " not allowed by ACL");
}

std::optional<std::string_view> facility_of(std::string_view command) {
  if (command == "open_file_dialog") return "plugin:dialog|open";
  if (command == "save_file_dialog") return "plugin:dialog|save";
  return std::nullopt;
}

std::expected<void, std::string> check_command(const PermissionTable& table, std::string_view window_label,
                                               std::string_view command) {
  const auto facility = facility_of(command);
  // A command with no facility is allowed without any lookup. open_file_dialog is allowed only
  // where plugin:dialog|open is, which in the built table means the main window.
  if (!facility || check(table, window_label, *facility)) return {};
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

const PermissionTable& table() {
  // A function-local static is initialized once, on the first call, even with concurrent callers.
  static const PermissionTable built = build_table();
  return built;
}

}  // namespace zentar::desktop::permissions
