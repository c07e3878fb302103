// The cron commands on the isolated test host (Debian 12 with cron, anacron, rsyslog and
// systemd), checked against what the host's own tools report afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/modules/cron/scripts.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

// A namespace of this file's own: its helpers share names with other host tests' helpers.
namespace quarn::cron_host {
namespace {

using nlohmann::json;

std::string host_env(const char* name) { return test::require_env(name); }

// Standard base64 with "=" padding. Three bytes are packed into 24 bits and read back as four
// 6-bit indexes into the alphabet. The casts to unsigned char matter: a byte above 127 in a signed
// char would otherwise extend its sign into the other bytes.
std::string base64(std::string_view text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because the size is unsigned and would wrap for
  // texts shorter than two bytes. The loop leaves zero, one or two bytes for the branches below.
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16 |
                 static_cast<unsigned char>(text[i + 1]) << 8 | static_cast<unsigned char>(text[i + 2]);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
  }
  // A lone byte fills two characters and is padded with two "=": "h" is 0x680000, whose indexes 26
  // and 0 give "aA==". Two bytes fill three: "hi" is 0x686900, with indexes 26, 6 and 36, giving
  // "aGk=".
  if (text.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
  } else if (text.size() - i == 2) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Describes one login on the test host. The id given here is what the commands take as their "id"
// argument; host, port and key come from the environment, so the logins differ only in id, name
// and user.
store::Server host_server(const std::string& id, const std::string& user) {
  store::Server server;
  server.id = id;
  server.name = id;
  server.host = host_env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(host_env("QUARN_TESTHOST_SSH_PORT")));
  server.username = user;
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = host_env("QUARN_TESTHOST_KEY");
  return server;
}

// Runs a script on the host over plain ssh with `input` on its standard input; gives its output,
// or with `with_status` its output and error output followed by a line "rc=" and its status.
std::string on_host(const std::string& script, const std::string& user = "root",
                    const std::string& input = "", bool with_status = false) {
  // The folder must live until ssh has finished, since the command below reads its input from
  // there. Passing the input as a file also keeps its bytes out of any shell quoting.
  test::TempDir dir;
  const std::string input_file = dir.path() + "/input";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete before ssh opens it.
  std::ofstream(input_file, std::ios::binary) << input;
  // Base64 text has no quotes, blanks or dollar signs, so the script passes two shells unchanged.
  // It is decoded into a file and not piped into sh, because standard input has to stay free for
  // `input`. The status is stored in rc before rm runs, which would otherwise replace $?.
  const std::string remote = "echo " + base64(script) + " | base64 -d > /tmp/quarn-test-$$.sh; sh /tmp/quarn-test-$$.sh" +
                             std::string(with_status ? " 2>&1" : "") +
                             "; rc=$?; rm -f /tmp/quarn-test-$$.sh" +
                             std::string(with_status ? "; echo rc=$rc" : "");
  // The single quotes keep $$, $? and $rc from the local shell, so they are expanded on the host,
  // where $$ gives each run a script file of its own. None of the quoted values may hold a single
  // quote. BatchMode makes ssh fail where it would otherwise wait for a password.
  const std::string command = "ssh -q -i '" + host_env("QUARN_TESTHOST_KEY") +
                              "' -o BatchMode=yes -o UserKnownHostsFile='" +
                              host_env("QUARN_TESTHOST_KNOWN_HOSTS") + "' " + user + "@" +
                              host_env("QUARN_TESTHOST_SSH_HOST") + " '" + remote + "' < '" +
                              input_file + "'";
  std::string out;
  // The status from pclose is not passed on, so callers judge a run by its text alone. A script
  // that fails still gives what it had printed; use `with_status` where the exit status matters.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Runs one of the scripts in tools/testhost with the test environment's folder as its first
// argument. `argument` goes to the shell unquoted. A failing ASSERT leaves only this function, and
// the calling test goes on.
void host_tool(const char* tool, const char* argument) {
  const std::string command = std::string(host_env("QUARN_SOURCE_DIR")) + "/tools/testhost/" +
                              tool + " '" + host_env("QUARN_TEST_ENV_DIR") + "' " + argument;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Sends commands through the dispatcher to the same host under three logins: root, one that
// reaches root through sudo ("nopw") and one without sudo rights ("nosudo"). The tests pick a
// login by its id and use "gone", which is no server here, to show that bad input is refused
// without one.
class CronHost {
 public:
  CronHost()
      : harness(dir.path(), {},
                {host_server("root", "root"), host_server("nopw", "quarn-nopw"),
                 host_server("nosudo", "quarn-nosudo")}) {
    // Replaces the harness's session pool with one over a fresh in-memory secret store. No sudo
    // password is saved there, which is why "nosudo" gets the refusal sentences expected below.
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 20);
  }

  // The command's reply: ok and value, waiting up to `limit`.
  test::RecordingFrontEnd::Reply call(const std::string& command, json args,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Each call takes a new number, starting at 1, and waits for the reply that carries it, so
    // messages of other commands cannot be mistaken for its answer.
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, command, std::move(args))) << command;
    auto reply = harness.front_end.wait_reply(id, limit);
    EXPECT_TRUE(reply) << command << " did not answer";
    // A missing reply has already been recorded as a failure above. It is turned into a failed
    // reply so that ok() and error() need no case of their own for it.
    if (!reply) return {id, false, json("no answer"), ""};
    return *reply;
  }
  // A failed command is recorded but does not end the test: its error value is returned like any
  // other. If that value is a string, looking up a key in it afterwards throws.
  json ok(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.value;
  }
  // The reverse of ok(): success is the failure here. An error that is a JSON string is returned
  // without its quotes, so tests can compare plain sentences; any other value is returned as its
  // JSON text.
  std::string error(const std::string& command, json args) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.value;
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

  // Waits for a task to end and gives it.
  tasks::Task finished_task(const std::string& id, std::chrono::seconds limit) {
    // Uses the steady clock, so a change of the system time cannot shorten or stretch the limit.
    // The list is read again every 200 ms, and a task not listed yet counts as one that has not
    // ended.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& task : tasks::list_tasks(*harness.services.tasks))
        if (task.id == id && task.status != tasks::TaskStatus::running) return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // At the limit the test is marked failed and gets a default task, so the checks that follow on
    // its title or logs may fail as well.
    ADD_FAILURE() << "task " << id << " still running";
    return {};
  }

  // `dir` must stay declared before `harness`: members are built in this order and the harness is
  // given the folder's path. They are destroyed in reverse, so the harness goes before its folder
  // does.
  test::TempDir dir;
  test::Harness harness;
  std::uint64_t next_id = 0;
};

// Puts a line break after every line, the last included, so expected texts end in "\n" and no
// lines at all give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The three kinds of target a cron command accepts: the login's own crontab, which needs no value,
// the crontab of a named user, and a system crontab file given by its path.
const json mine = {{"kind", "mine"}};
json user_target(const std::string& name) { return {{"kind", "user"}, {"value", name}}; }
json file_target(const std::string& path) { return {{"kind", "file"}, {"value", path}}; }

// Runs the nine edits on one target, each checked against the host's own view of the crontab.
void nine_edits(CronHost& host, const std::string& server, const json& target,
                const std::string& show, bool system, const std::string& show_user = "root") {
  // `text` is the crontab as last seen. Every edit sends it as "expected", and an edit based on an
  // older text is refused, so it has to follow each change.
  auto read = host.ok("cron_read", {{"id", server}, {"target", target}});
  std::string text = read["text"];
  // Applies one edit, takes over the text the command returns and compares it with what `show`
  // prints on the host. That catches a reply which describes a crontab other than the one
  // installed. `show_user` matters for "crontab -l", which prints the crontab of whoever runs it.
  auto edit = [&](json op) {
    auto listing = host.ok("cron_edit",
                           {{"id", server}, {"target", target}, {"expected", text}, {"edit", op}});
    text = listing["text"];
    EXPECT_EQ(on_host(show, show_user), text) << op;
    return listing;
  };
  // Only system crontabs have a user column between the schedule and the command. For the other
  // targets the user is sent as null.
  const json user = system ? json("root") : json(nullptr);
  auto listing = edit({{"op", "addEnv"}, {"name", "GREETING"}, {"value", " hi there"}});
  listing = edit({{"op", "add"}, {"expression", "@DAILY"}, {"command", "echo one"},
                  {"user", user}, {"label", "First job"}});
  ASSERT_FALSE(listing["jobs"].empty()) << listing;
  auto job = listing["jobs"].back();
  // "@DAILY" was sent in capitals; the nickname is expected back in lower case, and the disabled
  // line checked below holds it that way too.
  EXPECT_EQ(job["expression"], "@daily");
  EXPECT_EQ(job["label"], "First job");
  // Lines are counted from 0, and this is the job's own line, not that of its label comment. The
  // number stays good through the next edits: disabling rewrites the line in place, and the copy
  // lands after it.
  const std::size_t line = job["line"];
  edit({{"op", "setEnabled"}, {"line", line}, {"enabled", false}});
  EXPECT_NE(text.find("#QUARN-DISABLED @daily"), std::string::npos) << text;
  edit({{"op", "setEnabled"}, {"line", line}, {"enabled", true}});
  edit({{"op", "duplicate"}, {"line", line}});
  EXPECT_NE(text.find("# First job (copy)"), std::string::npos) << text;
  // `line` still means the original, so the original becomes "Renamed" and the copy keeps "First
  // job (copy)". For a system crontab the expected line is "5 4 * * * root echo two", otherwise "5
  // 4 * * * echo two".
  listing = edit({{"op", "update"}, {"line", line}, {"expression", "5 4 * * *"},
                  {"command", "echo two"}, {"user", user}, {"label", "Renamed"}});
  EXPECT_NE(text.find("# Renamed\n5 4 * * * " + std::string(system ? "root " : "") + "echo two\n"),
            std::string::npos)
      << text;
  // The variable was added with a leading blank in its value, " hi there". Setting it to "plain"
  // must leave a bare GREETING=plain, with no quotes around it. at(0) throws if the listing has no
  // variable at all.
  auto env = listing["environment"].at(0);
  edit({{"op", "setEnv"}, {"line", env["line"]}, {"name", "GREETING"}, {"value", "plain"}});
  EXPECT_NE(text.find("GREETING=plain\n"), std::string::npos);
  edit({{"op", "removeEnv"}, {"line", env["line"]}});
  EXPECT_EQ(text.find("GREETING"), std::string::npos);
  // Removing the variable moved the lines below it up by one, so `line` is out of date and the
  // listing is read again.
  listing = host.ok("cron_read", {{"id", server}, {"target", target}});
  // The renamed job and its copy are the last two jobs, so the second from the end is the one to
  // delete. Counting from the end also holds when the crontab had jobs before.
  const std::size_t renamed = listing["jobs"].at(listing["jobs"].size() - 2)["line"];
  edit({{"op", "delete"}, {"line", renamed}});
  EXPECT_EQ(text.find("Renamed"), std::string::npos) << text;
  // The raw text has a "\r\n" in the middle and no line break at its end. The stored text must
  // have plain "\n" throughout and a final one, since cron wants every entry to end in a line
  // break.
  edit({{"op", "raw"}, {"text", text + "# raw end\r\n0 1 * * * " +
                                    std::string(system ? "root " : "") + "true"}});
  EXPECT_TRUE(text.ends_with("# raw end\n0 1 * * * " + std::string(system ? "root " : "") +
                             "true\n"))
      << text;
}

TEST(CronTestHost, HeaderReadEditAndOverview) {
  // Each test starts from a reset host, because the tests leave it changed: the zone is relinked,
  // journal storage is switched off and cron is purged and installed again.
  host_tool("reset", "--image");
  CronHost host;

  auto header = host.ok("cron_header", {{"id", "root"}});
  EXPECT_EQ(header["hasSystemd"], true);
  EXPECT_EQ(header["serviceUnit"], "cron");
  EXPECT_EQ(header["serviceActive"], true);
  EXPECT_EQ(header["serviceEnabled"], true);
  EXPECT_EQ(header["crontabInstalled"], true);
  EXPECT_EQ(header["me"], "root");

  // A missing crontab and a missing file read as empty and not existing.
  auto none = host.ok("cron_read", {{"id", "root"}, {"target", user_target("quarn-key")}});
  EXPECT_EQ(none["exists"], false);
  EXPECT_EQ(none["title"], "crontab of quarn-key");
  auto missing = host.ok("cron_read", {{"id", "root"}, {"target", file_target("/etc/cron.d/nope")}});
  EXPECT_EQ(missing["exists"], false);
  EXPECT_EQ(missing["target"], file_target("/etc/cron.d/nope"));

  // The same edits run over each way a crontab is reached: the login's own, another user's, a
  // system file, and the own crontab of a login that is not root. Only the system file has the
  // user column, hence the single `true`.
  nine_edits(host, "root", mine, "crontab -l", false);
  nine_edits(host, "root", user_target("quarn-key"), "crontab -l -u quarn-key", false);
  nine_edits(host, "root", file_target("/etc/cron.d/quarn_jobs"), "cat /etc/cron.d/quarn_jobs",
             true);
  nine_edits(host, "nopw", mine, "crontab -l", false, "quarn-nopw");
  // Debian's cron ignores files in /etc/cron.d that are not owned by root or that group or others
  // may write, so owner and mode decide whether the jobs run at all.
  EXPECT_EQ(on_host("stat -c %a /etc/cron.d/quarn_jobs; stat -c %U /etc/cron.d/quarn_jobs"),
            "644\nroot\n");

  // One backup per change of an existing crontab; 20 kept; private modes.
  EXPECT_EQ(on_host("stat -c %a ~/.quarn ~/.quarn/crontab-backups; "
                    "stat -c %a ~/.quarn/crontab-backups/* | sort -u"),
            "700\n700\n600\n");
  // The crontab is read before each add, because the text of the previous pass is no longer
  // current and would be refused as "expected".
  for (int i = 0; i < 21; ++i) {
    auto read = host.ok("cron_read", {{"id", "root"}, {"target", user_target("quarn-pw")}});
    host.ok("cron_edit", {{"id", "root"},
                          {"target", user_target("quarn-pw")},
                          {"expected", read["text"]},
                          {"edit", {{"op", "add"}, {"expression", "0 1 * * *"},
                                    {"command", "echo " + std::to_string(i)}}}});
  }
  EXPECT_EQ(on_host("ls ~/.quarn/crontab-backups/ | grep -c '^user-quarn-pw__'"), "20\n");

  // Changed behind the page's back: nothing written, no backup.
  const std::string before = on_host("crontab -l -u quarn-pw");
  // The extra line goes in after `before` was read, so that text is now one job short of the real
  // crontab. The backups are listed after this change and before the refused edit, so the two
  // lists can differ only through the edit.
  on_host("(crontab -l -u quarn-pw; echo '0 3 * * * other-tool') | crontab -u quarn-pw -");
  const std::string backups = on_host("ls ~/.quarn/crontab-backups | sort");
  EXPECT_EQ(host.error("cron_edit", {{"id", "root"}, {"target", user_target("quarn-pw")},
                                     {"expected", before},
                                     {"edit", {{"op", "add"}, {"expression", "0 2 * * *"},
                                               {"command", "late"}}}}),
            "This crontab was changed on the server since it was loaded. It has been reloaded and "
            "nothing was written; please make the change again.");
  EXPECT_NE(on_host("crontab -l -u quarn-pw").find("other-tool"), std::string::npos);
  EXPECT_EQ(on_host("ls ~/.quarn/crontab-backups | sort"), backups);

  // Refusals before anything runs.
  EXPECT_EQ(host.error("cron_edit", {{"id", "root"}, {"target", file_target("/etc/cron.d/a.conf")},
                                     {"expected", ""}, {"edit", {{"op", "raw"}, {"text", "x"}}}}),
            "/etc/cron.d/a.conf is not a system crontab Quarn can write. Files in /etc/cron.d may "
            "only use letters, digits, - and _ in their name, otherwise cron ignores them.");
  // The message has two parts: what was being attempted, then the general reason for this login.
  // The reads and the run refused further down follow the same pattern with another first
  // sentence.
  EXPECT_EQ(host.error("cron_edit", {{"id", "nosudo"}, {"target", user_target("root")},
                                     {"expected", ""}, {"edit", {{"op", "raw"}, {"text", "x"}}}}),
            "Changing this crontab needs root. This needs root. This login has no sudo rights, or "
            "no sudo password is saved for it.");
  EXPECT_EQ(host.error("cron_read", {{"id", "nosudo"}, {"target", user_target("root")}}),
            "Reading another user's crontab needs root. This needs root. This login has no sudo "
            "rights, or no sudo password is saved for it.");
  // Reading /etc/crontab succeeds without sudo, since the file is readable by everyone. Only other
  // users' crontabs need root to be read.
  EXPECT_EQ(host.ok("cron_read", {{"id", "nosudo"}, {"target", file_target("/etc/crontab")}})["exists"],
            true);

  // A transfer cut short: the install and the backup get fewer bytes than announced; the
  // crontab stays as it was and no backup file is left.
  const std::string kept = on_host("crontab -l -u quarn-pw");
  const std::string replacement = "0 1 * * * replaced\n";
  const cron::Target pw{cron::Target::user, "quarn-pw"};
  // The command is told to expect the 19 bytes of `replacement` but gets 5, "0 1 *". It has to
  // notice the gap before it installs anything. The merged error output and the "rc=1" line show
  // both the sentence and the failing status.
  EXPECT_EQ(on_host(cron::crontab_write_command(pw, "quarn-pw", replacement.size()), "root",
                    replacement.substr(0, 5), true),
            "The crontab text did not arrive whole; nothing was changed.\nrc=1\n");
  EXPECT_EQ(on_host("crontab -l -u quarn-pw"), kept);
  const cron::Target jobs{cron::Target::file, "/etc/cron.d/quarn_jobs"};
  const std::string file_before = on_host("cat /etc/cron.d/quarn_jobs");
  EXPECT_NE(on_host(cron::crontab_write_command(jobs, std::nullopt, replacement.size()), "root",
                    replacement.substr(0, 5), true)
                .find("rc=1"),
            std::string::npos);
  // The count looks for leftover work files named with "quarn-". The crontab itself is quarn_jobs,
  // with an underscore, and does not match, so a clean folder gives 0.
  EXPECT_EQ(on_host("cat /etc/cron.d/quarn_jobs; ls -a /etc/cron.d | grep -c quarn-"),
            file_before + "0\n");
  const std::string count_before = on_host("ls ~/.quarn/crontab-backups | wc -l");
  // 100 bytes are announced and the 5 of "short" arrive. The equal file counts before and after
  // show that no partial backup stays behind.
  EXPECT_EQ(on_host(cron::crontab_backup_script(pw, "root", 100), "root", "short", true),
            "The backup did not arrive whole; nothing was changed.\nrc=1\n");
  EXPECT_EQ(on_host("ls ~/.quarn/crontab-backups | wc -l"), count_before);

  // The whole system overview with anacron and systemd timers.
  on_host(R"(cat > /etc/systemd/system/quarn-twice.timer <<'EOT'
[Unit]
Description=Two calendar triggers
[Timer]
OnCalendar=*-*-* 06:00:00
OnCalendar=Sat *-*-* 18:30:00
EOT
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' > /etc/systemd/system/quarn-twice.service
systemctl daemon-reload; systemctl start quarn-twice.timer
printf '0 1 * * * root true\n' > /etc/cron.d/old.bak; printf '0 1 * * * root true\n' > /etc/cron.d/older~
)");
  // The two files just written, old.bak and older~, have characters in their names that cron does
  // not accept in /etc/cron.d, so the overview must leave them out. Listing them would show jobs
  // that never run.
  auto system = host.ok("cron_system", {{"id", "root"}});
  EXPECT_EQ(system["cronD"], true);
  std::vector<std::string> files;
  for (const auto& file : system["files"]) files.push_back(file["target"]["value"]);
  EXPECT_EQ(std::ranges::count(files, "/etc/cron.d/old.bak"), 0);
  EXPECT_EQ(std::ranges::count(files, "/etc/cron.d/older~"), 0);
  EXPECT_EQ(files.at(0), "/etc/crontab");
  ASSERT_EQ(system["periodic"].size(), 4u) << system["periodic"];
  // The hourly folder is run by a crontab line, so it has an expression and a next run. The daily,
  // weekly and monthly folders are left to anacron, which works with a period and a delay; they
  // get a note in words and a null next run.
  EXPECT_EQ(system["periodic"][0]["expression"], "17 * * * *");
  EXPECT_TRUE(system["periodic"][0]["next"].is_object());
  EXPECT_EQ(system["periodic"][1]["note"], "Run by anacron every day, 5 minutes after anacron starts");
  EXPECT_EQ(system["periodic"][2]["note"], "Run by anacron every 7 days, 10 minutes after anacron starts");
  EXPECT_EQ(system["periodic"][3]["note"], "Run by anacron monthly, 15 minutes after anacron starts");
  EXPECT_TRUE(system["periodic"][1]["next"].is_null());
  // Stays null if no timer matches, so the is_object() check below reports a missing timer before
  // its schedule is used. Both OnCalendar lines must be in that one schedule text.
  json twice;
  for (const auto& timer : system["timers"])
    if (timer["unit"] == "quarn-twice.timer") twice = timer;
  ASSERT_TRUE(twice.is_object()) << system["timers"];
  EXPECT_NE(twice["schedule"].get<std::string>().find("OnCalendar=*-*-* 06:00:00"), std::string::npos);
  EXPECT_NE(twice["schedule"].get<std::string>().find("OnCalendar=Sat *-*-* 18:30:00"), std::string::npos);
  // A unit name ending in "@.timer" is a template. systemd runs only instances of it, so the
  // template has no schedule to show.
  for (const auto& timer : system["timers"])
    EXPECT_FALSE(timer["unit"].get<std::string>().ends_with("@.timer"));

  auto owners = host.ok("cron_users", {{"id", "root"}});
  // root has a crontab as well, left by the edits above, yet the list read as root names quarn-pw
  // and not root.
  EXPECT_NE(std::ranges::count(owners["withCrontab"], "quarn-pw"), 0) << owners;
  EXPECT_EQ(std::ranges::count(owners["withCrontab"], "root"), 0) << owners;
  EXPECT_EQ(host.error("cron_users", {{"id", "nosudo"}}),
            "Looking at other users' crontabs needs root. This needs root. This login has no sudo "
            "rights, or no sudo password is saved for it.");
  EXPECT_EQ(host.ok("cron_user_exists", {{"id", "root"}, {"user", "quarn-key"}}), true);
  EXPECT_EQ(host.ok("cron_user_exists", {{"id", "root"}, {"user", "nobody-here"}}), false);
  // "gone" is not one of the servers, so the answer false must come from the name itself: "a b"
  // cannot be a user name, and the host is not asked.
  EXPECT_EQ(host.ok("cron_user_exists", {{"id", "gone"}, {"user", "a b"}}), false);

  // A crontab program without its set-id bit. Debian's says so through the spool folder's
  // "Permission denied", which stays a failure of the read, not an empty crontab.
  on_host("chmod g-s /usr/bin/crontab");
  EXPECT_NE(host.error("cron_read", {{"id", "nosudo"}, {"target", mine}}).find("Permission denied"),
            std::string::npos);
  // One that answers "must be suid" (as other cron families' crontab does): the login's own
  // crontab is then read and installed through root, for a login that may use sudo.
  on_host("chmod g+s /usr/bin/crontab; mv /usr/bin/crontab /usr/bin/crontab.real; "
          "printf '#!/bin/sh\\nif [ \"$(id -u)\" != 0 ]; then echo \"crontab: must be suid to work "
          "properly\" >&2; exit 1; fi\\nexec /usr/bin/crontab.real \"$@\"\\n' > /usr/bin/crontab; "
          "chmod 755 /usr/bin/crontab");
  const std::string own = on_host("crontab -l -u quarn-nopw");
  EXPECT_EQ(host.ok("cron_read", {{"id", "nopw"}, {"target", mine}})["text"], own);
  host.ok("cron_edit", {{"id", "nopw"}, {"target", mine}, {"expected", own},
                        {"edit", {{"op", "add"}, {"expression", "0 5 * * *"}, {"command", "echo via root"}}}});
  EXPECT_EQ(on_host("crontab -l -u quarn-nopw"), own + "0 5 * * * echo via root\n");
  // The crontab was installed by root but must still belong to its user in the spool folder.
  EXPECT_EQ(on_host("stat -c %U /var/spool/cron/crontabs/quarn-nopw"), "quarn-nopw\n");
  // Without sudo there is no way round the refusal, so the login gets the crontab program's own
  // words.
  EXPECT_EQ(host.error("cron_read", {{"id", "nosudo"}, {"target", mine}}),
            "crontab: must be suid to work properly");
  on_host("mv /usr/bin/crontab.real /usr/bin/crontab");

  // A cron without /etc/cron.d: the overview says so, a file there reads as missing, and a
  // write is rejected with the sentence about the folder, creating nothing.
  on_host("mv /etc/cron.d /etc/cron.d.away");
  auto bare = host.ok("cron_system", {{"id", "root"}});
  EXPECT_EQ(bare["cronD"], false);
  // With the folder gone, /etc/crontab is the only system file left to list.
  ASSERT_EQ(bare["files"].size(), 1u) << bare["files"];
  EXPECT_EQ(bare["files"][0]["target"], file_target("/etc/crontab"));
  auto absent = host.ok("cron_read", {{"id", "root"}, {"target", file_target("/etc/cron.d/quarn_jobs")}});
  EXPECT_EQ(absent["exists"], false);
  EXPECT_EQ(host.error("cron_edit", {{"id", "root"}, {"target", file_target("/etc/cron.d/quarn_jobs")},
                                     {"expected", ""},
                                     {"edit", {{"op", "add"}, {"expression", "0 1 * * *"},
                                               {"command", "true"}, {"user", "root"}}}}),
            "The server rejected the crontab, the previous one is still in place:\n/etc/cron.d does "
            "not exist: this server's cron does not read system crontab files there. Add the job to "
            "a user's crontab instead (root's for jobs that run as root).");
  // The folder must not have been created by the refused write. If it had been, the mv on the next
  // line would put the saved folder inside the new one and not back in its place.
  EXPECT_EQ(on_host("ls -d /etc/cron.d 2>&1 | grep -c 'No such file'"), "1\n");
  on_host("mv /etc/cron.d.away /etc/cron.d");

  // The page's local helpers and the preview in the server's zone after a relink.
  EXPECT_EQ(host.ok("cron_detect", {{"expression", "0 9 * * 1-5"}}),
            json::parse(R"({"kind":"weekly","days":[1,2,3,4,5],"hour":9,"minute":0})"));
  EXPECT_EQ(host.ok("cron_suspect", {{"original", "a\n"}, {"text", "a\nhello\n"}, {"target", mine}}),
            json::parse(R"([[2,"hello"]])"));
  on_host("ln -sf /usr/share/zoneinfo/Europe/Berlin /etc/localtime; systemctl restart cron");
  // The header is asked for again after the relink and must name the new zone. The preview that
  // follows has to label its times with the same zone.
  auto berlin = host.ok("cron_header", {{"id", "root"}});
  EXPECT_EQ(berlin["zone"], "Europe/Berlin");
  EXPECT_EQ(berlin["zoneLabel"], "Europe/Berlin");
  auto preview = host.ok("cron_preview", {{"id", "root"}, {"schedule", {{"kind", "daily"}, {"hour", 3}, {"minute", 0}}}});
  EXPECT_EQ(preview["expression"], "0 3 * * *");
  EXPECT_EQ(preview["summary"], "Every day at 03:00");
  EXPECT_EQ(preview["zoneLabel"], "Europe/Berlin");
  ASSERT_EQ(preview["next"].size(), 3u);
  EXPECT_TRUE(preview["next"][0]["text"].get<std::string>().ends_with(" 03:00")) << preview;
  // An empty choice of days is not a failed command: the reply is ok and carries the sentence in
  // its "error" key, which is why ok() is used here.
  auto weekly = host.ok("cron_preview", {{"id", "root"}, {"schedule", {{"kind", "weekly"}, {"days", json::array()}, {"hour", 3}, {"minute", 0}}}});
  EXPECT_EQ(weekly["error"], "Choose at least one day of the week.");
}

TEST(CronTestHost, RunNowAndTheLog) {
  host_tool("reset", "--image");
  CronHost host;
  host.ok("cron_header", {{"id", "nopw"}});

  // A job with "%" input and a SHELL of its own, run as the login.
  const std::string fixed = "SHELL=/bin/bash\n# Greeting\n* * * * * cat; echo \"$0\"%line one%line two\n";
  auto task_id = host.ok("cron_run_job", {{"id", "nopw"}, {"target", mine}, {"text", fixed}, {"line", 2}});
  auto task = host.finished_task(task_id, std::chrono::seconds(60));
  EXPECT_EQ(task.kind, "Cron");
  EXPECT_EQ(task.title, "Cron job: Greeting");
  EXPECT_EQ(joined(task.logs), "line one\nline two\n/bin/bash\n[exit status 0]\n");
  EXPECT_EQ(task.exit_code, 0);

  // Another user's job runs as that user, through root.
  const std::string theirs = "* * * * * id -un; pwd\n";
  // The working folder is checked along with the user: cron starts a job in its owner's home, so
  // pwd must give /home/quarn-key and not the home of the login or of root.
  auto other = host.finished_task(
      host.ok("cron_run_job", {{"id", "nopw"}, {"target", user_target("quarn-key")}, {"text", theirs}, {"line", 0}}),
      std::chrono::seconds(60));
  EXPECT_EQ(joined(other.logs), "quarn-key\n/home/quarn-key\n[exit status 0]\n");
  EXPECT_EQ(host.error("cron_run_job", {{"id", "nopw"}, {"target", mine}, {"text", theirs}, {"line", 5}}),
            "That job is no longer in the crontab.");
  // The user column comes from the text and is refused when it is no valid name. One that starts
  // with "-" could otherwise be read as an option by the program it is handed to.
  EXPECT_EQ(host.error("cron_run_job", {{"id", "nopw"}, {"target", file_target("/etc/cron.d/x")},
                                        {"text", "* * * * * -oProxy true\n"}, {"line", 0}}),
            "\u201c-oProxy\u201d is not a valid user name.");
  EXPECT_EQ(host.error("cron_run_job", {{"id", "nosudo"}, {"target", user_target("root")}, {"text", theirs}, {"line", 0}}),
            "Running a job as root needs root. This needs root. This login has no sudo rights, or no "
            "sudo password is saved for it.");

  // Periodic scripts: run, shown, and only inside the /etc/cron.* folders.
  on_host("printf '#!/bin/sh\\necho daily ran as $(id -un)\\n' > /etc/cron.daily/quarn-test; chmod +x /etc/cron.daily/quarn-test");
  auto script = host.finished_task(
      host.ok("cron_run_script", {{"id", "nopw"}, {"path", "/etc/cron.daily/quarn-test"}}),
      std::chrono::seconds(60));
  // The title holds only the file name, not the folder. The script prints its user when it runs,
  // and "root" shows that it ran through sudo although the login is nopw; the script's text read
  // back below still has $(id -un) in it.
  EXPECT_EQ(script.title, "Cron script: quarn-test");
  EXPECT_EQ(joined(script.logs), "daily ran as root\n[exit status 0]\n");
  EXPECT_EQ(host.ok("cron_script", {{"id", "nopw"}, {"path", "/etc/cron.daily/quarn-test"}}),
            "#!/bin/sh\necho daily ran as $(id -un)\n");
  // Three ways out of the allowed folders: climbing up with "..", an empty part in the path, and a
  // path that was never inside. The server id is unknown too, so these sentences show that the
  // path is judged first.
  for (const char* path : {"/etc/cron.daily/../../usr/bin/id", "/etc/cron.daily//x", "/usr/bin/id"}) {
    EXPECT_EQ(host.error("cron_run_script", {{"id", "gone"}, {"path", path}}),
              "Only scripts in the /etc/cron.* folders can be run here.");
    EXPECT_EQ(host.error("cron_script", {{"id", "gone"}, {"path", path}}),
              "Only scripts in the /etc/cron.* folders can be shown here.");
  }

  // The log: the journal for root, nothing for a login in neither log group.
  on_host("logger -t CRON -p cron.info '(root) CMD (quarn marker one)'");
  auto journal = host.ok("cron_log", {{"id", "root"}});
  EXPECT_EQ(journal["source"], "journal");
  // The marker is searched for in all entries, because the host's own cron may have logged other
  // starts in the meantime.
  bool seen = false;
  for (const auto& entry : journal["entries"])
    seen = seen || entry["command"] == "quarn marker one";
  EXPECT_TRUE(seen) << journal;
  auto none = host.ok("cron_log", {{"id", "nosudo"}});
  EXPECT_EQ(none["source"], "none");

  // A live follow of the journal delivers a new start within seconds and stops cleanly.
  const json channel = {{"$channel", 7}};
  auto stream = host.ok("cron_log_follow", {{"id", "root"}, {"source", "journal"}, {"onEvent", channel}});
  // Waits up to 20 seconds for a message on channel 7 that `found` accepts. Messages are not taken
  // out, so every pass looks through all of them again, and a later wait can also match one that
  // came earlier.
  auto wait_for = [&](const std::function<bool(const json&)>& found) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock is held for one pass only and released before the sleep, so the front end can
        // record new messages between passes.
        std::lock_guard guard(host.harness.front_end.mutex);
        for (const auto& [id, message] : host.harness.front_end.channel_messages)
          if (id == 7 && found(message)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // The follow starts with "-n 0": write until a line lands after it has started.
  bool delivered = false;
  for (int i = 0; i < 10 && !delivered; ++i) {
    on_host("logger -t CRON -p cron.info '(root) CMD (quarn follow " + std::to_string(i) + ")'");
    delivered = wait_for([](const json& m) {
      // The event name has to be checked first. The exit message carries a plain number as its
      // data, and asking that for element 0 would throw.
      return m["event"] == "items" && m["data"][0]["command"].get<std::string>().starts_with("quarn follow");
    });
  }
  EXPECT_TRUE(delivered);
  host.ok("stream_stop", {{"id", stream}});
  // -2 is what a stream that was stopped on request reports as its exit.
  EXPECT_TRUE(wait_for([](const json& m) { return m["event"] == "exit" && m["data"] == -2; }));
  std::string left;
  // The process may outlive the stop by a moment, so it gets up to 50 tries 200 ms apart. pgrep -f
  // searches whole command lines, but on_host sends the script in base64 and runs it from a file,
  // so the pattern does not match the search's own shells.
  for (int i = 0; i < 50; ++i) {
    left = on_host("pgrep -fc 'journalctl -t CRON' || true");
    if (left == "0\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(left, "0\n");

  // With journal storage off, the syslog file is the source.
  on_host("mkdir -p /etc/systemd/journald.conf.d; printf '[Journal]\\nStorage=none\\n' > "
          "/etc/systemd/journald.conf.d/none.conf; systemctl restart systemd-journald; "
          "rm -rf /run/log/journal/* /var/log/journal/*; logger -i -t CRON -p cron.info "
          "'(root) CMD (quarn via syslog)'; "
          "for i in $(seq 100); do grep -q 'quarn via syslog' /var/log/syslog && break; sleep 0.1; done");
  // The old journal files were deleted as well, since they could still be read after storage was
  // switched off. The wait for the line in /var/log/syslog comes first because rsyslog writes it a
  // little later than logger sends it.
  auto syslog = host.ok("cron_log", {{"id", "root"}});
  EXPECT_EQ(syslog["source"], "/var/log/syslog");
  // Stays null when the entry is missing, which the ASSERT below turns into a clear failure with
  // the whole reply.
  json via;
  for (const auto& entry : syslog["entries"])
    if (entry["command"] == "quarn via syslog") via = entry;
  ASSERT_TRUE(via.is_object()) << syslog;
  EXPECT_EQ(via["user"], "root");
  EXPECT_TRUE(via["time"].is_number());
}

// A script whose name holds a line break and the listing's own file marker, and a system crontab
// whose name holds a blank: the listing shows each under its whole name and no crontab that does
// not exist.
TEST(CronTestHost, NamesCannotBeReadAsListingLines) {
  host_tool("reset", "--image");
  CronHost host;
  // A file name holds no "/": the forged line names a crontab without one, whose job base64 has none.
  const std::string forged = "x\n@@FILE ghost " + base64("* * * * * root echo ghost\n");
  // The name travels on standard input, so no shell quoting touches it. $(cat) strips line breaks
  // only at the end, and "$f" in double quotes keeps the one in the middle, so a single file with
  // a two-line name is created.
  on_host("f=$(cat); printf '#!/bin/sh\\n' > \"/etc/cron.daily/$f\"; printf '1 2 * * * root true\\n' > "
          "'/etc/cron.d/two words'", "root", forged);
  auto system = host.ok("cron_system", {{"id", "root"}});
  std::vector<std::string> files;
  for (const auto& file : system["files"]) files.push_back(file["target"]["value"]);
  EXPECT_EQ(std::ranges::count(files, "ghost"), 0) << system["files"];
  EXPECT_EQ(std::ranges::count(files, "/etc/cron.d/two words"), 1) << system["files"];
  json daily;
  for (const auto& folder : system["periodic"])
    if (folder["folder"] == "/etc/cron.daily") daily = folder;
  ASSERT_TRUE(daily.is_object()) << system["periodic"];
  bool listed = false;
  // Comparing the whole path proves more than the absence of "ghost": a listing that cut the name
  // at its line break or dropped the script would fail here.
  for (const auto& script : daily["scripts"]) listed |= script["path"] == "/etc/cron.daily/" + forged;
  EXPECT_TRUE(listed) << daily["scripts"];

  // Through a sudo login the listing runs under dash, whose echo would turn the backslash escapes
  // of this name into a line break and a crontab path of its own.
  const std::string escaped = R"(x\n@@FILE\0040\0057etc\0057cron.d\0057ghost\0040)" +
                              base64("* * * * * root echo forged-by-name");
  // The raw string keeps the backslashes, so the file name holds "\n", "\0040" and "\0057" as
  // typed. An echo that decodes them would print a line break, a blank and a slash, and so a
  // marker line for /etc/cron.d/ghost. The slash needs this detour because a file name cannot
  // contain one.
  on_host("f=$(cat); printf '#!/bin/sh\\n' > \"/etc/cron.daily/$f\"", "root", escaped);
  auto via_sudo = host.ok("cron_system", {{"id", "nopw"}});
  for (const auto& file : via_sudo["files"])
    EXPECT_NE(file["target"]["value"], "/etc/cron.d/ghost") << via_sudo["files"];
  // Reset because the first half of the test left it true.
  listed = false;
  for (const auto& folder : via_sudo["periodic"])
    for (const auto& script : folder["scripts"])
      listed |= script["path"] == "/etc/cron.daily/" + escaped;
  EXPECT_TRUE(listed) << via_sudo["periodic"];
}

TEST(CronTestHost, InstallAndStartCron) {
  host_tool("reset", "--image");
  CronHost host;
  EXPECT_EQ(host.error("cron_start_service", {{"id", "nosudo"}}),
            "Starting services needs root. This needs root. This login has no sudo rights, or no "
            "sudo password is saved for it.");
  // "disable --now" both stops the service and takes it out of the boot sequence, so the start
  // below has two things to undo. Its reply is a fresh header in which both must be true again.
  on_host("systemctl disable --now cron >/dev/null 2>&1");
  auto stopped = host.ok("cron_header", {{"id", "root"}});
  EXPECT_EQ(stopped["serviceActive"], false);
  EXPECT_EQ(stopped["serviceEnabled"], false);
  auto started = host.ok("cron_start_service", {{"id", "root"}});
  EXPECT_EQ(started["serviceActive"], true);
  EXPECT_EQ(started["serviceEnabled"], true);

  // The unit does not stay up: systemctl succeeds, the new header says inactive.
  on_host("systemctl disable --now cron >/dev/null 2>&1; mkdir -p /etc/systemd/system/cron.service.d; "
          "printf '[Service]\\nType=oneshot\\nExecStart=\\nExecStart=/bin/true\\n' > "
          "/etc/systemd/system/cron.service.d/quit.conf; systemctl daemon-reload");
  // The drop-in turns cron into a oneshot unit: the empty ExecStart= clears the packaged command
  // and /bin/true ends at once. Starting it succeeds, but the unit is inactive right after, so the
  // result must be judged by the new state and not by systemctl's status.
  EXPECT_EQ(host.error("cron_start_service", {{"id", "root"}}), "cron is still not active.");
  EXPECT_EQ(host.ok("cron_header", {{"id", "root"}})["serviceActive"], false);
  // A masked unit: systemctl's own words.
  on_host("rm -r /etc/systemd/system/cron.service.d; systemctl daemon-reload; "
          "systemctl disable --now cron >/dev/null 2>&1; systemctl mask cron >/dev/null 2>&1");
  // Only the end of the message is compared, which leaves open what comes before systemctl's own
  // sentence for this sudo login.
  const std::string masked = host.error("cron_start_service", {{"id", "nopw"}});
  EXPECT_TRUE(masked.ends_with("Failed to enable unit: Unit file /etc/systemd/system/cron.service is "
                               "masked."))
      << masked;
  // No unit systemd knows: nothing to start.
  on_host("systemctl unmask cron >/dev/null 2>&1; mv /lib/systemd/system/cron.service /etc/init.d/cron "
          "/root/; systemctl daemon-reload");
  // The init.d script had to be moved away along with the unit file, because systemd can generate
  // a unit of the same name from such a script.
  host.ok("cron_header", {{"id", "root"}});
  EXPECT_EQ(host.error("cron_start_service", {{"id", "root"}}), "No cron service unit was found.");
  on_host("mv /root/cron.service /lib/systemd/system/; mv /root/cron /etc/init.d/; systemctl daemon-reload");

  // The package lists are refreshed after the purge so that the install below can find cron again.
  // The first setting keeps the purge from asking questions.
  on_host("DEBIAN_FRONTEND=noninteractive apt-get purge -y cron >/dev/null 2>&1; apt-get update >/dev/null 2>&1");
  EXPECT_EQ(host.ok("cron_header", {{"id", "root"}})["crontabInstalled"], false);
  // Five minutes are allowed, since the task downloads and installs a package.
  auto task = host.finished_task(host.ok("cron_install", {{"id", "root"}}), std::chrono::seconds(300));
  EXPECT_EQ(task.title, "Install cron");
  EXPECT_EQ(task.kind, "Install");
  EXPECT_EQ(task.exit_code, 0) << joined(task.logs);
  // The header is read anew after the install. It must show the service already running, without a
  // call to cron_start_service.
  auto installed = host.ok("cron_header", {{"id", "root"}});
  EXPECT_EQ(installed["crontabInstalled"], true);
  EXPECT_EQ(installed["serviceActive"], true);
}

}  // namespace
}  // namespace quarn::cron_host
