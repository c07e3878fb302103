// The quick actions that read a server or clean it, on the isolated test host: the state probe
// for each kind of login, the system report, and the disk cleanup scan and run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/modules/quick/frame.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;

std::string env(const char* name) { return test::require_env(name); }

store::Server host_server(const std::string& id, const std::string& user) {
  store::Server server;
  server.id = id;
  server.name = id;
  server.host = env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(env("QUARN_TESTHOST_SSH_PORT")));
  server.username = user;
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = env("QUARN_TESTHOST_KEY");
  return server;
}

// Runs a command as root on the host over plain ssh and gives its output.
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

class QuickHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto reset = env("QUARN_SOURCE_DIR") + "/tools/testhost/reset " +
                       env("QUARN_TEST_ENV_DIR") + " --image >/dev/null 2>&1";
    ASSERT_EQ(std::system(reset.c_str()), 0);
    auto store = std::make_shared<secrets::MemoryStore>();
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "sudo",
                                         env("QUARN_TESTHOST_PASSWORD")));
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "wrongsudo",
                                         "not-the-password"));
    harness = std::make_unique<test::Harness>(
        dir.path(), store::AppSettings{},
        std::vector<store::Server>{host_server("root", "root"), host_server("nopw", "quarn-nopw"),
                                   host_server("sudo", "quarn-sudo"),
                                   host_server("wrongsudo", "quarn-sudo"),
                                   host_server("nosudo", "quarn-nosudo")});
    harness->services.app_state->sessions = std::make_shared<ssh::SessionManager>(store, 20);
  }

  test::RecordingFrontEnd::Reply call(const std::string& command, json args) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness->dispatch(id, command, std::move(args)));
    auto reply = harness->front_end.wait_reply(id, std::chrono::seconds(180));
    EXPECT_TRUE(reply) << command << " did not answer";
    return reply ? *reply : test::RecordingFrontEnd::Reply{id, false, json("no answer"), ""};
  }
  json ok(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.value;
  }
  std::string error(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.value;
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
  tasks::Task finished_task(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& task : tasks::list_tasks(*harness->services.tasks))
        if (task.id == id && task.status != tasks::TaskStatus::running) return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "task " << id << " still running";
    return {};
  }

  test::TempDir dir;
  std::unique_ptr<test::Harness> harness;
  std::uint64_t next_id = 0;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST_F(QuickHost, StateReportAndCleanup) {
  // The state for each kind of login.
  struct Login {
    const char* id;
    bool can_sudo, is_root, note;
  };
  for (const auto& login : {Login{"root", true, true, false}, Login{"nopw", true, true, false},
                            Login{"sudo", true, true, false}, Login{"wrongsudo", true, false, true},
                            Login{"nosudo", false, false, false}}) {
    SCOPED_TRACE(login.id);
    const auto reply = ok("quick_state", {{"id", login.id}});
    const auto& state = reply["state"];
    EXPECT_EQ(reply["canSudo"], login.can_sudo);
    EXPECT_EQ(state["isRoot"], login.is_root);
    EXPECT_EQ(state["complete"], true);
    EXPECT_EQ(state["packageManager"], "apt");
    EXPECT_EQ(state["privateIps"], json::array({env("QUARN_TESTHOST_SSH_HOST")}));
    EXPECT_EQ(state["sshd"].is_null(), !login.is_root);
    EXPECT_EQ(state["fail2ban"]["banned"].is_null(), !login.is_root);
    if (login.is_root) EXPECT_EQ(state["sshd"]["ports"], json::array({22}));
    if (login.note) {
      const auto note = reply["note"].get<std::string>();
      EXPECT_TRUE(note.starts_with("Could not run as administrator (")) << note;
      EXPECT_TRUE(note.ends_with("). Some values are hidden.")) << note;
    } else {
      EXPECT_TRUE(reply["note"].is_null()) << reply["note"];
    }
  }
  EXPECT_EQ(error("quick_state", {{"id", "gone"}}), "This server is no longer in the library.");

  // The report replaces an existing file whole; a folder that is not there fails with the
  // system's sentence and leaves nothing behind.
  const auto report = dir.path() + "/report.txt";
  std::ofstream(report) << std::string(100000, 'x');
  EXPECT_TRUE(ok("quick_report", {{"id", "nopw"}, {"path", report}}).is_null());
  std::stringstream text;
  text << std::ifstream(report).rdbuf();
  EXPECT_TRUE(text.str().starts_with("Quarn system report\nGenerated: ")) << text.str().substr(0, 200);
  for (const char* section : {"===== System =====", "===== Listening ports =====",
                              "===== Recent kernel messages ====="})
    EXPECT_NE(text.str().find(section), std::string::npos) << section;
  EXPECT_EQ(text.str().find("xxxx"), std::string::npos);
  const auto nowhere = error("quick_report", {{"id", "root"}, {"path", dir.path() + "/no/such/r.txt"}});
  EXPECT_EQ(nowhere, "Could not save the report: No such file or directory");

  // Cleanup: refusals before anything runs, a scan, then a run that frees the planted files.
  const json selection = {{"cache", true},  {"orphans", true}, {"journal", false},
                          {"journalLimit", "size:100"},       {"rotated", true},
                          {"tmp", true},    {"userCaches", true}};
  EXPECT_EQ(error("quick_cleanup_run", {{"id", "root"}, {"selection", selection}}),
            "Scan the server first.");
  EXPECT_EQ(error("quick_cleanup_run", {{"id", "nosudo"}, {"selection", selection}}),
            quick::kNeedsRoot);
  ASSERT_NE(as_root("dd if=/dev/zero of=/var/log/planted.log.1 bs=1024 count=300 2>/dev/null; "
                    "dd if=/dev/zero of=/var/tmp/old-planted bs=1024 count=200 2>/dev/null; "
                    "touch -d '20 days ago' /var/tmp/old-planted; mkdir -p /root/.cache/x; "
                    "echo cached > /root/.cache/x/f; echo PLANTED")
                .find("PLANTED"),
            std::string::npos);
  const auto user_scan = ok("quick_cleanup_scan", {{"id", "nosudo"}, {"tmpDays", 7}});
  EXPECT_EQ(user_scan["scannedAsRoot"], false);
  const auto scan = ok("quick_cleanup_scan", {{"id", "root"}, {"tmpDays", 5000}});
  EXPECT_EQ(scan["tmpDays"], 3650);
  EXPECT_EQ(scan["tmpCount"], 0);
  const auto rescan = ok("quick_cleanup_scan", {{"id", "root"}, {"tmpDays", 10}});
  EXPECT_EQ(rescan["scannedAsRoot"], true);
  EXPECT_EQ(rescan["cacheManager"], "apt");
  EXPECT_GE(rescan["tmpCount"].get<int>(), 1);
  EXPECT_GE(rescan["rotatedSize"].get<double>(), 300.0 * 1024);
  EXPECT_GE(rescan["userCacheSize"].get<double>(), 1.0);
  EXPECT_FALSE(rescan["journalSize"].is_null());
  auto bad = selection;
  bad["journal"] = true;
  bad["journalLimit"] = "week:2";
  EXPECT_EQ(error("quick_cleanup_run", {{"id", "root"}, {"selection", bad}}), "Invalid journal limit.");

  const auto task = finished_task(ok("quick_cleanup_run", {{"id", "root"}, {"selection", selection}}));
  EXPECT_EQ(task.title, "Disk cleanup");
  EXPECT_EQ(task.kind, "Cleanup");
  EXPECT_EQ(task.status, tasks::TaskStatus::completed) << joined(task.logs);
  EXPECT_NE(joined(task.logs).find("QUARN_FREED|"), std::string::npos);
  EXPECT_EQ(as_root("ls /var/log/planted.log.1 /var/tmp/old-planted /root/.cache/x/f 2>/dev/null; "
                    "test -d /root/.cache && echo KEPT"),
            "KEPT\n");

  // apt's lock held by another program: the package cache step fails, and so does the task,
  // after it reported what it freed.
  ASSERT_NE(as_root("setsid python3 -c 'import fcntl, time; f = open(\"/var/cache/apt/archives/lock\", \"w\"); "
                    "fcntl.lockf(f, fcntl.LOCK_EX); print(\"HELD\", flush=True); time.sleep(600)' "
                    "> /tmp/lock-held < /dev/null 2>&1 & "
                    "for i in $(seq 1 100); do grep -q HELD /tmp/lock-held && break; sleep 0.1; done; "
                    "cat /tmp/lock-held")
                .find("HELD"),
            std::string::npos);
  const auto locked = finished_task(ok("quick_cleanup_run", {{"id", "root"}, {"selection", selection}}));
  EXPECT_EQ(locked.status, tasks::TaskStatus::failed) << joined(locked.logs);
  EXPECT_NE(joined(locked.logs).find("QUARN_FREED|"), std::string::npos);
  EXPECT_NE(joined(locked.logs).find("lock"), std::string::npos) << joined(locked.logs);
}

}  // namespace
}  // namespace quarn
