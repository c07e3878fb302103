// The quick actions that read a server or clean it, on the isolated test host: the state probe
// for each kind of login, the system report, and the disk cleanup scan and run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "core/modules/quick/frame.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

// A namespace of this file's own: its helpers share names with other host tests' helpers.
namespace quarn::quick_host {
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

// The port the host's sshd listens on (the port tests move it).
int root_port = 22;

// Runs a command as root on the host over plain ssh and gives its output.
std::string as_root(const std::string& command) {
  const std::string line = "ssh -q -o BatchMode=yes -o ConnectTimeout=10 -o IdentitiesOnly=yes -o UserKnownHostsFile='" +
                           env("QUARN_TESTHOST_KNOWN_HOSTS") + "' -o StrictHostKeyChecking=no -i '" +
                           env("QUARN_TESTHOST_KEY") + "' -p " + std::to_string(root_port) +
                           " root@" + env("QUARN_TESTHOST_SSH_HOST") + " " +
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
    root_port = 22;
    const auto reset = env("QUARN_SOURCE_DIR") + "/tools/testhost/reset " +
                       env("QUARN_TEST_ENV_DIR") + " --image >/dev/null 2>&1";
    ASSERT_EQ(std::system(reset.c_str()), 0);
    auto store = std::make_shared<secrets::MemoryStore>();
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "sudo",
                                         env("QUARN_TESTHOST_PASSWORD")));
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "wrongsudo",
                                         "not-the-password"));
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::password, "pw",
                                         env("QUARN_TESTHOST_PASSWORD")));
    auto pw = host_server("pw", "quarn-pw");
    pw.auth_method = store::AuthMethod::Password;
    pw.key_path.reset();
    harness = std::make_unique<test::Harness>(
        dir.path(), store::AppSettings{},
        std::vector<store::Server>{host_server("root", "root"), host_server("nopw", "quarn-nopw"),
                                   host_server("sudo", "quarn-sudo"),
                                   host_server("wrongsudo", "quarn-sudo"),
                                   host_server("nosudo", "quarn-nosudo"), pw});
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
    if (login.is_root) { EXPECT_EQ(state["sshd"]["ports"], json::array({22})); }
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
  EXPECT_EQ(nowhere, "Could not save the report: No such file or directory (os error 2)");

  // Cleanup: refusals before anything runs, a scan, then a run that frees the planted files.
  const json selection = {{"cache", true},  {"orphans", true}, {"journal", false},
                          {"journalLimit", "size:100"},       {"rotated", true},
                          {"tmp", true},    {"userCaches", true}};
  EXPECT_EQ(error("quick_cleanup_run", {{"id", "root"}, {"selection", selection}}),
            "Scan the server first.");
  EXPECT_EQ(error("quick_cleanup_run", {{"id", "nosudo"}, {"selection", selection}}),
            quick::needs_root_text(store::AuthMethod::PrivateKey));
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

// A stand-in of the public address service on this machine's end of the guest's link: /ip answers
// the caller's address, /html a web page, /name a host name.
class EchoService {
 public:
  EchoService() {
    const std::string script =
        "import http.server, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        body = {'/ip': self.client_address[0] + '\\n', '/html': '<html><body>Blocked</body></html>',\n"
        "                '/name': 'gateway.example.net\\n'}.get(self.path, '')\n"
        "        self.send_response(200 if body else 404)\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body.encode())\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer((sys.argv[1], 0), H)\n"
        "print(s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    // The shell prints its own pid, which python keeps (exec), then python prints its port.
    const std::string line = "echo $$; exec python3 -c " + ssh::shell_single_quote(script) + " " +
                             env("QUARN_TESTHOST_LINK_ADDR");
    pipe_ = popen(line.c_str(), "r");
    char buffer[32] = {};
    if (pipe_ && fgets(buffer, sizeof buffer, pipe_)) pid_ = std::atoi(buffer);
    if (pipe_ && fgets(buffer, sizeof buffer, pipe_)) port_ = std::atoi(buffer);
  }
  ~EchoService() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pipe_) pclose(pipe_);
  }
  std::string url(const std::string& path) const {
    return "http://" + env("QUARN_TESTHOST_LINK_ADDR") + ":" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A package tool that fails is an error with its words, never an empty list read as "Up to date".
TEST_F(QuickHost, UpdateListOfAFailingPackageToolIsAnError) {
  as_root("echo 'deb not-a-mirror' > /etc/apt/sources.list.d/broken.list");
  for (const char* command : {"quick_updates", "quick_install_updates"}) {
    const auto said = error(command, {{"id", "root"}, {"refresh", false}, {"securityOnly", false}});
    EXPECT_NE(said.find("Malformed entry"), std::string::npos) << command << ": " << said;
  }
  as_root("rm -f /etc/apt/sources.list.d/broken.list");
  EXPECT_EQ(ok("quick_updates", {{"id", "root"}, {"refresh", false}})["manager"], "apt");
}

TEST_F(QuickHost, MaintenanceActions) {
  // Checks of the arguments come before the server is looked up.
  EXPECT_EQ(error("quick_swap_set", {{"id", "gone"}, {"megabytes", 255}}), "Choose a size between 256 MB and 64 GB.");
  EXPECT_EQ(error("quick_set_timezone", {{"id", "gone"}, {"zone", "/etc/passwd"}}), "Invalid time zone.");
  EXPECT_EQ(error("quick_rename", {{"id", "gone"}, {"name", "web_01"}}), "Use only letters, digits, hyphens and dots.");
  EXPECT_EQ(error("quick_auto_updates", {{"id", "gone"}, {"manager", "yum"}, {"on", true}}),
            "Automatic updates are supported with apt and dnf.");
  EXPECT_EQ(error("quick_power", {{"id", "root"}, {"mode", "reboot"}, {"when", {{"kind", "at"}, {"time", "24:00"}}}}),
            "Enter the time as HH:MM.");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"quick_swappiness", {{"id", "nosudo"}, {"value", 10}}},
           {"quick_swap_remove", {{"id", "nosudo"}}},
           {"quick_set_ntp", {{"id", "nosudo"}, {"on", true}}},
           {"quick_cancel_shutdown", {{"id", "nosudo"}}},
           {"quick_install_updates", {{"id", "nosudo"}, {"securityOnly", false}}},
           {"quick_updates", {{"id", "nosudo"}, {"refresh", true}}}})
    EXPECT_EQ(error(command, args), quick::needs_root_text(store::AuthMethod::PrivateKey)) << command;

  // Updates: the index is read through the proxy, then the real simulated upgrade lists the
  // image's pending updates with their security flags.
  const auto before = ok("quick_updates", {{"id", "nosudo"}, {"refresh", false}});
  EXPECT_EQ(before["manager"], "apt");
  const auto listing = ok("quick_updates", {{"id", "sudo"}, {"refresh", true}});
  EXPECT_EQ(listing["complete"], true);
  EXPECT_FALSE(listing["checked"].is_null());
  ASSERT_GT(listing["packages"].size(), 0u) << listing;
  EXPECT_GT(listing["securityCount"].get<int>(), 0) << listing;
  for (const auto& p : listing["packages"]) {
    EXPECT_FALSE(p["new"].get<std::string>().empty()) << p;
    EXPECT_NE(p["current"].get<std::string>(), "amd64") << p;
  }
  const auto security = finished_task(ok("quick_install_updates", {{"id", "root"}, {"securityOnly", true}}));
  EXPECT_EQ(security.title, "Install security updates");
  EXPECT_EQ(security.kind, "Updates");
  EXPECT_EQ(security.status, tasks::TaskStatus::completed) << joined(security.logs);
  const auto after_security = ok("quick_updates", {{"id", "root"}, {"refresh", false}});
  EXPECT_EQ(after_security["securityCount"], 0) << after_security;
  const auto all = finished_task(ok("quick_install_updates", {{"id", "root"}, {"securityOnly", false}}));
  EXPECT_EQ(all.title, "Install all updates");
  EXPECT_EQ(all.status, tasks::TaskStatus::completed) << joined(all.logs);
  EXPECT_EQ(ok("quick_updates", {{"id", "root"}, {"refresh", false}})["packages"], json::array());

  // Automatic updates on, then off.
  const auto on = finished_task(ok("quick_auto_updates", {{"id", "sudo"}, {"manager", "apt"}, {"on", true}}));
  EXPECT_EQ(on.title, "Turn on automatic security updates");
  EXPECT_EQ(on.status, tasks::TaskStatus::completed) << joined(on.logs);
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["autoUpdates"],
            json({{"manager", "apt"}, {"installed", true}, {"enabled", true}}));
  const auto off = finished_task(ok("quick_auto_updates", {{"id", "root"}, {"manager", "apt"}, {"on", false}}));
  EXPECT_EQ(off.status, tasks::TaskStatus::completed) << joined(off.logs);
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["autoUpdates"]["enabled"], false);

  // Swap: the container refuses it, and nothing is left behind, not even an older fstab line.
  as_root("echo '/swapfile none swap sw 0 0' >> /etc/fstab");
  const auto swap = finished_task(ok("quick_swap_set", {{"id", "root"}, {"megabytes", 256}}));
  EXPECT_EQ(swap.title, "Set swap file to 256 MB");
  EXPECT_EQ(swap.kind, "Swap");
  EXPECT_EQ(swap.status, tasks::TaskStatus::failed);
  EXPECT_NE(joined(swap.logs).find("The server refused to enable the swap file: "), std::string::npos) << joined(swap.logs);
  EXPECT_NE(joined(swap.logs).find("(Containers and some virtual servers do not allow swap. Nothing was left behind.)"),
            std::string::npos);
  EXPECT_EQ(as_root("test -e /swapfile && echo FILE; grep -c swapfile /etc/fstab"), "0\n");
  const auto refused = error("quick_swappiness", {{"id", "sudo"}, {"value", 250}});
  EXPECT_NE(refused.find("swappiness"), std::string::npos) << refused;
  EXPECT_EQ(as_root("test -e /etc/sysctl.d/99-quarn-swappiness.conf && echo THERE; echo DONE"), "DONE\n");
  EXPECT_TRUE(ok("quick_swap_remove", {{"id", "root"}}).is_null());

  // Time zone, clock sync and host name.
  const auto zones = ok("quick_timezones", {{"id", "nosudo"}});
  EXPECT_NE(std::find(zones.begin(), zones.end(), json("Europe/Berlin")), zones.end());
  EXPECT_TRUE(ok("quick_set_timezone", {{"id", "sudo"}, {"zone", "Europe/Berlin"}}).is_null());
  EXPECT_NE(error("quick_set_timezone", {{"id", "root"}, {"zone", "Mars/Base"}}).find("Mars/Base"), std::string::npos);
  const auto ntp = error("quick_set_ntp", {{"id", "root"}, {"on", true}});
  EXPECT_NE(ntp.find("NTP not supported"), std::string::npos) << ntp;
  EXPECT_TRUE(ok("quick_rename", {{"id", "root"}, {"name", "db1.internal.lan"}}).is_null());
  const auto renamed = ok("quick_state", {{"id", "root"}})["state"];
  EXPECT_EQ(renamed["timezone"], "Europe/Berlin");
  EXPECT_EQ(renamed["hostname"], "db1.internal.lan");
  EXPECT_EQ(as_root("grep '^127.0.1.1' /etc/hosts"), "127.0.1.1\tdb1.internal.lan db1\n");

  // /etc/hosts that cannot be written after the name changed: the answer is the sentence that
  // says so, and sudo's warning that the new name does not resolve is not taken for the failure
  // of later commands (timedatectl's own words stay the answer).
  as_root("mount --bind /etc/hosts /etc/hosts && mount -o remount,bind,ro /etc/hosts");
  EXPECT_EQ(error("quick_rename", {{"id", "root"}, {"name", "db2.internal.lan"}}),
            "The hostname was changed, but /etc/hosts could not be updated.");
  EXPECT_EQ(as_root("hostname"), "db2.internal.lan\n");
  const auto after_rename = error("quick_set_timezone", {{"id", "sudo"}, {"zone", "Mars/Base"}});
  EXPECT_NE(after_rename.find("Mars/Base"), std::string::npos) << after_rename;
  as_root("umount /etc/hosts");
  EXPECT_TRUE(ok("quick_rename", {{"id", "root"}, {"name", "db1.internal.lan"}}).is_null());
  EXPECT_EQ(error("quick_set_timezone", {{"id", "gone"}, {"zone", "--help"}}), "Invalid time zone.");

  // A shutdown scheduled, seen in the state and cancelled.
  EXPECT_TRUE(ok("quick_power", {{"id", "root"}, {"mode", "reboot"}, {"when", {{"kind", "inMinutes"}, {"minutes", 30}}}}).is_null());
  const auto scheduled = ok("quick_state", {{"id", "root"}})["state"];
  EXPECT_EQ(scheduled["scheduledMode"], "reboot");
  ASSERT_TRUE(scheduled["scheduledAt"].is_number()) << scheduled;
  EXPECT_NEAR(scheduled["scheduledAt"].get<double>(),
              static_cast<double>(std::time(nullptr) + 30 * 60), 120);
  EXPECT_TRUE(ok("quick_cancel_shutdown", {{"id", "root"}}).is_null());
  EXPECT_TRUE(ok("quick_state", {{"id", "root"}})["state"]["scheduledAt"].is_null());

  // The public address from the stand-in; null for a web page, a host name, and without curl.
  EchoService echo;
  ASSERT_GT(echo.port(), 0);
  auto public_ip = [&](const std::string& path) {
    setenv("QUARN_PUBLIC_IP_URL", echo.url(path).c_str(), 1);
    return ok("quick_public_ip", {{"id", "nosudo"}});
  };
  EXPECT_EQ(public_ip("/ip"), env("QUARN_TESTHOST_SSH_HOST"));
  EXPECT_TRUE(public_ip("/html").is_null());
  EXPECT_TRUE(public_ip("/name").is_null());
  EXPECT_TRUE(public_ip("/missing").is_null());
  as_root("mv /usr/bin/curl /usr/bin/curl.off");
  EXPECT_TRUE(public_ip("/ip").is_null());
  unsetenv("QUARN_PUBLIC_IP_URL");
  EXPECT_EQ(error("quick_public_ip", {{"id", "gone"}}), "This server is no longer in the library.");
}

TEST_F(QuickHost, RebootAndWait) {
  // The guest reboots (the test host boots it again) and the wait sees the new system.
  const auto previous = ok("quick_state", {{"id", "root"}})["state"]["bootTime"].get<std::int64_t>();
  ASSERT_EQ(as_root("echo before > /run/quarn-boot-mark; echo OK"), "OK\n");
  EXPECT_TRUE(ok("quick_power", {{"id", "root"}, {"mode", "reboot"}, {"when", {{"kind", "now"}}}}).is_null());
  EXPECT_EQ(ok("quick_wait_reboot", {{"id", "root"}, {"previousBoot", previous}}), true);
  // /run is empty after a boot: this is the new system.
  EXPECT_EQ(as_root("cat /run/quarn-boot-mark 2>/dev/null; echo END"), "END\n");

  // Without a boot time from before (the page had no state yet) the first try that reads one
  // answers: a server that is up counts as back.
  EXPECT_EQ(ok("quick_wait_reboot", {{"id", "root"}, {"previousBoot", 0}}), true);
}

TEST_F(QuickHost, Fail2ban) {
  // Refusals: no root, or a ban outside the checks; nothing runs.
  for (const char* command : {"quick_bans", "quick_fail2ban_start", "quick_fail2ban_install"})
    EXPECT_EQ(error(command, {{"id", "nosudo"}}), quick::needs_root_text(store::AuthMethod::PrivateKey)) << command;
  EXPECT_EQ(error("quick_unban", {{"id", "root"}, {"jail", "sshd"}, {"ip", "10.0.0.0/8"}}), "Invalid ban.");
  EXPECT_EQ(error("quick_unban", {{"id", "root"}, {"jail", "ss hd"}, {"ip", "10.0.0.1"}}), "Invalid ban.");

  // A journal-only server without fail2ban: the install through the saved sudo password writes
  // the managed jail with the journal backend and the link address on the ignore list.
  as_root("export DEBIAN_FRONTEND=noninteractive; apt-get purge -y -qq fail2ban >/dev/null 2>&1; rm -rf /etc/fail2ban; "
          "systemctl stop syslog.socket rsyslog.service 2>/dev/null; systemctl mask rsyslog.service >/dev/null 2>&1; "
          "rm -f /var/log/auth.log /var/log/secure");
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["fail2ban"]["installed"], false);
  const auto install = finished_task(ok("quick_fail2ban_install", {{"id", "sudo"}}));
  EXPECT_EQ(install.title, "Install fail2ban");
  EXPECT_EQ(install.kind, "Security");
  EXPECT_EQ(install.status, tasks::TaskStatus::completed) << joined(install.logs);
  EXPECT_NE(joined(install.logs).find("Status for the jail: sshd"), std::string::npos) << joined(install.logs);
  const std::string jail = "# Managed by Quarn\n[sshd]\nenabled = true\nport = 22\nbantime = 1h\nfindtime = 10m\n"
                           "maxretry = 5\nbackend = systemd\nignoreip = 127.0.0.1/8 ::1 " +
                           env("QUARN_TESTHOST_LINK_ADDR") + "\n";
  EXPECT_EQ(as_root("cat /etc/fail2ban/jail.d/quarn.local"), jail);
  EXPECT_EQ(as_root("ls /etc/fail2ban/jail.d/quarn-sshd.local 2>/dev/null; fail2ban-client -t >/dev/null 2>&1 && echo TESTED"),
            "TESTED\n");
  EXPECT_EQ(as_root("fail2ban-client get sshd ignoreip | grep -c " + env("QUARN_TESTHOST_LINK_ADDR")), "1\n");
  const auto active = ok("quick_state", {{"id", "root"}})["state"]["fail2ban"];
  EXPECT_EQ(active["installed"], true);
  EXPECT_EQ(active["active"], true);

  // A file that is there keeps the Firewall page's settings and the user's own addresses; the
  // address the user connects from joins its ignore list, and fail2ban runs with it.
  as_root("sed -i -e 's/^maxretry = 5$/maxretry = 9/' -e 's/^ignoreip = .*/ignoreip = 192.0.2.55/' "
          "/etc/fail2ban/jail.d/quarn.local");
  auto own = as_root("cat /etc/fail2ban/jail.d/quarn.local");
  ASSERT_NE(own.find("ignoreip = 192.0.2.55\n"), std::string::npos) << own;
  const auto joined_list = finished_task(ok("quick_fail2ban_install", {{"id", "root"}}));
  EXPECT_EQ(joined_list.status, tasks::TaskStatus::completed) << joined(joined_list.logs);
  own.replace(own.find("ignoreip = 192.0.2.55\n"), 22,
              "ignoreip = 192.0.2.55 " + env("QUARN_TESTHOST_LINK_ADDR") + "\n");
  EXPECT_EQ(as_root("cat /etc/fail2ban/jail.d/quarn.local"), own);
  EXPECT_EQ(as_root("fail2ban-client get sshd ignoreip | grep -cE '192\\.0\\.2\\.55|" + env("QUARN_TESTHOST_LINK_ADDR") + "'"),
            "2\n");

  // Once the address is on the list, the file stays as it is.
  const auto edited = as_root("cat /etc/fail2ban/jail.d/quarn.local; stat -c %Y /etc/fail2ban/jail.d/quarn.local");
  const auto again = finished_task(ok("quick_fail2ban_install", {{"id", "root"}}));
  EXPECT_EQ(again.status, tasks::TaskStatus::completed) << joined(again.logs);
  EXPECT_EQ(as_root("cat /etc/fail2ban/jail.d/quarn.local; stat -c %Y /etc/fail2ban/jail.d/quarn.local"), edited);
  EXPECT_EQ(as_root("fail2ban-client get sshd maxretry"), "9\n");

  // A jail file that is a link stays one when the install writes it again.
  as_root("mv /etc/fail2ban/jail.d/quarn.local /etc/fail2ban/quarn-jail.kept && "
          "ln -s /etc/fail2ban/quarn-jail.kept /etc/fail2ban/jail.d/quarn.local && "
          "sed -i 's/^ignoreip = .*/ignoreip = 192.0.2.55/' /etc/fail2ban/quarn-jail.kept");
  const auto linked = finished_task(ok("quick_fail2ban_install", {{"id", "root"}}));
  EXPECT_EQ(linked.status, tasks::TaskStatus::completed) << joined(linked.logs);
  EXPECT_EQ(as_root("readlink /etc/fail2ban/jail.d/quarn.local; grep -c '^ignoreip = 192.0.2.55 " +
                    env("QUARN_TESTHOST_LINK_ADDR") + "$' /etc/fail2ban/quarn-jail.kept"),
            "/etc/fail2ban/quarn-jail.kept\n1\n");

  // Stopped: the ban list gives fail2ban's own words; start brings it back.
  as_root("systemctl stop fail2ban");
  EXPECT_NE(error("quick_bans", {{"id", "root"}}).find("fail2ban"), std::string::npos);
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["fail2ban"]["active"], false);
  EXPECT_TRUE(ok("quick_fail2ban_start", {{"id", "sudo"}}).is_null());
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["fail2ban"]["active"], true);

  // A real ban, listed and lifted.
  ASSERT_EQ(as_root("for i in $(seq 1 100); do fail2ban-client ping >/dev/null 2>&1 && break; sleep 0.2; done; "
                    "fail2ban-client set sshd banip 203.0.113.9 2001:db8::9"),
            "2\n");
  EXPECT_EQ(ok("quick_bans", {{"id", "nopw"}}),
            json::parse(R"([{"jail":"sshd","ip":"203.0.113.9"},{"jail":"sshd","ip":"2001:db8::9"}])"));
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["fail2ban"]["banned"], 2);
  EXPECT_TRUE(ok("quick_unban", {{"id", "root"}, {"jail", "sshd"}, {"ip", "2001:db8::9"}}).is_null());
  EXPECT_EQ(ok("quick_bans", {{"id", "root"}}), json::parse(R"([{"jail":"sshd","ip":"203.0.113.9"}])"));
  // Without root the command's own failure is the answer.
  EXPECT_FALSE(error("quick_unban", {{"id", "nosudo"}, {"jail", "sshd"}, {"ip", "203.0.113.9"}}).empty());
}

json flow_steps(test::RecordingFrontEnd& front_end, const std::string& op) {
  json last;
  for (const auto& e : front_end.events_named("quick-steps"))
    if (e.payload["op"] == op) last = e.payload["steps"];
  return last;
}

std::vector<std::string> step_states(const json& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s["state"]);
  return out;
}

TEST_F(QuickHost, SshLoginRules) {
  // Connection tracking from the start, so that the sessions opened below stay established when
  // new logins are dropped later.
  as_root("iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT");
  // Refusals before anything is written, and no sudo.
  const auto before = as_root("sshd -T | grep -E '^(passwordauthentication|permitrootlogin) '");
  auto refused = ok("quick_ssh_login", {{"id", "root"}, {"passwordLogin", true}, {"rootLogin", "no"}});
  EXPECT_EQ(refused["summary"], "Step 1 failed. Nothing was changed.");
  refused = ok("quick_ssh_login", {{"id", "pw"}, {"passwordLogin", false}, {"rootLogin", "no"}});
  EXPECT_EQ(refused["ok"], false);
  refused = ok("quick_ssh_login", {{"id", "nosudo"}, {"passwordLogin", false}, {"rootLogin", "no"}});
  EXPECT_EQ(flow_steps(harness->front_end, "sshLogin")[0]["detail"], quick::needs_root_text(store::AuthMethod::PrivateKey));
  EXPECT_EQ(as_root("sshd -T | grep -E '^(passwordauthentication|permitrootlogin) '"), before);
  EXPECT_EQ(as_root("ls /etc/ssh/quarn-sshd-backup.tar /etc/ssh/sshd_config.d/00-quarn.conf 2>/dev/null; echo END"), "END\n");

  // New logins dropped while the pooled sessions live: the proof fails and the rules go back,
  // but with logins still dropped the login after the restore fails too, so the flow says the
  // files are back without calling the change undone. The rule is taken out again over root's
  // pooled session (plain ssh is a new login too).
  ok("quick_state", {{"id", "nopw"}});
  ok("quick_state", {{"id", "root"}});
  auto pooled_root = [&](const std::string& command) {
    store::Server root;
    for (const auto& s : harness->services.app_state->servers())
      if (s.id == "root") root = s;
    return runtime::block_on(ssh::session_manager_run(*harness->services.app_state->sessions, root,
                                                      command, std::nullopt, std::chrono::seconds(30), false))
        .stdout_text;
  };
  as_root("iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP");
  auto dropped = ok("quick_ssh_login", {{"id", "nopw"}, {"passwordLogin", true}, {"rootLogin", "no"}});
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_TRUE(dropped["summary"].get<std::string>().starts_with("Step 4 failed: a new login was refused. The previous configuration is back (sshd -T shows the settings from before), but a new login still fails ("))
      << dropped;
  EXPECT_EQ(step_states(flow_steps(harness->front_end, "sshLogin")),
            (std::vector<std::string>{"done", "done", "done", "failed", "pending"}));
  EXPECT_EQ(pooled_root("iptables -D INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j DROP; "
                        "iptables -D INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT; "
                        "sshd -T | grep -E '^(passwordauthentication|permitrootlogin) '"), before);

  // Key-only with root by key only, through sudo without a password, then through the saved sudo
  // password: the drop-in as written, sshd agreeing, password logins refused, nothing left over
  // but the backup.
  for (const char* id : {"nopw", "sudo"}) {
    SCOPED_TRACE(id);
    const auto reply = ok("quick_ssh_login", {{"id", id}, {"passwordLogin", false}, {"rootLogin", "prohibit-password"}});
    EXPECT_EQ(reply, json({{"ok", true}, {"summary", "The new login rules are active."}, {"newPort", nullptr}}));
    const auto steps = flow_steps(harness->front_end, "sshLogin");
    EXPECT_EQ(step_states(steps), (std::vector<std::string>{"done", "done", "done", "done", "done"}));
    EXPECT_TRUE(steps[0]["detail"].get<std::string>().starts_with("A key-only test login works")) << steps[0];
    EXPECT_EQ(as_root("cat /etc/ssh/sshd_config.d/00-quarn.conf; stat -c %a /etc/ssh/sshd_config.d/00-quarn.conf"),
              "# Managed by Quarn. Read before the other files, so these values win.\n"
              "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n644\n");
    EXPECT_EQ(as_root("sshd -T | grep -E '^(passwordauthentication|permitrootlogin|kbdinteractiveauthentication) ' | sort"),
              "kbdinteractiveauthentication no\npasswordauthentication no\npermitrootlogin without-password\n");
    EXPECT_EQ(as_root("systemctl list-timers --all --no-legend | grep -c quarn-ssh-rollback; "
                      "ls /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify /run/quarn-ssh-rollback.pid 2>/dev/null; "
                      "stat -c %a /etc/ssh/quarn-sshd-backup.tar"),
              "0\n600\n");
  }
  runtime::block_on(ssh::session_manager_drop(*harness->services.app_state->sessions, "pw"));
  const auto password_login = error("quick_state", {{"id", "pw"}});
  EXPECT_FALSE(password_login.empty());
}

TEST_F(QuickHost, SshPortMoves) {
  auto port_of = [&](const std::string& id) {
    for (const auto& s : harness->services.app_state->servers())
      if (s.id == id) return static_cast<int>(s.port);
    return 0;
  };
  auto listening = [&] { return as_root("ss -H -tln | awk '{print $4}' | grep -oE '[0-9]+$' | sort -n | uniq | grep -xE '22|2222|2223' | xargs"); };
  // A port in use; a second change while one runs.
  EXPECT_EQ(ok("quick_ssh_port", {{"id", "root"}, {"port", 80}})["summary"], "Step 1 failed. Nothing was changed.");
  EXPECT_TRUE(flow_steps(harness->front_end, "sshPort")[0]["detail"].get<std::string>().starts_with("Port 80 is already in use:"));
  as_root("iptables -I INPUT -p tcp --dport 2222 -j DROP");
  const auto first = ++next_id;
  ASSERT_TRUE(harness->dispatch(first, "quick_ssh_port", {{"id", "root"}, {"port", 2222}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (flow_steps(harness->front_end, "sshPort").is_null() ||
         flow_steps(harness->front_end, "sshPort")[0]["title"] != "Check that port 2222 is free") {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(error("quick_ssh_login", {{"id", "nopw"}, {"passwordLogin", true}, {"rootLogin", "yes"}}),
            "Another SSH change is still running.");
  // The DROP on 2222: the proof fails and the undo leaves sshd on 22 only, without a 2222 rule.
  const auto dropped = harness->front_end.wait_reply(first, std::chrono::seconds(180));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->value["ok"], false);
  EXPECT_TRUE(dropped->value["summary"].get<std::string>().starts_with("Step 5 failed, so the old port was kept.")) << dropped->value;
  as_root("iptables -D INPUT -p tcp --dport 2222 -j DROP");
  EXPECT_EQ(listening(), "22\n");
  EXPECT_EQ(port_of("root"), 22);

  // An impostor: 2223 forwarded to a second sshd with a key of its own.
  as_root("ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/impostor_key && "
          "/usr/sbin/sshd -p 2299 -h /etc/ssh/impostor_key -o PidFile=/run/impostor.pid && "
          "iptables -t nat -I PREROUTING -p tcp --dport 2223 -j REDIRECT --to-ports 2299");
  const auto impostor = ok("quick_ssh_port", {{"id", "root"}, {"port", 2223}});
  EXPECT_EQ(impostor["ok"], false);
  EXPECT_NE(flow_steps(harness->front_end, "sshPort")[4]["detail"].get<std::string>().find(
                "The server's identity (host key) has changed since you last connected."),
            std::string::npos)
      << flow_steps(harness->front_end, "sshPort")[4];
  std::stringstream trust;
  trust << std::ifstream(ssh::known_hosts_file()).rdbuf();
  EXPECT_EQ(trust.str().find(":2223]"), std::string::npos) << trust.str();
  as_root("iptables -t nat -D PREROUTING -p tcp --dport 2223 -j REDIRECT --to-ports 2299; kill $(cat /run/impostor.pid)");

  // With ufw active: socket activation (Debian's ssh.socket) moves 22 -> 2222, then the sshd
  // service moves 2222 -> 2223. Each time the saved record and the trust file hold the new port,
  // the next command connects there and the firewall admits only the new port.
  as_root("ufw allow 22/tcp >/dev/null && ufw --force enable >/dev/null && "
          "systemctl disable --now ssh.service >/dev/null 2>&1; systemctl enable --now ssh.socket >/dev/null 2>&1");
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["sshSocketActivated"], true);
  for (const int to : {2222, 2223}) {
    SCOPED_TRACE(to);
    const auto moved = ok("quick_ssh_port", {{"id", "root"}, {"port", to}});
    EXPECT_EQ(moved["ok"], true) << moved << flow_steps(harness->front_end, "sshPort");
    EXPECT_EQ(moved["newPort"], to);
    EXPECT_EQ(step_states(flow_steps(harness->front_end, "sshPort")), std::vector<std::string>(9, "done"));
    EXPECT_EQ(port_of("root"), to);
    std::stringstream saved;
    saved << std::ifstream(dir.path() + "/servers.json").rdbuf();
    EXPECT_NE(saved.str().find("\"port\": " + std::to_string(to)), std::string::npos) << saved.str();
    std::stringstream trusted;
    trusted << std::ifstream(ssh::known_hosts_file()).rdbuf();
    EXPECT_NE(trusted.str().find("]:" + std::to_string(to) + " "), std::string::npos) << trusted.str();
    EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["sshd"]["ports"], json::array({to}));
    root_port = to;
    EXPECT_EQ(as_root("ufw status | grep -E '^(22|2222|2223)/tcp' | awk '{print $1}' | sort -u"),
              std::to_string(to) + "/tcp\n");
    if (to == 2222)
      as_root("systemctl disable --now ssh.socket >/dev/null 2>&1; systemctl enable --now ssh.service >/dev/null 2>&1");
  }
  EXPECT_EQ(ok("quick_state", {{"id", "root"}})["state"]["sshSocketActivated"], false);
}

}  // namespace
}  // namespace quarn::quick_host