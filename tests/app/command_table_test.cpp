/*
 * Compares the list from command_table() with what find_command() finds in it. One test checks
 * that names are unique, 6 to 23 characters long and without a body of the other mode; the others
 * check that lookup is exact and that chosen commands keep their mode.
 */
#include "app/ipc/command.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace quarn::ipc {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  auto table = command_table();
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name << " twice";
    EXPECT_GE(command.name.size(), 6u) << command.name;
    EXPECT_LE(command.name.size(), 23u) << command.name;
    if (command.mode == Mode::sync) ++sync;
    // A built command has a body of its own mode only.
    EXPECT_FALSE(command.mode == Mode::sync && command.async) << command.name;
    EXPECT_FALSE(command.mode == Mode::async && command.sync) << command.name;
  }
  // Both totals are pinned, so a command added, removed or moved between modes means changing
  // these numbers.
  EXPECT_EQ(table.size(), 328u);
  EXPECT_EQ(sync, 59u);
}

TEST(CommandTable, EveryNameResolvesAndNoNearMiss) {
  for (const auto& command : command_table()) {
    const Command* found = find_command(command.name);
    ASSERT_NE(found, nullptr) << command.name;
    EXPECT_EQ(found->name, command.name);
    // Each lower-case letter is raised alone, so app_quit is tried as App_quit, aPp_quit and so
    // on; other characters are skipped, as raising them would give the real name back.
    for (std::size_t i = 0; i < command.name.size(); ++i) {
      if (!std::islower(static_cast<unsigned char>(command.name[i]))) continue;
      std::string upper(command.name);
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
      EXPECT_EQ(find_command(upper), nullptr) << upper;
    }
  }
}

TEST(CommandTable, ModesOfKnownCommands) {
  struct Case {
    const char* name;
    Mode mode;
  };
  for (auto [name, mode] : {Case{"app_quit", Mode::sync}, Case{"lock_unlock", Mode::async},
                            Case{"servers_list", Mode::sync}, Case{"server_connect", Mode::async},
                            Case{"terminal_open_local", Mode::sync}, Case{"ai_end", Mode::sync},
                            Case{"rt_php_ini_file_save", Mode::async}}) {
    const Command* command = find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, mode) << name;
  }
}

TEST(CommandTable, UnknownNames) {
  // The two alphabet runs have 5 and 24 characters, one below and one above the lengths the table
  // holds.
  for (const char* name : {"", "Servers_list", " servers_list", "servers_list ", "servers_lis",
                           "servers", "abcde", "abcdefghijklmnopqrstuvwx", "plugin:app|version"})
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
}

}  // namespace
}  // namespace quarn::ipc
