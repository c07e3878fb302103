#include "core/modules/databases/service.hpp"

#include <gtest/gtest.h>

namespace quarn::databases {
namespace {

using A = EngineServiceAction;

TEST(DbService, Scripts) {
  EXPECT_EQ(engine_service_script(A::enable, "postgresql@15-main", "postgresql", "systemd"),
            "systemctl enable 'postgresql' 2>&1; rc=$?; printf '%s\\n' \"QUARN_ACTIVE=$(systemctl is-active "
            "'postgresql@15-main' 2>/dev/null)\"; printf '%s\\n' \"QUARN_ENABLED=$(systemctl is-enabled 'postgresql' "
            "2>/dev/null)\"; if [ $rc -ne 0 ]; then journalctl -u 'postgresql@15-main' -n 8 --no-pager -o cat "
            "2>/dev/null; fi; exit $rc");
  EXPECT_TRUE(engine_service_script(A::restart, "postgresql@15-main", "postgresql", "systemd")
                  .starts_with("systemctl restart 'postgresql@15-main' 2>&1;"));
  EXPECT_TRUE(engine_service_script(A::stop, "redis", "", "openrc")
                  .starts_with("PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'redis' stop 2>&1; rc=$?; if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service 'redis' status"));
  EXPECT_TRUE(engine_service_script(A::disable, "u", "b", "openrc").starts_with("rc-update del 'b' default 2>&1;"));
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
  EXPECT_EQ(read_watch("QUARN_ACTIVE=active\n"), WatchReading::active);
  EXPECT_EQ(read_watch("QUARN_ACTIVE=failed\nlog"), WatchReading::stopped);
  EXPECT_EQ(read_watch("QUARN_ACTIVE=activating"), WatchReading::undecided);
  EXPECT_EQ(read_watch(""), WatchReading::undecided);
}

TEST(DbService, OutputTexts) {
  EXPECT_EQ(read_marker_value("x\r\nQUARN_ACTIVE= active \r\nQUARN_ACTIVE=no\n", "QUARN_ACTIVE"), "active");
  EXPECT_EQ(read_marker_value("QUARN_ACTIVEX=1\n", "QUARN_ACTIVE"), "");
  EXPECT_EQ(output_without_markers("  \nJob failed.\nQUARN_ACTIVE=failed\nunknown variable 'bogus'\n"),
            "Job failed.\nunknown variable 'bogus'");
  EXPECT_EQ(tail_chars("abc\u00e9d", 2), "\u00e9d");
  EXPECT_EQ(tail_chars("ab", 5), "ab");
  EXPECT_EQ(tail_chars(std::string(700, 'x') + "end", 600).size(), 600u);
}

}  // namespace
}  // namespace quarn::databases
