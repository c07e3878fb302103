/*
 * Pins how a log request becomes a command: an absolute path is read with tail and wins over a
 * unit, a unit alone is read with journalctl, and without either there is no command.
 */
#include "core/modules/webservers/logs.hpp"

#include <gtest/gtest.h>

namespace quarn::webservers {
namespace {

TEST(WebLogCommand, FileJournalOrNothing) {
  using Text = std::optional<std::string>;
  struct Case {
    Text path;
    Text unit;
    std::uint32_t lines;
    bool follow;
    Text command;
  };
  // Line counts stop at 20000, so 50000 and 20001 both become 20000, while 0 is passed on. A
  // relative path is ignored, which leaves the php8.2-fpm row to the journal. Following uses
  // tail's -F, which opens the file again by name after a log rotation.
  const std::vector<Case> cases = {
      {"/var/log/nginx/error.log", std::nullopt, 200, true, "tail -n 200 -F -- '/var/log/nginx/error.log'"},
      {"/var/log/nginx/error.log", "nginx", 200, false, "tail -n 200 -- '/var/log/nginx/error.log'"},
      {std::nullopt, "nginx", 300, false, "journalctl -u 'nginx' -n 300 --no-pager -o short-iso"},
      {"relative.log", "php8.2-fpm", 0, true, "journalctl -u 'php8.2-fpm' -n 0 --no-pager -o short-iso -f"},
      {"/var/log/it's.log", std::nullopt, 50000, false, "tail -n 20000 -- '/var/log/it'\\''s.log'"},
      {std::nullopt, "a;reboot", 20001, false, "journalctl -u 'a;reboot' -n 20000 --no-pager -o short-iso"},
      {"relative.log", std::nullopt, 10, false, std::nullopt},
      {"", "", 10, false, std::nullopt},
      {std::nullopt, std::nullopt, 10, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(web_log_command(c.path, c.unit, c.lines, c.follow), c.command) << c.path.value_or("-") << " " << c.unit.value_or("-");
}

}  // namespace
}  // namespace quarn::webservers
