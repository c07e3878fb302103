// Logins of every shell that real servers give their users, on the isolated test host: the
// program's scripts (nested quotes, backslashes, line breaks, `!`, `$`, `%`, a large script, with
// and without data on standard input, as the login and through sudo) print the same bytes under
// bash, dash, BusyBox sh, zsh, fish and tcsh, a file saved from the editor reads back whole; a login
// whose .bashrc prints a banner and a key with a fixed command are named at connect, and no page
// answers saved for them; a .profile that runs `exec bash` and a read-only home change nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/app/testhost_session.hpp"
#include "tests/support/login_shell_scripts.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

struct Login {
  std::string user;
  std::string shell;
  std::string setup;  // run as root after the user is made, with $U and $H set
};

constexpr const char* kBanner = "Welcome to the test box";

TEST(LoginShellsHost, EveryShellRunsTheScriptsAndSaves) {
  test::reset_testhost_unless_fresh();
  const std::vector<Login> usable = {
      {"qs-bash", "/bin/bash", ""},
      {"qs-dash", "/bin/dash", ""},
      {"qs-busybox", "/opt/qs/sh", ""},
      {"qs-zsh", "/usr/bin/zsh", ""},
      {"qs-fish", "/usr/bin/fish", ""},
      {"qs-tcsh", "/usr/bin/tcsh", ""},
      {"qs-profile", "/bin/dash", "printf 'exec bash\\n' > \"$H/.profile\""},
      {"qs-rohome", "/bin/bash", "chown root:root \"$H\" && chmod 555 \"$H\""},
  };
  const std::vector<Login> refused = {
      {"qs-banner", "/bin/bash",
       std::string("{ printf 'echo \"%s\"\\n' '") + kBanner + "'; cat /etc/skel/.bashrc; } > \"$H/.bashrc\""},
      {"qs-forced", "/bin/bash",
       "sed -i 's/^/command=\"echo This key may only run backups\" /' \"$H/.ssh/authorized_keys\""},
  };
  std::string setup = "mkdir -p /opt/qs && ln -sf /bin/busybox /opt/qs/sh && : > /etc/sudoers.d/qs && ";
  for (const auto& group : {usable, refused})
    for (const auto& l : group)
      setup += "useradd -m -s " + l.shell + " " + l.user + " && U=" + l.user + " H=/home/" + l.user +
               " && install -d -m 700 -o $U -g $U $H/.ssh && install -m 600 -o $U -g $U /root/.ssh/authorized_keys "
               "$H/.ssh/ && printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\\n' $U >> /etc/sudoers.d/qs" +
               (l.setup.empty() ? "" : " && " + l.setup) + " && ";
  ASSERT_EQ(trimmed(host_run(setup + "chmod 440 /etc/sudoers.d/qs && visudo -c -q && echo made")), "made");

  std::vector<store::Server> servers;
  for (const auto& group : {usable, refused})
    for (const auto& l : group) servers.push_back(test::testhost_server(l.user, l.user));
  test::HostHarness h(servers);
  ssh::SessionManager& pool = *h.harness.services.app_state->sessions;

  for (const auto& l : usable) {
    SCOPED_TRACE(l.user + " (" + l.shell + ")");
    auto connected = h.ok("server_connect", {{"id", l.user}});
    EXPECT_EQ(connected["osName"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(connected["sudoMode"], "passwordless");
    auto session = runtime::block_on(ssh::session_manager_get_or_connect(pool, test::testhost_server(l.user, l.user)));
    ASSERT_TRUE(session);
    for (const bool privileged : {false, true})
      for (const auto& s : test::login_shell_scripts()) {
        SCOPED_TRACE(std::string(s.what) + (privileged ? " through sudo" : ""));
        auto run = runtime::block_on(ssh::ssh_exec_collect(**session, s.script, std::nullopt, std::chrono::seconds(60),
                                                           privileged));
        EXPECT_EQ(run.stdout_text, s.printed);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        // With data on standard input the script rides in the command line: the large one does
        // not fit there and is refused whole.
        auto with_data = runtime::block_on(ssh::ssh_exec_collect(**session, s.script + "\ncat", std::string("data\n"),
                                                                 std::chrono::seconds(60), privileged));
        if (s.script.size() > 90'000) {
          EXPECT_EQ(with_data.exit_code, -1);
        } else {
          EXPECT_EQ(with_data.stdout_text, s.printed + "data\n");
        }
      }
    // The editor's save, then its read, as the login and through sudo.
    for (const bool sudo : {false, true}) {
      const std::string path = sudo ? "/root/" + l.user + ".txt" : "/tmp/" + l.user + "-notes.txt";
      host_run("printf 'old\\n' > " + path + (sudo ? "" : " && chown " + l.user + " " + path));
      auto read = h.ok("file_read", {{"id", l.user}, {"path", path}, {"sudo", sudo}});
      const std::string text = "it's \\ new $HOME\n!\n";
      auto saved = h.ok("file_write", {{"id", l.user}, {"path", path}, {"text", text}, {"mtime", read["mtime"]}, {"sudo", sudo}});
      auto again = h.ok("file_read", {{"id", l.user}, {"path", path}, {"sudo", sudo}});
      EXPECT_EQ(again["text"], text);
      EXPECT_EQ(saved, again["mtime"]);
      EXPECT_EQ(host_run("cat " + path), text);
    }
  }

  const std::map<std::string, std::string> sentences = {
      {"qs-banner", std::string("This login prints text for every command (\"") + kBanner +
                        "\"): listings and SFTP need a login whose start files print nothing when no terminal is open."},
      {"qs-forced", "This key runs a fixed command on the server (\"This key may only run backups\"); Quarn needs a "
                    "login that runs the commands it sends."},
  };
  for (const auto& l : refused) {
    SCOPED_TRACE(l.user);
    const std::string& sentence = sentences.at(l.user);
    auto connected = h.call("server_connect", {{"id", l.user}});
    EXPECT_FALSE(connected.ok);
    EXPECT_EQ(connected.value["message"], sentence) << connected.value;
    // Nothing it printed became the server's facts, and no page answers saved.
    for (const auto& server : h.ok("servers_list", json::object()))
      if (server["id"] == l.user) {
        EXPECT_EQ(server.value("osName", ""), "");
      }
    const std::string path = "/tmp/" + l.user + "-notes.txt";
    host_run("printf 'old\\n' > " + path + " && chown " + l.user + " " + path);
    auto saved = h.call("file_write", {{"id", l.user}, {"path", path}, {"text", "new\n"}, {"mtime", "0"}, {"sudo", false}});
    EXPECT_FALSE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, json(sentence));
    EXPECT_EQ(host_run("cat " + path), "old\n");
    auto listed = h.call("files_list", {{"id", l.user}, {"path", "/tmp"}, {"sudo", false}});
    EXPECT_EQ(listed.value, json(sentence));
    // An upload goes through SFTP, whose stream the printed text would break.
    const std::string local = h.dir.path() + "/upload.txt";
    std::ofstream(local) << "up\n";
    auto uploaded = h.call("files_upload", {{"id", l.user}, {"transferId", "up-" + l.user}, {"localPaths", {local}},
                                            {"remoteDir", "/tmp"}, {"sudo", false}, {"onEvent", {{"$channel", 7}}}});
    EXPECT_FALSE(uploaded.ok);
    EXPECT_NE(uploaded.value.dump().find(json(sentence).dump().substr(1, 40)), std::string::npos) << uploaded.value;
    EXPECT_EQ(trimmed(host_run("ls /tmp/upload.txt 2>&1 || true")), "ls: cannot access '/tmp/upload.txt': No such file or directory");
  }
}

}  // namespace
}  // namespace quarn
