/*
 * Checks, on plain strings, how a database engine's service is controlled and how the outcome is
 * told to the user. The scripts end by printing QUARN_ACTIVE= and QUARN_ENABLED= lines, and the
 * decision tests feed such lines back to the functions that judge whether an action worked. The
 * text tests then cover how marker lines are read, removed and shortened, and how a failure
 * message joins the service manager's words with lines picked from the engine's log. No service is
 * touched; only the Redis log comes from a fixture file, so its content is part of the expected
 * result.
 */
#include "core/modules/databases/service.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

using A = EngineServiceAction;

TEST(DbService, Scripts) {
  // Enabling acts on the third argument, while the active state and the journal are asked of the
  // second. The action's exit code is saved in rc at once, because each printf would overwrite $?,
  // and it is returned at the end, so the markers are printed on failure too.
  EXPECT_EQ(engine_service_script(A::enable, "postgresql@15-main", "postgresql", "systemd"),
            "systemctl enable 'postgresql' 2>&1; rc=$?; printf '%s\\n' \"QUARN_ACTIVE=$(systemctl is-active "
            "'postgresql@15-main' 2>/dev/null)\"; printf '%s\\n' \"QUARN_ENABLED=$(systemctl is-enabled 'postgresql' "
            "2>/dev/null)\"; if [ $rc -ne 0 ]; then journalctl -u 'postgresql@15-main' -n 8 --no-pager -o cat "
            "2>/dev/null; fi; exit $rc");
  EXPECT_TRUE(engine_service_script(A::restart, "postgresql@15-main", "postgresql", "systemd")
                  .starts_with("systemctl restart 'postgresql@15-main' 2>&1;"));
  // With OpenRC the running state comes from the exit status of a second rc-service call. The boot
  // name may be empty here since a stop does not use it.
  EXPECT_TRUE(engine_service_script(A::stop, "redis", "", "openrc")
                  .starts_with("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'redis' stop 2>&1; rc=$?; if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'redis' status"));
  // Boot changes take the boot name 'b', not the running unit 'u'.
  EXPECT_TRUE(engine_service_script(A::disable, "u", "b", "openrc").starts_with("rc-update del 'b' default 2>&1;"));
  // A quote inside the name closes the string, adds an escaped quote and opens it again, so the
  // shell still sees one word.
  EXPECT_EQ(engine_restart_command("a'b", "systemd"), "systemctl restart 'a'\\''b' 2>&1");
  EXPECT_EQ(engine_restart_command("x", "openrc"), "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'x' restart 2>&1");
  EXPECT_NE(engine_state_check_script("m", "systemd").find("journalctl -u 'm' -n 12"), std::string::npos);
}

TEST(DbService, Decisions) {
  struct Case {
    A action;
    std::string output;
    int exit_code;
    bool reached;
  };
  // An action counts as reached only if the exit code is 0 and the marker shows the wanted state.
  // An active marker with exit code 1 is not enough, "activating" is not yet active, and no output
  // at all is not proof of a stop. "static" does not count as enabled, but "enabled-runtime" does,
  // so a disable that leaves it has not been reached.
  const std::vector<Case> cases = {
      {A::start, "QUARN_ACTIVE=active\nQUARN_ENABLED=enabled\n", 0, true},
      {A::start, "QUARN_ACTIVE=active\n", 1, false},
      {A::start, "QUARN_ACTIVE=activating\n", 0, false},
      {A::stop, "QUARN_ACTIVE=inactive\nQUARN_ENABLED=enabled\n", 0, true},
      {A::stop, "", 0, false},
      {A::stop, "", -1, false},
      {A::enable, "QUARN_ACTIVE=active\nQUARN_ENABLED=static\n", 0, false},
      {A::enable, "QUARN_ENABLED=enabled-runtime\n", 0, true},
      {A::disable, "QUARN_ENABLED=enabled-runtime\n", 0, false},
      {A::disable, "QUARN_ENABLED=disabled\n", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service_action_reached(c.action, c.output, c.exit_code), c.reached) << c.output;
  // Only a settled state ends the watch: "failed" reads as stopped, while a state in transition or
  // missing output stays undecided. The marker may be followed by log text or lack its line end.
  EXPECT_EQ(read_watch("QUARN_ACTIVE=active\n"), WatchReading::active);
  EXPECT_EQ(read_watch("QUARN_ACTIVE=failed\nlog"), WatchReading::stopped);
  EXPECT_EQ(read_watch("QUARN_ACTIVE=activating"), WatchReading::undecided);
  EXPECT_EQ(read_watch(""), WatchReading::undecided);
}

TEST(DbService, OutputTexts) {
  // The first matching line wins, and blanks and the carriage return around the value are trimmed.
  // The name must be followed directly by "=", so QUARN_ACTIVEX is a different marker.
  EXPECT_EQ(read_marker_value("x\r\nQUARN_ACTIVE= active \r\nQUARN_ACTIVE=no\n", "QUARN_ACTIVE"), "active");
  EXPECT_EQ(read_marker_value("QUARN_ACTIVEX=1\n", "QUARN_ACTIVE"), "");
  EXPECT_EQ(output_without_markers("  \nJob failed.\nQUARN_ACTIVE=failed\nunknown variable 'bogus'\n"),
            "Job failed.\nunknown variable 'bogus'");
  // The length counts characters, not bytes: é takes two bytes in UTF-8, so cutting at two bytes
  // would split it.
  EXPECT_EQ(tail_chars("abc\u00e9d", 2), "\u00e9d");
  EXPECT_EQ(tail_chars("ab", 5), "ab");
  EXPECT_EQ(tail_chars(std::string(700, 'x') + "end", 600).size(), 600u);
}

// A stop cut at its limit says so and what the engine's log says; the init script's header alone
// adds nothing, its own words do.
TEST(DbService, FailureTexts) {
  const std::string redis_log = test::read_fixture("databases/redis_log_full_disk_stop.txt");
  const std::string redis_reason =
      "From its log /var/log/redis/redis-server.log:\n"
      "User requested shutdown...\n"
      "Write error saving DB on disk(rdbSaveRio): No space left on device\n"
      "Error trying to save the DB, can't exit.\n"
      "Errors trying to shut down the server. Check the logs for more information.";
  struct Case {
    DbServerEngine engine;
    A action;
    ServiceFailure failure;
    std::string text;
  };
  // The leading flag says whether the time limit cut the action off. If so, the sentence with 120
  // s replaces a bare init header; if not, the 120 goes unused and the script's words are kept. In
  // the PostgreSQL case the blank log line is dropped and the escape byte turns into a space,
  // which leaves "[31m" as plain text.
  const std::vector<Case> cases = {
      {DbServerEngine::redis, A::stop,
       {true, 120, "Stopping redis-server:", "/var/log/redis/redis-server.log", redis_log},
       "Redis did not stop within 120 s.\n" + redis_reason},
      {DbServerEngine::redis, A::stop, {true, 120, "Stopping redis-server:", "", ""},
       "Redis did not stop within 120 s."},
      {DbServerEngine::mariadb, A::enable, {true, 120, "", "", ""},
       "MariaDB was not enabled on boot within 120 s."},
      // Not cut off: the init script's words stay, header or not.
      {DbServerEngine::redis, A::stop, {false, 120, "Stopping redis-server: failed", "/var/log/redis/redis-server.log", redis_log},
       "Stopping redis-server: failed\n" + redis_reason},
      {DbServerEngine::postgres, A::start,
       {false, 120, " * Starting PostgreSQL 15 database server:", "/var/log/postgresql/postgresql-15-main.log",
        "2026-12-28 13:40:01.120 UTC [801] LOG:  starting PostgreSQL 15.10\n\n"
        "2026-12-28 13:40:01.122 UTC [801] FATAL:  could not create lock file \"/run/postgresql/.s.PGSQL.5432.lock\": \x1b[31mNo space\n"},
       " * Starting PostgreSQL 15 database server:\nFrom its log /var/log/postgresql/postgresql-15-main.log:\n"
       "2026-12-28 13:40:01.120 UTC [801] LOG:  starting PostgreSQL 15.10\n"
       "2026-12-28 13:40:01.122 UTC [801] FATAL:  could not create lock file \"/run/postgresql/.s.PGSQL.5432.lock\":  [31mNo space"},
      {DbServerEngine::redis, A::stop, {false, 120, "", "", ""}, "The service did not reach the expected state."},
  };
  for (const auto& c : cases) EXPECT_EQ(service_failure_text(c.engine, c.action, c.failure), c.text);

  // A line without end is cut, and a Redis line of another level or form is not a reason.
  const auto reason = engine_log_reason(DbServerEngine::mysql, std::string(500, 'x') + "\n");
  // 500 characters become the first 300 plus an ellipsis, so one endless log line cannot fill the
  // message.
  ASSERT_EQ(reason.size(), 1u);
  EXPECT_EQ(reason[0], std::string(300, 'x') + "…");
  // The first line has the usual Redis form but the level mark "*"; the other two contain "#"
  // without the prefix and colon that come before it in a log line.
  EXPECT_TRUE(engine_log_reason(DbServerEngine::redis, "1:M 1 Jan 2026 00:00:00.000 * DB saved on disk\n"
                                                       "# Server\nno colon here at all # x\n").empty());
  // The file test makes a missing log give empty output rather than an error, and "--" keeps a
  // path from being read as an option. The second tail limits the bytes, as 40 lines alone could
  // still be very long.
  EXPECT_EQ(engine_log_tail_script("/var/log/a b.log"),
            "if [ -f '/var/log/a b.log' ]; then tail -n 40 -- '/var/log/a b.log' 2>/dev/null | tail -c 16384; fi");
}

}  // namespace
}  // namespace quarn::databases
