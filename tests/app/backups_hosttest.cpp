// Backup plans on the isolated test host (Debian 12 with cron, MariaDB, PostgreSQL and rclone):
// what the commands leave on the server, checked with the host's own tools, and real runs of the
// job scripts, from "Run now" and from the host's cron.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/store/backup_envelope.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

json plan(const std::string& id, const std::string& name, const std::string& kind,
          const std::string& target, int keep = 7, const std::string& remote = "") {
  return {{"id", id},         {"name", name},    {"kind", kind}, {"target", target},
          {"frequency", "Daily"}, {"hour", 3}, {"minute", 5},   {"weekday", 0},
          {"keep", keep},     {"remote", remote}};
}

struct BackupHost {
  BackupHost()
      : host({test::testhost_server("root", "root"), test::testhost_server("nopw", "quarn-nopw"),
              test::testhost_server("nosudo", "quarn-nosudo")}) {}

  // Runs the plan from "Run now"; the finished task.
  tasks::Task run(const json& p) {
    // Archives are named by the second their run starts: each run starts in a second of its own.
    host_run("s=$(date +%s); while [ \"$(date +%s)\" = \"$s\" ]; do sleep 0.05; done");
    const std::string id = host.ok("backups_run", {{"id", "nopw"}, {"plan", p}});
    EXPECT_FALSE(host.task_end(id).empty());
    for (const auto& task : tasks::list_tasks(*host.harness.services.tasks))
      if (task.id == id) return task;
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  json load() { return host.ok("backups_load", {{"id", "nopw"}}); }
  json status(const std::string& id) { return load()["statuses"][id]; }

  test::HostHarness host;
};

std::string folder_listing(const std::string& id) {
  return host_run("cd /var/backups/quarn/plans/" + id + " && ls -A");
}

TEST(BackupsTestHost, PlansRunsDumpsCopiesCronAndDownloads) {
  test::reset_testhost();
  BackupHost b;
  host_run("systemctl start mariadb postgresql");

  // A login without sudo sees no statuses and cannot save.
  auto none = b.host.ok("backups_load", {{"id", "nosudo"}});
  EXPECT_EQ(none["canSudo"], false);
  EXPECT_EQ(none["complete"], true);
  EXPECT_NE(b.host.error("backups_save", {{"id", "nosudo"}, {"plan", plan("n1", "x", "Folder", "/srv")}})
                .find("sudo"),
            std::string::npos);
  auto empty = b.load();
  EXPECT_EQ(empty["canSudo"], true);
  EXPECT_EQ(empty["plans"], json::array());
  EXPECT_EQ(empty["hasRclone"], true);

  // Saving twice leaves one crontab line, the record and a root-only job script.
  host_run("mkdir -p '/srv/site/sub' /-quarn && echo hello > /srv/site/index.html && "
           "echo deep > /srv/site/sub/a.txt && echo odd > /-quarn/file");
  const std::string tricky = "Site \"files\" \\ and\ttab";
  const json site = plan("s1te", tricky, "Folder", "/srv/site", 3);
  EXPECT_EQ(b.host.error("backups_save", {{"id", "nopw"}, {"plan", plan("Bad", "x", "Folder", "/srv")}}),
            "Invalid plan id.");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", site}});
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", site}});
  EXPECT_EQ(host_run("crontab -l | grep -c 'quarn-backup:s1te$'"), "1\n");
  EXPECT_EQ(host_run("crontab -l | grep quarn-backup"),
            "5 3 * * * /usr/local/lib/quarn/backup-s1te.sh >/dev/null 2>&1 # quarn-backup:s1te\n");
  EXPECT_EQ(host_run("stat -c %a /usr/local/lib/quarn/backup-s1te.sh /var/backups/quarn/plans/s1te"),
            "700\n700\n");
  EXPECT_EQ(host_run("ls /usr/local/lib/quarn /etc/quarn/backups"),
            "/etc/quarn/backups:\ns1te.json\n\n/usr/local/lib/quarn:\nbackup-s1te.sh\n");
  auto listed = b.load();
  ASSERT_EQ(listed["plans"].size(), 1u) << listed;
  EXPECT_EQ(listed["plans"][0], site);
  EXPECT_TRUE(listed["statuses"].empty());

  // A folder run: the archive holds the folder, the status says ok with its size.
  auto task = b.run(site);
  EXPECT_EQ(task.exit_code, 0);
  EXPECT_EQ(task.title, "Backup: " + tricky);
  EXPECT_EQ(task.kind, "Backup");
  auto status = b.status("s1te");
  EXPECT_EQ(status["status"], "ok") << status;
  EXPECT_EQ(status["error"], "");
  const std::string file = status["file"];
  EXPECT_TRUE(file.starts_with("/var/backups/quarn/plans/s1te/site-files-and-tab-")) << file;
  EXPECT_EQ(host_run("tar -tzf '" + file + "' | LC_ALL=C sort"),
            "srv/site/\nsrv/site/index.html\nsrv/site/sub/\nsrv/site/sub/a.txt\n");
  EXPECT_EQ(std::to_string(status["size"].get<std::int64_t>()) + "\n",
            host_run("stat -c %s '" + file + "'"));
  ASSERT_FALSE(task.logs.empty());

  // A folder whose name starts with "-" is archived, not taken for an option.
  const json dash = plan("d1", "Dash", "Folder", "/-quarn");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", dash}});
  EXPECT_EQ(b.run(dash).exit_code, 0);
  auto dashed = b.status("d1");
  EXPECT_EQ(dashed["status"], "ok") << dashed;
  EXPECT_EQ(host_run("tar -tzf '" + dashed["file"].get<std::string>() + "' | LC_ALL=C sort"),
            "-quarn/\n-quarn/file\n");

  // Keep 3: after five runs the three newest remain.
  for (int i = 0; i < 4; ++i) b.run(site);
  const std::string kept = host_run("cd /var/backups/quarn/plans/s1te && ls -1t site-files-and-tab-*.tar.gz");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3) << kept;
  auto archives = b.load()["archives"]["s1te"];
  ASSERT_EQ(archives.size(), 3u) << archives;
  EXPECT_EQ(archives[0]["path"], b.status("s1te")["file"]);

  // MariaDB: dump one database, drop its table, restore through the page's hint.
  host_run("mysql -e \"CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, "
           "name TEXT); INSERT INTO shop.items VALUES (1, 'kettle'), (2, 'lamp');\"");
  const json shop = plan("m1", "Shop DB", "MySQL / MariaDB", "shop");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", shop}});
  EXPECT_EQ(b.run(shop).exit_code, 0);
  auto dumped = b.status("m1");
  ASSERT_EQ(dumped["status"], "ok") << dumped;
  host_run("mysql -e 'DROP TABLE shop.items'");
  host_run("gunzip -c '" + dumped["file"].get<std::string>() + "' | mysql");
  EXPECT_EQ(host_run("mysql -N -e 'SELECT name FROM shop.items ORDER BY id'"), "kettle\nlamp\n");
  const std::string dump_file = dumped["file"];
  EXPECT_EQ(folder_listing("m1"), "last.json\nlast.log\n" + dump_file.substr(dump_file.rfind('/') + 1) + "\n");

  // PostgreSQL: two databases in one file, both restored.
  host_run("cd /tmp && su postgres -c 'createdb one && createdb two' && "
           "echo \"CREATE TABLE t (v text); INSERT INTO t VALUES ('first');\" | su postgres -c 'psql -q -d one' && "
           "echo \"CREATE TABLE u (v text); INSERT INTO u VALUES ('second');\" | su postgres -c 'psql -q -d two'");
  const json pg_named = plan("p1", "PostgreSQL", "PostgreSQL", "one two");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", pg_named}});
  EXPECT_EQ(b.run(pg_named).exit_code, 0);
  auto pg_status = b.status("p1");
  ASSERT_EQ(pg_status["status"], "ok") << pg_status;
  host_run("cd /tmp && su postgres -c \"psql -q -d one -c 'DROP TABLE t' && psql -q -d two -c 'DROP TABLE u'\"");
  host_run("cd /tmp && gunzip -c '" + pg_status["file"].get<std::string>() + "' | su postgres -c psql >/dev/null 2>&1");
  EXPECT_EQ(host_run("cd /tmp && su postgres -c \"psql -tA -d one -c 'SELECT v FROM t'; psql -tA -d two -c 'SELECT v FROM u'\""),
            "first\nsecond\n");

  // A dump of an unknown database fails whole: no archive, no partial file, a listed status.
  const json unknown = plan("u1", "Unknown", "MySQL / MariaDB", "nosuchdb");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", unknown}});
  EXPECT_NE(b.run(unknown).exit_code, 0);
  auto failed = b.status("u1");
  EXPECT_EQ(failed["status"], "failed") << failed;
  EXPECT_EQ(failed["size"], 0);
  EXPECT_NE(failed["error"].get<std::string>().find("nosuchdb"), std::string::npos) << failed;
  EXPECT_EQ(folder_listing("u1"), "last.json\nlast.log\n");

  // A dump tool whose failure prints a carriage return and a colour code still gives a status.
  host_run("mv /usr/bin/mariadb-dump /usr/bin/mariadb-dump.real && printf '#!/bin/sh\\nprintf "
           "\"half\\\\r\\\\033[31mred\\\\033[0m\\\\n\" >&2\\nexit 2\\n' > /usr/bin/mariadb-dump && "
           "chmod 755 /usr/bin/mariadb-dump");
  EXPECT_NE(b.run(shop).exit_code, 0);
  auto coloured = b.status("m1");
  EXPECT_EQ(coloured["status"], "failed") << coloured;
  EXPECT_EQ(coloured["error"], "half  [31mred [0m ");
  host_run("mv -f /usr/bin/mariadb-dump.real /usr/bin/mariadb-dump");

  // Off-site copies to a local rclone remote; with rclone gone the run fails and keeps its archive.
  host_run("mkdir -p /root/.config/rclone /srv/offsite && printf '[offsite]\\ntype = local\\n' > "
           "/root/.config/rclone/rclone.conf");
  const json off = plan("o1", "Offsite", "Folder", "/srv/site", 7, " offsite:/srv/offsite ");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", off}});
  EXPECT_EQ(b.run(off).exit_code, 0);
  auto copied = b.status("o1");
  ASSERT_EQ(copied["status"], "ok") << copied;
  const std::string copied_file = copied["file"];
  EXPECT_EQ(host_run("ls /srv/offsite"), copied_file.substr(copied_file.rfind('/') + 1) + "\n");
  host_run("mv /usr/bin/rclone /usr/bin/rclone.aside");
  EXPECT_NE(b.run(off).exit_code, 0);
  auto no_rclone = b.status("o1");
  EXPECT_EQ(no_rclone["status"], "failed");
  EXPECT_EQ(no_rclone["error"], "rclone is not installed: archive kept on the server only ");
  EXPECT_EQ(host_run("test -f '" + no_rclone["file"].get<std::string>() + "' && echo kept"), "kept\n");
  EXPECT_EQ(b.load()["hasRclone"], false);
  host_run("mv /usr/bin/rclone.aside /usr/bin/rclone");

  // A cancelled run leaves neither its partial archive nor a dump behind, and records a failure.
  const json big = plan("big", "Big", "Folder", "/usr");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", big}});
  const std::string big_task = b.host.ok("backups_run", {{"id", "nopw"}, {"plan", big}});
  EXPECT_TRUE(test::wait_until([] {
    return host_run("ls /var/backups/quarn/plans/big").find(".part") != std::string::npos;
  }));
  b.host.ok("task_cancel", {{"id", big_task}});
  EXPECT_FALSE(b.host.task_end(big_task).empty());
  EXPECT_TRUE(test::wait_until([] { return host_run("pgrep -x tar || echo none") == "none\n"; }));
  EXPECT_TRUE(test::wait_until([] { return host_run("ls -A /var/backups/quarn/plans/big") == "last.json\nlast.log\n"; }))
      << host_run("ls -A /var/backups/quarn/plans/big");
  EXPECT_EQ(b.status("big")["status"], "failed");

  // The host's cron runs a plan at its next-but-one minute.
  const int now_minute = std::stoi(host_run("date +%M"));
  json timed = plan("c1", "Cron run", "Folder", "/srv/site");
  timed["frequency"] = "Hourly";
  timed["minute"] = (now_minute + 2) % 60;
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", timed}});
  EXPECT_TRUE(test::wait_until(
      [] { return host_run("cat /var/backups/quarn/plans/c1/last.json 2>/dev/null").find("\"status\":\"ok\"") !=
                  std::string::npos; },
      std::chrono::seconds(200)))
      << host_run("journalctl -u cron --no-pager | tail -n 20");

  // Deleting "ab" keeps "abc"; a kept folder still lists its archives.
  const json ab = plan("ab", "AB", "Folder", "/srv/site");
  const json abc = plan("abc", "ABC", "Folder", "/srv/site");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", ab}});
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", abc}});
  EXPECT_EQ(b.run(ab).exit_code, 0);
  EXPECT_EQ(b.host.error("backups_delete", {{"id", "gone"}, {"plan", plan("Ab", "x", "Folder", "/")},
                                            {"removeArchives", false}}),
            "Invalid plan.");
  EXPECT_EQ(b.host.ok("backups_delete", {{"id", "nopw"}, {"plan", ab}, {"removeArchives", false}}), nullptr);
  EXPECT_EQ(host_run("crontab -l | grep -c 'quarn-backup:ab'"), "1\n");
  EXPECT_EQ(host_run("crontab -l | grep -c 'quarn-backup:abc$'"), "1\n");
  auto after = b.load();
  for (const auto& p : after["plans"]) EXPECT_NE(p["id"], "ab");
  EXPECT_EQ(after["statuses"]["ab"]["status"], "ok");
  EXPECT_EQ(after["archives"]["ab"].size(), 1u);
  b.host.ok("backups_delete", {{"id", "nopw"}, {"plan", abc}, {"removeArchives", true}});
  EXPECT_EQ(host_run("test -e /var/backups/quarn/plans/abc || echo gone"), "gone\n");

  // Download: into the XDG download folder, with no copy left on the server.
  test::TempDir desktop;
  std::filesystem::create_directories(desktop.path() + "/config");
  std::filesystem::create_directories(desktop.path() + "/Downloads");
  std::ofstream(desktop.path() + "/config/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << desktop.path() << "/Downloads\"\n";
  setenv("XDG_CONFIG_HOME", (desktop.path() + "/config").c_str(), 1);
  for (const char* bad : {"/var/backups/quarn/plans/s1tex/a.tar.gz",
                            "/var/backups/quarn/plans/s1te/sub/a.tar.gz",
                            "/var/backups/quarn/plans/s1te/..",
                            "/var/backups/quarn/plans/s1te/"})
    EXPECT_EQ(b.host.error("backups_download", {{"id", "gone"}, {"planId", "s1te"}, {"path", bad}}),
              "That is not an archive of this plan.")
        << bad;
  EXPECT_EQ(b.host.error("backups_download", {{"id", "gone"}, {"planId", "s1te"},
                                              {"path", "/var/backups/quarn/plans/s1te/a\\b"}}),
            "\u201Ca\\b\u201D isn't a file name that can be saved.");
  const std::string newest = b.status("s1te")["file"];
  const std::string name = newest.substr(newest.rfind('/') + 1);
  // A FIFO (or, as root, a link to /dev/null) of that name is refused and left as it was.
  const std::string fifo = desktop.path() + "/Downloads/" + name;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(b.host.error("backups_download", {{"id", "nopw"}, {"planId", "s1te"}, {"path", newest}}),
            "Not a regular file.");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(desktop.path() + "/Downloads"),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove(fifo);
  std::ofstream(desktop.path() + "/Downloads/" + name) << "old";
  const std::string saved =
      b.host.ok("backups_download", {{"id", "nopw"}, {"planId", "s1te"}, {"path", newest}});
  EXPECT_EQ(saved, desktop.path() + "/Downloads/" + name);
  EXPECT_EQ(std::to_string(std::filesystem::file_size(saved)) + "\n",
            host_run("stat -c %s '" + newest + "'"));
  EXPECT_EQ(host_run("ls /tmp | grep -c quarn-dl- || true"), "0\n");
}

// A run ended by a signal (a cancel or a time limit sends TERM to its process group) records a
// failure: the card then reads the run as failed, not the success before it. The archiver is a
// stand-in that hangs, found first on the run's PATH.
TEST(BackupsTestHost, ARunEndedByASignalRecordsAFailure) {
  test::reset_testhost();
  BackupHost b;
  host_run("mkdir -p /srv/signalled && echo x > /srv/signalled/a");
  const json p = plan("sig1", "Signalled", "Folder", "/srv/signalled");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", p}});
  EXPECT_EQ(b.run(p).exit_code, 0);
  ASSERT_EQ(b.status("sig1")["status"], "ok");
  host_run(
      "d=$(mktemp -d) && printf '#!/bin/sh\\nexec sleep 300\\n' > \"$d/tar\" && chmod +x \"$d/tar\"; "
      "PATH=\"$d:$PATH\" setsid /usr/local/lib/quarn/backup-sig1.sh </dev/null >/dev/null 2>&1 & pid=$!; "
      "timeout 30 sh -c \"until pgrep -s $pid -x sleep >/dev/null; do sleep 0.1; done\" && kill -TERM -- -$pid; "
      "timeout 30 sh -c \"while kill -0 $pid 2>/dev/null; do sleep 0.1; done\"; rm -rf \"$d\"");
  const json status = b.status("sig1");
  EXPECT_EQ(status["status"], "failed") << status;
  EXPECT_EQ(status["error"], "The run was stopped by a signal. ") << status;
  EXPECT_EQ(host_run("ls -A /var/backups/quarn/plans/sig1 | grep -c -e '\\.part$' -e '^\\.' || true"), "0\n");
}

// Plan names and source folders with the texts a name can hold, through a sudo login: each plan is
// listed whole beside the others as they were, its run archives its own folder alone under an
// archive the listing names whole, and nothing a name holds runs. What a plan cannot hold (a line
// break or 240 characters in its name, a line break in its folder, shell text in its destination)
// is refused with its sentence before anything is written.
TEST(BackupsTestHost, HostileNamesOfPlansAndFolders) {
  test::reset_testhost();
  BackupHost b;
  const std::string ran = "/tmp/quarn-hostile-ran";
  const std::vector<std::string> names = {
      "t\tab", "\\n\\0101", "p|ipe", "-lead", "q'u\"d", "$(touch " + ran + ")", "`touch " + ran + "`",
      "@@END", "END|1", "PLAN|x", "FILE|x|y", "STATUS|x", "RCLONE|1", "x\xF0\x9F\x90\x8D", std::string(80, 'n')};
  const json plain = plan("p0", "Plain", "Folder", "/srv/plain");
  host_run("mkdir -p /srv/plain && echo plain > /srv/plain/a");
  b.host.ok("backups_save", {{"id", "nopw"}, {"plan", plain}});
  std::vector<json> plans;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A folder's own name may be longer than a plan's: the row of 80 characters has 240.
    const std::string folder = "/srv/hostile/" + (names[i].size() == 80 ? std::string(240, 'n') : names[i]);
    host_run("d=$(printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(folder)) +
             " | base64 -d) && mkdir -p \"$d\" && echo " + std::to_string(i) + " > \"$d/f\"");
    plans.push_back(plan("h" + std::to_string(i), names[i], "Folder", folder));
    b.host.ok("backups_save", {{"id", "nopw"}, {"plan", plans.back()}});
  }
  const json listed = b.load();
  ASSERT_EQ(listed["complete"], true);
  std::vector<json> expected = plans;
  expected.push_back(plain);
  std::vector<json> got = listed["plans"];
  const auto by_id = [](const json& x, const json& y) { return x["id"] < y["id"]; };
  std::ranges::sort(expected, by_id);
  std::ranges::sort(got, by_id);
  EXPECT_EQ(got, expected);

  for (std::size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i);
    const auto task = b.run(plans[i]);
    EXPECT_EQ(task.exit_code, 0);
    EXPECT_EQ(task.title, "Backup: " + names[i]);
    const json status = b.status(plans[i]["id"]);
    EXPECT_EQ(status["status"], "ok") << status;
    const std::string file = status["file"];
    const std::string id = plans[i]["id"];
    const json archives = b.load()["archives"][id];
    ASSERT_EQ(archives.size(), 1u) << archives;
    EXPECT_EQ(archives[0]["path"], file);
    // The archive holds the one folder: its only file holds the row's number.
    EXPECT_EQ(host_run("tar -xzOf " + ssh::shell_single_quote(file)), std::to_string(i) + "\n");
  }
  EXPECT_EQ(b.status("p0"), nullptr) << "the plain plan did not run";

  // Files a root leaves in a plan's folder, named with the listing's fields and markers: each is
  // listed whole as an archive of that plan alone, and no other plan's archives change.
  json before = b.load()["archives"];
  const std::string folder = "/var/backups/quarn/plans/h0/";
  std::set<std::string> wanted = {before["h0"][0]["path"].get<std::string>()};
  for (const std::string name : {"a\nFILE|h1|shadow|1|1", "b\nEND|1", "c|1|2.tar.gz", "d\tx", "@@END", "-e",
                                 "f$(id)`id`", "g\\n\\0101", "h\xF0\x9F\x90\x8D"}) {
    host_run("f=$(printf '%s' " + ssh::shell_single_quote(store::encode_base64_text(name)) +
             " | base64 -d) && printf x > \"" + folder + "$f\"");
    wanted.insert(folder + name);
  }
  json after = b.load()["archives"];
  std::set<std::string> listed_paths;
  for (const auto& a : after["h0"]) listed_paths.insert(a["path"].get<std::string>());
  EXPECT_EQ(listed_paths, wanted);
  after.erase("h0");
  before.erase("h0");
  EXPECT_EQ(after, before);

  for (const auto& [bad, sentence] : std::vector<std::pair<json, std::string>>{
           {plan("r1", "a\nb", "Folder", "/srv/plain"), "Give the plan a name (one line, at most 80 characters)."},
           {plan("r2", std::string(240, 'n'), "Folder", "/srv/plain"),
            "Give the plan a name (one line, at most 80 characters)."},
           {plan("r3", "r", "Folder", "/srv/a\n/etc"), "Enter the absolute path of the folder to back up."},
           {plan("r4", "r", "Folder", "/srv/plain", 3, "x:$(touch " + ran + ")"),
            "The rclone destination looks like remote:bucket/path."},
           {plan("r5", "r", "Folder", "/srv/plain", 3, "x:a\n@@END"),
            "The rclone destination looks like remote:bucket/path."}})
    EXPECT_EQ(b.host.error("backups_save", {{"id", "nopw"}, {"plan", bad}}), sentence) << bad;
  EXPECT_EQ(trimmed(host_run("ls /etc/quarn/backups | grep -c '^r'; true")), "0");
  EXPECT_EQ(trimmed(host_run("ls " + ran + " 2>/dev/null; true")), "");
}

}  // namespace
}  // namespace quarn
