// Log sources, reading and following, the rotation overview with its tasks, and logrotate rule
// files on the isolated test host (journald, rsyslog, nginx's logs, Debian's logrotate rules).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

// Compares whole messages, so a line that merely contains the text does not count.
bool has_message(const json& entries, const std::string& text) {
  return std::ranges::any_of(entries, [&](const json& e) { return e["message"] == text; });
}

// Every entry that arrived in "items" batches on the channel so far.
json followed(test::HostHarness& h, std::uint64_t channel) {
  // Rebuilt from the channel's first message on each call, which lets wait_until poll it without
  // keeping a position.
  json entries = json::array();
  for (const auto& m : h.messages(channel))
    if (m["event"] == "items")
      for (const auto& e : m["data"]) entries.push_back(e);
  return entries;
}

// Ends a follow and checks both sides: the channel's last message is the exit event with -2, and
// no stream process stays on the host. An "items" batch arriving after the exit would fail the
// first check.
void stop_and_check(test::HostHarness& h, const json& stream, std::uint64_t channel) {
  h.ok("stream_stop", {{"id", stream}});
  EXPECT_TRUE(test::wait_until([&] {
    auto all = h.messages(channel);
    return !all.empty() && all.back() == json{{"event", "exit"}, {"data", -2}};
  }));
  // The brackets keep pgrep from finding the shell that runs it: the pattern matches
  // "quarn-stream-", but that shell's command line holds "strea[m]". pgrep exits with 1 when
  // nothing matches, hence the `|| true`.
  EXPECT_TRUE(test::wait_until(
      [&] { return trimmed(host_run("pgrep -f 'quarn-strea[m]-' || true")).empty(); },
      std::chrono::seconds(10)));
}

// One long sequence on a host that is reset once, so the order of the blocks matters: later ones
// rely on files, backups and logrotate state that earlier ones left or removed.
TEST(LogsTestHost, SourcesReadFollowRotationAndRules) {
  test::reset_testhost();
  test::HostHarness h({test::testhost_server("root", "root"), test::testhost_server("nosudo", "quarn-nosudo")});

  {
    SCOPED_TRACE("sources");
    json sources = h.ok("logs_sources", {{"id", "root"}});
    EXPECT_EQ(sources["hasJournal"], true);
    std::vector<std::string> units = sources["units"];
    // The binary search on the next line needs this order.
    EXPECT_TRUE(std::ranges::is_sorted(units));
    EXPECT_TRUE(std::ranges::binary_search(units, std::string("nginx.service")));
    std::vector<std::string> files = sources["files"];
    for (const char* f : {"/var/log/dpkg.log", "/var/log/nginx/access.log", "/var/log/nginx/error.log"})
      EXPECT_NE(std::ranges::find(files, f), files.end()) << f;
  }

  {
    SCOPED_TRACE("reading");
    host_run("logger -p user.err -t quarn-test 'quarn read error line'; "
             "logger -p user.info -t quarn-test 'quarn read info line'; "
             "printf '%s\\n' 'first info line' 'error: second line failed' > /var/log/quarn-test.log");
    // The same tag is logged at two priorities, so only the severity filter can tell the two lines
    // apart.
    json errors = h.ok("logs_read", {{"id", "root"},
                                     {"source", {{"kind", "journal"}}},
                                     {"severity", "errors"},
                                     {"since", "hour"}});
    EXPECT_TRUE(has_message(errors, "quarn read error line")) << errors;
    EXPECT_FALSE(has_message(errors, "quarn read info line"));
    // A null unit means the whole journal, just like the source without a unit above.
    json all = h.ok("logs_read", {{"id", "root"},
                                  {"source", {{"kind", "journal"}, {"unit", nullptr}}},
                                  {"severity", "all"},
                                  {"since", "boot"}});
    EXPECT_TRUE(has_message(all, "quarn read info line"));
    json file = h.ok("logs_read", {{"id", "root"},
                                   {"source", {{"kind", "file"}, {"path", "/var/log/quarn-test.log"}}},
                                   {"severity", "errors"},
                                   {"since", "hour"}});
    // Plain lines carry no time or source, so these come back null and empty, while the level is
    // taken from the text. The "first info line" is filtered out.
    EXPECT_EQ(file, json::parse(R"([{"time":null,"level":"error","source":"","message":"error: second line failed"}])"));
    const std::string missing = h.error(
        "logs_read", {{"id", "root"},
                      {"source", {{"kind", "file"}, {"path", "/var/log/quarn-none.log"}}},
                      {"severity", "all"},
                      {"since", "hour"}});
    // The error has to pass on tail's own words, not just say that reading failed.
    EXPECT_NE(missing.find("tail:"), std::string::npos) << missing;
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
    // A path that starts with "-" is a file (here in the login's home folder), not options of tail.
    host_run("printf 'dash line\\n' > ./-n5");
    json dashed = h.ok("logs_read", {{"id", "root"},
                                     {"source", {{"kind", "file"}, {"path", "-n5"}}},
                                     {"severity", "all"},
                                     {"since", "hour"}});
    EXPECT_TRUE(has_message(dashed, "dash line")) << dashed;
  }

  {
    SCOPED_TRACE("following the journal");
    // Each follow uses its own channel number, so the messages of one cannot satisfy the checks of
    // the other.
    const std::uint64_t channel = 81;
    json stream = h.ok("logs_follow", {{"id", "root"},
                                       {"source", {{"kind", "journal"}}},
                                       {"severity", "all"},
                                       {"onEvent", {{"$channel", channel}}}});
    ASSERT_TRUE(stream.is_string());
    // Logs the line again on each poll: the follower may attach only after logs_follow has
    // replied, and a line written once before that could be missed.
    EXPECT_TRUE(test::wait_until([&] {
      host_run("logger -t quarn-test 'quarn follow line'");
      return has_message(followed(h, channel), "quarn follow line");
    })) << json(h.messages(channel));
    stop_and_check(h, stream, channel);
  }

  {
    SCOPED_TRACE("following a file that is moved away and made again");
    const std::uint64_t channel = 82;
    // Written before the follow starts, so its absence further down shows that following begins at
    // the end of the file.
    host_run("printf 'old line\\n' > /var/log/quarn-follow.log");
    json stream = h.ok("logs_follow",
                       {{"id", "root"},
                        {"source", {{"kind", "file"}, {"path", "/var/log/quarn-follow.log"}}},
                        {"severity", "all"},
                        {"onEvent", {{"$channel", channel}}}});
    EXPECT_TRUE(test::wait_until([&] {
      host_run("echo 'first followed' >> /var/log/quarn-follow.log");
      return has_message(followed(h, channel), "first followed");
    }));
    EXPECT_FALSE(has_message(followed(h, channel), "old line"));
    // The name now belongs to a new file. A follower that kept only the old one open would stay on
    // the .log.1 file and never see the lines appended below.
    host_run("mv /var/log/quarn-follow.log /var/log/quarn-follow.log.1 && "
             "printf 'fresh start\\n' > /var/log/quarn-follow.log");
    EXPECT_TRUE(test::wait_until([&] {
      host_run("echo 'after the move' >> /var/log/quarn-follow.log");
      return has_message(followed(h, channel), "after the move");
    })) << json(h.messages(channel));
    stop_and_check(h, stream, channel);
  }

  {
    SCOPED_TRACE("rotation overview and tasks");
    // 2097152 bytes is 2 * 1024 * 1024, so 2 MiB, enough to be listed among the big files.
    host_run("head -c 2097152 /dev/zero > /var/log/quarn-big.log");
    json overview = h.ok("logs_rotation", {{"id", "root"}});
    EXPECT_EQ(overview["hasLogrotate"], true);
    // Points into overview, so overview must stay unchanged while it is used.
    const json* nginx = nullptr;
    for (const auto& r : overview["rules"])
      if (r["file"] == "/etc/logrotate.d/nginx") nginx = &r;
    ASSERT_TRUE(nginx) << overview;
    // The pattern is reported as written in the rule, not expanded to the files it matches.
    EXPECT_EQ((*nginx)["paths"], json::parse(R"(["/var/log/nginx/*.log"])"));
    EXPECT_TRUE(std::ranges::any_of(overview["bigFiles"], [](const json& b) {
      return b["path"] == "/var/log/quarn-big.log";
    })) << overview["bigFiles"];
    EXPECT_FALSE(overview["journalUsage"].get<std::string>().empty());
    // Holds only before the rotate task below: the freshly reset host has no recorded run, and
    // that task creates one.
    EXPECT_EQ(overview["lastRun"], "");

    json rotate = h.ok("logs_task", {{"id", "root"}, {"action", "rotate"}});
    EXPECT_EQ(h.task_end(rotate), "completed");
    EXPECT_FALSE(h.ok("logs_rotation", {{"id", "root"}})["lastRun"].get<std::string>().empty());

    json vacuum = h.ok("logs_task", {{"id", "root"}, {"action", "vacuum"}, {"size", "1G"}});
    EXPECT_EQ(h.task_end(vacuum), "completed");
    // The unit letter must be a capital: 1G starts a task above, 1g is refused with a message and
    // starts none.
    EXPECT_EQ(h.error("logs_task", {{"id", "root"}, {"action", "vacuum"}, {"size", "1g"}}),
              "Enter a size like 500M or 1G.");
    EXPECT_EQ(h.error("logs_task", {{"id", "root"}, {"action", "Rotate"}}), "Unknown action.");

    // logrotate reports the broken rule; the task ends with its status, not tail's.
    host_run("printf '/var/log/quarn-broken.log {\\n    rotate\\n    bogus_directive\\n}\\n' > "
             "/etc/logrotate.d/quarn-broken");
    json broken = h.ok("logs_task", {{"id", "root"}, {"action", "rotate"}});
    EXPECT_EQ(h.task_end(broken), "failed");
    // Left in place, the broken rule would make the logrotate dry run further down report errors.
    host_run("rm -f /etc/logrotate.d/quarn-broken");
  }

  {
    SCOPED_TRACE("rules");
    // Takes no server id: the text is built from the arguments alone, then saved and compared in
    // the steps below.
    json text = h.ok("logs_rule_text", {{"paths", {"/srv/app/logs/*.log"}},
                                        {"frequency", "daily"},
                                        {"keep", 14},
                                        {"compress", true},
                                        {"maxsize", ""},
                                        {"copytruncate", false}});
    ASSERT_TRUE(text.is_string());
    // find(...) == 0 means that the error starts with this text; what follows it is left open.
    EXPECT_EQ(h.error("logs_rule_text", {{"paths", {"/srv/app/logs/*.log"}},
                                         {"frequency", "daily"},
                                         {"keep", -1},
                                         {"compress", true},
                                         {"maxsize", ""},
                                         {"copytruncate", false}})
                  .find("invalid args `keep`"),
              0u);
    const std::string path = "/etc/logrotate.d/quarn-app";
    // A login without sudo hears what it lacks, as on the other pages, not sudo's bare words.
    EXPECT_EQ(h.error("logs_rule_read", {{"id", "nosudo"}, {"path", "/etc/logrotate.d/rsyslog"}}),
              "Reading logrotate rules needs sudo. Log in as root, or save a sudo password in the server's settings.");
    EXPECT_EQ(h.error("logs_rule_save", {{"id", "nosudo"}, {"path", path}, {"text", text}, {"hasLogrotate", true}}),
              "Saving logrotate rules needs sudo. Log in as root, or save a sudo password in the server's settings.");
    // END is printed either way, so "END" alone shows both that the command ran and that the
    // refused save left no file.
    EXPECT_EQ(trimmed(host_run("test -e " + path + " && echo THERE; echo END")), "END");
    EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", path}, {"text", text}, {"hasLogrotate", true}}),
              nullptr);
    EXPECT_EQ(trimmed(host_run("stat -c '%a %U' " + path)), "644 root");
    EXPECT_EQ(h.ok("logs_rule_read", {{"id", "root"}, {"path", path}}), text);
    // A dry run over the whole configuration, which includes the new rule. logrotate writes its
    // messages to stderr, hence 2>&1, and grep exits with 1 when it finds no error, hence `||
    // true`.
    const std::string dry = host_run("logrotate -d /etc/logrotate.conf 2>&1 | grep -iE '^error|error:' || true");
    EXPECT_EQ(trimmed(dry), "") << dry;
    // Taken before the second save. Writing into the existing file would keep this inode number; a
    // new file renamed over it changes it.
    const std::string inode = trimmed(host_run("stat -c %i " + path));
    host_run("mkdir -p /srv/app/logs");
    std::string changed = text.get<std::string>();
    // Swaps the five letters of "daily"; if the built text lacked the word, find would give npos
    // and replace would throw.
    changed.replace(changed.find("daily"), 5, "weekly");
    EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", path}, {"text", changed}, {"hasLogrotate", true}}),
              nullptr);
    EXPECT_NE(trimmed(host_run("stat -c %i " + path)), inode) << "renamed into place";
    // Two saves but one backup: the first save created the file and had nothing to copy. The copy
    // holds the text from before the second save.
    EXPECT_EQ(trimmed(host_run("ls /var/backups/quarn/logrotate | grep -c '^quarn-app\\.[0-9]*$'")), "1");
    EXPECT_EQ(trimmed(host_run("cat /var/backups/quarn/logrotate/quarn-app.*")), trimmed(text));
    EXPECT_EQ(trimmed(host_run("ls -A /etc/logrotate.d | grep -c '~$' || true")), "0");

    // The space checks quoting in both the save and the backup name; again the second save makes
    // the single backup.
    const std::string spaced = "/etc/logrotate.d/my app";
    EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", spaced}, {"text", text}, {"hasLogrotate", true}}),
              nullptr);
    EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", spaced}, {"text", changed}, {"hasLogrotate", true}}),
              nullptr);
    EXPECT_EQ(trimmed(host_run("ls /var/backups/quarn/logrotate | grep -c '^my app\\.[0-9]*$'")), "1");

    // The rule's content plus the backup listing with times in seconds. A rejected save must leave
    // both the same, so it may not add a backup either.
    const std::string before = host_run("cat " + path + "; ls -l --time-style=+%s /var/backups/quarn/logrotate");
    // A rotate line without its count is what logrotate refuses here.
    const std::string rejected = h.error("logs_rule_save", {{"id", "root"},
                                                            {"path", path},
                                                            {"text", "/var/log/x.log {\n    rotate\n}\n"},
                                                            {"hasLogrotate", true}});
    EXPECT_EQ(rejected.find("logrotate rejected the file:\n"), 0u) << rejected;
    EXPECT_NE(rejected.find("error"), std::string::npos) << rejected;
    EXPECT_EQ(host_run("cat " + path + "; ls -l --time-style=+%s /var/backups/quarn/logrotate"), before);

    // A rule linked from elsewhere keeps its link; its target gets the text, mode 644 and its owner.
    struct Linked {
      // points_to is the text stored in the link, target the file it leads to. They differ for the
      // relative link: "../quarn-rule-elsewhere" seen from /etc/logrotate.d is
      // /etc/quarn-rule-elsewhere.
      std::string link, points_to, target;
    };
    const std::vector<Linked> linked = {
        {"/etc/logrotate.d/quarn-linked", "/srv/quarn-rules/app", "/srv/quarn-rules/app"},
        {"/etc/logrotate.d/quarn-relative", "../quarn-rule-elsewhere", "/etc/quarn-rule-elsewhere"},
    };
    for (const auto& l : linked) {
      SCOPED_TRACE(l.link);
      // The target starts as root:adm with mode 600, so the 644 root:adm expected below shows that
      // the mode was set and the group kept, not that both were defaults.
      host_run("mkdir -p \"$(dirname " + l.target + ")\" && printf '# old\\n' > " + l.target +
               " && chown root:adm " + l.target + " && chmod 600 " + l.target + " && ln -sfn " + l.points_to +
               " " + l.link);
      EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", l.link}, {"text", text}, {"hasLogrotate", true}}),
                nullptr);
      // Renaming a new file over the link itself would leave a regular file, for which readlink
      // prints nothing.
      EXPECT_EQ(trimmed(host_run("readlink " + l.link)), l.points_to);
      EXPECT_EQ(host_run("cat " + l.target), text.get<std::string>());
      EXPECT_EQ(trimmed(host_run("stat -c '%a %U:%G' " + l.target)), "644 root:adm");
      // Looks in the target's folder, not the link's, for leftover work files with .quarn- in
      // their names.
      EXPECT_EQ(trimmed(host_run("ls -A \"$(dirname " + l.target + ")\" | grep -c '\\.quarn-' || true")), "0");
      host_run("rm -f " + l.link + " " + l.target);
    }

    // A backup copy that cannot be made (the folder leads into /proc) does not stop the save.
    host_run("mv /var/backups/quarn/logrotate /var/backups/quarn/logrotate.kept && "
             "ln -s /proc /var/backups/quarn/logrotate");
    EXPECT_EQ(h.ok("logs_rule_save", {{"id", "root"}, {"path", path}, {"text", text}, {"hasLogrotate", true}}),
              nullptr);
    // The file held the weekly text until now, so reading the daily one back proves that the save
    // really took place.
    EXPECT_EQ(h.ok("logs_rule_read", {{"id", "root"}, {"path", path}}), text);
    EXPECT_EQ(trimmed(host_run("ls /proc | grep -c '^quarn-app' || true")), "0");
    // Puts the real backup folder back in place of the link.
    host_run("rm /var/backups/quarn/logrotate && mv /var/backups/quarn/logrotate.kept /var/backups/quarn/logrotate");

    // Paths are refused before any server work: this server id does not exist.
    EXPECT_EQ(h.error("logs_rule_save", {{"id", "none"}, {"path", "/etc/passwd"}, {"text", ""}, {"hasLogrotate", false}}),
              "Rules go in /etc/logrotate.d.");
    EXPECT_EQ(h.error("logs_rule_read", {{"id", "none"}, {"path", "/etc/logrotate.d/a/b"}}),
              "Not a logrotate rule file.");
  }
}

}  // namespace
}  // namespace quarn
