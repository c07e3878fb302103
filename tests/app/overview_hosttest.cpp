// The overview's services command on the isolated test host, which has nginx, Apache, MariaDB,
// PostgreSQL, Redis, ufw and firewalld (stopped) installed under systemd. Each test starts from
// the image: an earlier test on the slot may have left its firewall or ssh port changed.
#include <gtest/gtest.h>

#include <map>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/app/testhost_session.hpp"
#include "tests/core/ssh/loopback.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;

// The test host logged in to with its key as the user named by `user_var`.
store::Server testhost_as(const char* user_var) {
  store::Server server;
  server.id = "testhost";
  server.name = "testhost";
  server.host = test::require_env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(test::require_env("QUARN_TESTHOST_SSH_PORT")));
  server.username = test::require_env(user_var);
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = test::require_env("QUARN_TESTHOST_KEY");
  return server;
}

struct HostHarness {
  test::TempDir dir;
  store::Server server;
  test::Harness harness;
  explicit HostHarness(store::Server s) : server(std::move(s)), harness(dir.path(), {}, {server}) {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 20);
  }
};

TEST(OverviewTestHost, ServicesOfASystemdServer) {
  test::reset_testhost_unless_fresh();
  HostHarness host(testhost_as("QUARN_TESTHOST_ROOT_USER"));
  auto& harness = host.harness;
  const auto& server = host.server;
  ASSERT_TRUE(harness.dispatch(1, "overview_services", {{"id", server.id}}));
  auto reply = harness.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok) << reply->value;
  std::map<std::string, std::string> units;
  for (const auto& unit : reply->value["units"]) units[unit[0]] = unit[1];
  for (const char* name : {"nginx", "apache2", "mariadb", "postgresql", "redis-server"})
    EXPECT_TRUE(units.contains(name)) << name << " in " << reply->value;
  for (const auto& [name, state] : units) EXPECT_FALSE(state.empty()) << name;
  EXPECT_EQ(reply->value["docker"], false);
  ASSERT_TRUE(reply->value["firewall"].is_array()) << reply->value;
  EXPECT_EQ(reply->value["firewall"][0], "ufw");

  ASSERT_TRUE(harness.dispatch(2, "overview_info", {{"id", server.id}}));
  auto info = harness.front_end.wait_reply(2);
  ASSERT_TRUE(info && info->ok) << (info ? info->value : json());
  EXPECT_EQ(info->value["initSystem"], "systemd");
  EXPECT_EQ(info->value["packageManager"], "apt");
}

// A plain login's PATH has no /usr/sbin, where ufw lives (firewall-cmd is in /usr/bin): the tile
// still finds the firewall the Firewall page manages.
TEST(OverviewTestHost, FirewallTileOfAPlainLogin) {
  test::reset_testhost_unless_fresh();
  HostHarness host(testhost_as("QUARN_TESTHOST_KEY_USER"));
  auto& harness = host.harness;
  ASSERT_TRUE(harness.dispatch(1, "overview_services", {{"id", host.server.id}}));
  auto reply = harness.front_end.wait_reply(1);
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->value : json());
  ASSERT_TRUE(reply->value["firewall"].is_array()) << reply->value;
  EXPECT_EQ(reply->value["firewall"][0], "ufw") << reply->value;
}

// The tile names the firewall that the Firewall page would manage and whether it filters: ufw
// off beside a running firewalld is firewalld's tile; ufw on in its settings with its service
// stopped filters nothing.
TEST(OverviewTestHost, FirewallTileFollowsWhatThePageManages) {
  test::reset_testhost_unless_fresh();
  HostHarness host(testhost_as("QUARN_TESTHOST_KEY_USER"));
  auto& harness = host.harness;
  uint64_t id = 0;
  auto firewall = [&] {
    ++id;
    EXPECT_TRUE(harness.dispatch(id, "overview_services", {{"id", host.server.id}}));
    auto reply = harness.front_end.wait_reply(id);
    return reply && reply->ok ? reply->value["firewall"] : json("no answer");
  };
  test::host_run("sed -i 's/^ENABLED=.*/ENABLED=no/' /etc/ufw/ufw.conf && systemctl start firewalld");
  EXPECT_EQ(firewall(), json::array({"firewalld", "active"}));
  test::host_run("systemctl stop firewalld && sed -i 's/^ENABLED=.*/ENABLED=yes/' /etc/ufw/ufw.conf && systemctl stop ufw");
  EXPECT_EQ(firewall(), json::array({"ufw", "stopped"}));
  test::host_run("sed -i 's/^ENABLED=.*/ENABLED=no/' /etc/ufw/ufw.conf");
  EXPECT_EQ(firewall(), json::array({"ufw", "inactive"}));
}

}  // namespace
}  // namespace quarn
