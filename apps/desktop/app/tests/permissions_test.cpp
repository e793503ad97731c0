/*
 * Checks the page permission table: which windows may call which plugin operations, and how the
 * application's own file-chooser commands take on the dialog module's rights. Each case is tried
 * for the main, bubble and review labels. Labels that differ by case, suffix or wildcard
 * characters must be refused. Every refusal carries a fixed error text naming the key.
 */
#include "zentar/desktop/app/permissions.hpp"

#include <gtest/gtest.h>

namespace zentar::desktop::permissions {
namespace {

TEST(PagePermissions, GrantEachWindowItsOperationsOnly) {
  const PermissionTable table = build_table();
  // The count of allowed entries is fixed, so adding or removing any entry shows up here.
  EXPECT_EQ(table.allowed.size(), 94u);
  // Keys are compared whole: a trailing space or an empty key matches nothing.
  const struct {
    const char* key;
    bool main, bubble, review;
  } cases[] = {
      {"plugin:dialog|open", true, false, false},
      {"plugin:dialog|save", true, false, false},
      {"plugin:dialog|message", false, false, false},
      {"plugin:dialog|ask", false, false, false},
      {"plugin:event|listen", true, true, true},
      {"plugin:event|unlisten", true, true, true},
      {"plugin:event|emit_to", true, true, true},
      {"plugin:window|inner_size", true, true, true},
      {"plugin:window|set_size", false, false, false},
      {"plugin:window|show", false, false, false},
      {"plugin:window|close", false, false, false},
      {"plugin:webview|create_webview_window", false, false, false},
      {"plugin:updater|check", false, false, false},
      {"plugin:menu|set_as_window_menu", true, true, true},
      {"plugin:tray|set_visible", true, true, true},
      {"plugin:app|version", true, true, true},
      {"get_settings", false, false, false},  // the application's own commands are not in this table
      {"plugin:event|listen ", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    const std::pair<const char*, bool> labels[] = {{"main", c.main}, {"bubble", c.bubble}, {"review", c.review}};
    for (const auto& [label, allowed] : labels) {
      auto r = check(table, label, c.key);
      EXPECT_EQ(r.has_value(), allowed) << label << " " << c.key;
      if (!r) {
        EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
      }
    }
    // Labels must match exactly. Empty, differently cased, suffixed or wildcard labels are refused
    // even for keys that every window may use.
    for (const char* other : {"", "Main", "main2", "*", "ma?n"}) EXPECT_FALSE(check(table, other, c.key)) << other;
  }
  // The same label and key are refused when the local argument is false.
  EXPECT_FALSE(check(table, "main", "plugin:event|listen", /*local=*/false));
}

// The application's own file choosers are the dialog module's operations: the
// main window alone may open them; every other command of ours is everyone's.
TEST(PagePermissions, OwnCommandsThatOpenChoosersAreMainOnly) {
  const struct {
    const char* command;
    bool main, bubble, review;
  } cases[] = {
      {"open_file_dialog", true, false, false},
      {"save_file_dialog", true, false, false},
      {"get_settings", true, true, true},
      {"open_microphone_settings", true, true, true},
      {"open_file_dialog ", true, true, true},  // not ours: the command table refuses it as unknown
  };
  for (const auto& c : cases) {
    const std::pair<const char*, bool> labels[] = {{"main", c.main}, {"bubble", c.bubble}, {"review", c.review}};
    for (const auto& [label, allowed] : labels) {
      // check_command maps the chooser commands to their dialog keys before checking the label,
      // and lets every other command name through whether or not it is known.
      auto r = check_command(table(), label, c.command);
      EXPECT_EQ(r.has_value(), allowed) << label << " " << c.command;
      if (!r) {
        EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
      }
    }
  }
  // facility_of names the dialog key that each chooser command is checked against.
  EXPECT_EQ(facility_of("open_file_dialog"), "plugin:dialog|open");
  EXPECT_EQ(facility_of("save_file_dialog"), "plugin:dialog|save");
}

}  // namespace
}  // namespace zentar::desktop::permissions
