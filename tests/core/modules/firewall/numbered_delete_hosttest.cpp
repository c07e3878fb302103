// Deletion by number on the real ufw of the isolated test host. A healthy ufw always agrees with
// its rule files, so `fw_apply` never plans this there; it is driven directly: a v4/v6 pair given
// v4 first, so the v6 rule's number has shifted when its turn comes and is read afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/modules/firewall/guarded_apply.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

std::string env(const char* name) { return test::require_env(name); }

std::string as_root(const std::string& command) {
  const std::string line = "ssh -q -o BatchMode=yes -o IdentitiesOnly=yes -o UserKnownHostsFile='" +
                           env("QUARN_TESTHOST_KNOWN_HOSTS") + "' -i '" + env("QUARN_TESTHOST_KEY") +
                           "' root@" + env("QUARN_TESTHOST_SSH_HOST") + " " +
                           ssh::shell_single_quote(command) + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

FirewallRule listed(std::string to, std::string from) {
  FirewallRule rule = default_rule();
  rule.display_to = std::move(to);
  rule.display_from = std::move(from);
  return rule;
}

TEST(FirewallNumberedDelete, DeletesAPairByFreshNumbersAndStopsWhenTheListChanged) {
  const auto reset = env("QUARN_SOURCE_DIR") + "/tools/testhost/reset " + env("QUARN_TEST_ENV_DIR") +
                     " --image >/dev/null 2>&1";
  ASSERT_EQ(std::system(reset.c_str()), 0);
  // The host key is learned into a data folder of this test, not the machine's own.
  char data[] = "/tmp/quarn-fw-numbered-XXXXXX";
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("QUARN_DATA_DIR", data, 1);
  as_root("ufw allow 22/tcp && ufw allow 8080/tcp && ufw allow 9090/tcp && ufw --force enable");
  ASSERT_NE(as_root("ufw status numbered").find("[ 5] 8080/tcp (v6)"), std::string::npos)
      << as_root("ufw status numbered");

  store::Server server;
  server.id = "host";
  server.host = env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(env("QUARN_TESTHOST_SSH_PORT")));
  server.username = "root";
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = env("QUARN_TESTHOST_KEY");
  auto store = std::make_shared<secrets::MemoryStore>();
  ssh::SessionManager sessions(store, 20);
  ApplyContext context{sessions, *store, std::chrono::seconds(20), [](const std::string&) {}};

  NumberedDelete pair;
  pair.targets = {listed("8080/tcp", "Anywhere"), listed("8080/tcp (v6)", "Anywhere (v6)")};
  const auto outcome = runtime::block_on(delete_by_number(context, server, pair));
  EXPECT_EQ(outcome.kind, ApplyOutcome::Kind::done) << outcome.message;
  EXPECT_EQ(outcome.title, "Delete rule 4");
  const auto after = as_root("ufw status numbered");
  EXPECT_EQ(after.find("8080"), std::string::npos) << after;
  EXPECT_NE(after.find("9090/tcp (v6)"), std::string::npos) << after;

  // A rule that is no longer listed stops the run with the list's message and deletes nothing.
  NumberedDelete gone;
  gone.targets = {listed("8080/tcp", "Anywhere"), listed("9090/tcp", "Anywhere")};
  const auto stopped = runtime::block_on(delete_by_number(context, server, gone));
  EXPECT_EQ(stopped.kind, ApplyOutcome::Kind::failed);
  EXPECT_EQ(stopped.message,
            "The rule list changed while deleting. Nothing more was removed; review the list.");
  EXPECT_NE(as_root("ufw status numbered").find("9090/tcp "), std::string::npos);
  as_root("ufw --force disable");
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace quarn::firewall
