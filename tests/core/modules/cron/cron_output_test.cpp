// The readers of the cron scripts' output, on text captured from the test host's real tools.
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/cron/cron_log.hpp"
#include "core/modules/cron/header.hpp"
#include "core/modules/cron/scripts.hpp"
#include "core/modules/cron/system_listing.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quarn::cron {
namespace {

// One line with the keys in the order they are written, so comparing the whole string checks
// names, order and values together.
std::string compact(const json::Document& value) {
  return json::write(value, json::Layout::Compact);
}

// An edit that changes the script's length fails here, as a reminder that the readers and the
// captured outputs below depend on what it prints.
TEST(CronProbe, ScriptIsTheFixedText) { EXPECT_EQ(cron_probe_script().size(), 688u); }

// The second argument of parse_cron_probe is the user to assume when the output names none. The
// "x" must not show up, since the captures name the user themselves.
TEST(CronProbe, CapturedOutputs) {
  auto root = parse_cron_probe(test::read_fixture("cron/probe_systemd_root.txt"), "x");
  EXPECT_EQ(compact(cron_header_to_json(root)),
            R"({"hasSystemd":true,"serviceUnit":"cron","serviceActive":true,"serviceEnabled":true,)"
            R"("crontabInstalled":true,"me":"root","zone":"Etc/UTC","zoneLabel":"Etc/UTC",)"
            R"("offsetSeconds":0,"serverEpoch":1797543456})");
  auto berlin = parse_cron_probe(test::read_fixture("cron/probe_berlin.txt"), "x");
  EXPECT_EQ(berlin.zone, "Europe/Berlin");
  EXPECT_EQ(berlin.zone_label, "Europe/Berlin");
  // The offset is in seconds east of UTC: +0100 gives 3600.
  EXPECT_EQ(berlin.offset_seconds, 3600);
  EXPECT_EQ(berlin.me, "quarn-key");
  // The server's clock says +0530 while its zone files say UTC: the zone is not promised.
  auto disagree = parse_cron_probe(test::read_fixture("cron/probe_disagreeing_zone.txt"), "x");
  EXPECT_EQ(disagree.zone, "");
  EXPECT_EQ(disagree.zone_label, "Etc/UTC (UTC+0530)");
  // +0530 is 5 * 3600 + 30 * 60 = 19800. The offset follows the server's clock even where the
  // zone's name is withheld.
  EXPECT_EQ(disagree.offset_seconds, 19800);
  auto plain = parse_cron_probe(test::read_fixture("cron/probe_without_systemd.txt"), "x");
  // Without systemd there is no unit to name, yet the service can still count as active and
  // enabled.
  EXPECT_FALSE(plain.has_systemd);
  EXPECT_EQ(plain.service_unit, "");
  EXPECT_TRUE(plain.service_active);
  EXPECT_TRUE(plain.service_enabled);
}

TEST(CronProbe, MarkerLines) {
  struct Case {
    const char* output;
    // The key as it is spelled in the header's JSON, because each row goes through the parser and
    // the JSON writer and looks at one value.
    const char* key;
    nlohmann::ordered_json expect;
  };
  // A unit's own state beats the process check: with "inactive" the service is inactive despite
  // "@@PROC yes", which counts only when there is no SVC line. "static" and "alias" pass as
  // enabled, "masked" and "indirect" do not. Runs of blanks separate like one blank, so in "cron
  // enabled" the word "enabled" lands in the active field and both answers are false. The Berlin
  // time is in July, when the zone is at +0200; a clock at +0100 therefore contradicts it and is
  // added to the label.
  const Case cases[] = {
      {"@@SYSTEMD yes\n@@SVC crond inactive enabled\n@@PROC yes\n@@TIME 1 +0000", "serviceActive",
       false},
      {"@@SYSTEMD yes\n@@SVC crond inactive enabled\n@@PROC yes\n@@TIME 1 +0000",
       "serviceEnabled", true},
      {"@@SYSTEMD yes\n@@PROC yes\n@@TIME 1 +0000", "serviceActive", true},
      {"@@SYSTEMD yes\n@@SVC cron active static\n@@TIME 1", "serviceEnabled", true},
      {"@@SYSTEMD yes\n@@SVC cron active alias\n@@TIME 1", "serviceEnabled", true},
      {"@@SYSTEMD yes\n@@SVC cron active masked\n@@TIME 1", "serviceEnabled", false},
      {"@@SYSTEMD yes\n@@SVC cron active indirect\n@@TIME 1", "serviceEnabled", false},
      {"@@SYSTEMD yes\n@@SVC cron active\n@@TIME 1", "serviceActive", true},
      {"@@SYSTEMD yes\n@@SVC cron active\n@@TIME 1", "serviceEnabled", false},
      {"@@SYSTEMD yes\n@@SVC cron  enabled\n@@TIME 1", "serviceActive", false},
      {"@@SYSTEMD yes\n@@SVC cron  enabled\n@@TIME 1", "serviceEnabled", false},
      {"@@TIME 1 +0000\n@@TZ\n", "zoneLabel", "UTC+0000"},
      {"@@TIME 1 +0000\n@@TZ\n", "zone", ""},
      {"@@TIME 1751328000 +0100\n@@TZ Europe/Berlin", "zoneLabel", "Europe/Berlin (UTC+0100)"},
      {"@@TIME 1751328000 +0200\n@@TZ Europe/Berlin", "zone", "Europe/Berlin"},
      {"@@TIME 1 +0530\n@@TZ Mars/Base", "zoneLabel", "Mars/Base (UTC+0530)"},
      {"@@TIME 1 -0330", "offsetSeconds", -12600},
      {"@@TIME 1 +05:30", "offsetSeconds", 0},
      {"@@TIME x +0000", "serverEpoch", 0},
      {"@@TIME +42 +0000", "serverEpoch", 42},
      {"@@TIME 1\r\n@@ME\r\n", "me", "fallback"},
      {"@@TIME 1\n@@ME alice\n@@ME bob", "me", "bob"},
  };
  // "-0330" gives -(3 * 3600 + 30 * 60) = -12600, while an offset with a colon is not read and
  // stays 0. An empty ME line leaves the fallback user in place, and of two filled ones the later
  // counts.
  for (const auto& c : cases) {
    auto json = cron_header_to_json(parse_cron_probe(c.output, "fallback"));
    EXPECT_EQ(json[c.key], c.expect) << c.output;
  }
}

TEST(CronSystemListing, CapturedTestHost) {
  EXPECT_EQ(system_cron_listing_script().size(), 1457u);
  const auto listing =
      parse_system_cron_listing(test::read_fixture("cron/listing_testhost_root.txt"));
  EXPECT_TRUE(listing.cron_d);
  std::vector<std::string> paths;
  for (const auto& file : listing.files) paths.push_back(file.path);
  // old.bak and php~ are left out.
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/crontab", "/etc/cron.d/anacron",
                                             "/etc/cron.d/certbot", "/etc/cron.d/e2scrub_all",
                                             "/etc/cron.d/php"}));
  // The files arrive encoded; finding this line shows that the text was decoded.
  EXPECT_NE(listing.files[0].text.find("run-parts --report /etc/cron.hourly"), std::string::npos);
  // One entry for each folder, in the order hourly, daily, weekly, monthly; the checks below go by
  // these positions.
  ASSERT_EQ(listing.periodic.size(), 4u);
  EXPECT_EQ(listing.periodic[0].folder, "/etc/cron.hourly");
  // Anacron has no job for the hourly folder, so its time comes from the run-parts line in
  // /etc/crontab.
  EXPECT_EQ(listing.periodic[0].expression, "17 * * * *");
  EXPECT_EQ(listing.periodic[0].note,
            "Every hour at minute 17 as root (from /etc/crontab or /etc/cron.d)");
  EXPECT_TRUE(listing.periodic[0].scripts.empty());
  EXPECT_EQ(listing.periodic[1].note, "Run by anacron every day, 5 minutes after anacron starts");
  // Anacron works with a period and a delay after its start, not with a time of day, so there is
  // no cron expression to give.
  EXPECT_FALSE(listing.periodic[1].expression);
  EXPECT_EQ(listing.periodic[2].note, "Run by anacron every 7 days, 10 minutes after anacron starts");
  EXPECT_EQ(listing.periodic[3].note, "Run by anacron monthly, 15 minutes after anacron starts");
  const auto& daily = listing.periodic[1].scripts;
  auto backup = std::ranges::find(daily, std::string("backup.sh"), &PeriodicScript::name);
  ASSERT_NE(backup, daily.end());
  // run-parts by default skips a name with a dot, so backup.sh would not run even if it were
  // executable. The two flags are separate because each is a reason of its own.
  EXPECT_TRUE(backup->ignored_name);
  EXPECT_FALSE(backup->executable);
  auto anacron = std::ranges::find(daily, std::string("0anacron"), &PeriodicScript::name);
  ASSERT_NE(anacron, daily.end());
  EXPECT_FALSE(anacron->ignored_name);
  EXPECT_TRUE(anacron->executable);

  ASSERT_GE(listing.timers.size(), 2u);
  // The projection compares the timers by their unit names alone.
  EXPECT_TRUE(std::ranges::is_sorted(listing.timers, {}, &SystemTimer::unit));
  auto twice = std::ranges::find(listing.timers, std::string("quarn-twice.timer"), &SystemTimer::unit);
  ASSERT_NE(twice, listing.timers.end());
  // Calendar triggers come first, then the one counted from boot, each with its setting's name and
  // joined by a comma.
  EXPECT_EQ(twice->schedule,
            "OnCalendar=Sat *-*-* 18:30:00, OnCalendar=*-*-* 06:00:00, OnBootUSec=15min");
  // A timer that has not run yet has an empty "last", not a missing key.
  EXPECT_EQ(compact(system_timer_to_json(*twice)),
            R"({"unit":"quarn-twice.timer","description":"Quarn test timer with two calendar triggers",)"
            R"("activates":"quarn-twice.service","active":"active","enabled":"disabled",)"
            R"("next":"Fri 2026-12-18 06:00:00 UTC","last":"",)"
            R"("schedule":"OnCalendar=Sat *-*-* 18:30:00, OnCalendar=*-*-* 06:00:00, OnBootUSec=15min"})");
}

TEST(CronSystemListing, Rules) {
  // The form Debian uses: cron runs the folder only if anacron is not installed. The reader has to
  // find run-parts and the folder behind the test and the parentheses.
  const std::string crontab = "25 6 * * * root test -x /usr/sbin/anacron || ( cd / && run-parts --report /etc/cron.daily )\n";
  // Plain base64 with padding. "hi" has two bytes, 68 and 69 in hex, so v is 686900; its top three
  // groups of six bits are 26, 6 and 36, which gives "aGk" and one "=".
  auto b64 = [](std::string_view text) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Adding to i rather than subtracting from the size matters for short texts: the size is
    // unsigned, and 1 - 2 would wrap to a huge number. The loop leaves zero, one or two bytes
    // over.
    for (; i + 2 < text.size(); i += 3) {
      // The casts keep a byte above 7F from being extended with its sign where char is signed,
      // which would overwrite the bits of its neighbours.
      unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
      out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (text.size() - i == 1) {
      unsigned v = (unsigned char)text[i] << 16;
      out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (text.size() - i == 2) {
      unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
      out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
  };
  const std::string file = "@@FILE /etc/crontab " + b64(crontab) + "\n@@DIR daily\n@@DIR weekly\n";
  // An anacrontab line starts with the period in days and the delay in minutes, here 1 and 5.
  const std::string anacron = "@@ANACRON " + b64("1 5 cron.daily run-parts --report /etc/cron.daily\n") + "\n";
  auto with = parse_system_cron_listing(file + anacron);
  // Both sources name the daily folder, and anacron's entry wins over the crontab line.
  EXPECT_EQ(with.periodic[0].note, "Run by anacron every day, 5 minutes after anacron starts");
  EXPECT_FALSE(with.periodic[0].expression);
  // The weekly folder exists but nothing runs it, and the note says so instead of assuming a usual
  // time.
  EXPECT_EQ(with.periodic[1].note,
            "No schedule found in /etc/crontab, /etc/cron.d or anacron: these scripts are not run "
            "automatically");
  auto without = parse_system_cron_listing(file);
  // The same crontab without anacron's data: now the line's own five time fields are the schedule.
  EXPECT_EQ(without.periodic[0].expression, "25 6 * * *");
  EXPECT_TRUE(without.periodic[0].note.ends_with(" as root (from /etc/crontab or /etc/cron.d)"));
  // The input has nothing about /etc/cron.d, so that folder is not reported as present.
  EXPECT_FALSE(without.cron_d);
  EXPECT_TRUE(without.timers.empty());
  const std::string disabled = "@@FILE /etc/crontab " + b64("#QUARN-DISABLED " + crontab) + "\n@@DIR daily\n";
  // With the marker in front the line no longer counts as a schedule. The 18 characters are
  // exactly the length of "No schedule found ".
  EXPECT_EQ(parse_system_cron_listing(disabled).periodic[0].note.substr(0, 18), "No schedule found ");
  // A script path with a blank keeps its whole path.
  auto spaced = parse_system_cron_listing("@@DIR daily\n@@SCRIPT daily x /etc/cron.daily/my job\n");
  EXPECT_EQ(spaced.periodic[0].scripts.at(0).path, "/etc/cron.daily/my job");
  // The name is what follows the last slash, blanks included.
  EXPECT_EQ(spaced.periodic[0].scripts.at(0).name, "my job");
  // Names in base64: a line break in a name, a file's name with a blank.
  const std::string forged = "/etc/cron.daily/x\n@@FILE /etc/cron.d/ghost " + b64("* * * * * root true\n");
  auto encoded = parse_system_cron_listing("@@DIR daily\n@@SCRIPT64 daily - " + b64(forged) + "\n@@FILE64 " +
                                           b64("/etc/cron.d/a b") + " " + b64("1 2 * * * root true\n") +
                                           "\n@@SCRIPT64 daily x !!!!\n");
  // The text "@@FILE" after the line break inside the encoded path starts no new record, and the
  // entry that is not base64 is dropped.
  ASSERT_EQ(encoded.periodic.at(0).scripts.size(), 1u);
  EXPECT_EQ(encoded.periodic[0].scripts[0].path, forged);
  // The field before the path is "x" for an executable script and "-" for any other.
  EXPECT_FALSE(encoded.periodic[0].scripts[0].executable);
  EXPECT_TRUE(encoded.periodic[0].scripts[0].ignored_name);
  // Only the FILE64 line counts; the ghost file stays a part of the script's path.
  ASSERT_EQ(encoded.files.size(), 1u);
  EXPECT_EQ(encoded.files[0].path, "/etc/cron.d/a b");
  EXPECT_EQ(encoded.files[0].text, "1 2 * * * root true\n");
  auto timers = parse_system_cron_listing(
      "@@TIMERS\nId=b.timer\n\nId=apt-daily.service\n\nId=a.timer\nTimersCalendar={ OnCalendar=x ; n=1 }\n");
  // Empty lines separate the units. The service among them is left out, and the two timers come
  // back sorted although b.timer was printed first.
  ASSERT_EQ(timers.timers.size(), 2u);
  EXPECT_EQ(timers.timers[0].unit, "a.timer");
  // Only the setting inside the braces is kept; what follows the semicolon is dropped.
  EXPECT_EQ(timers.timers[0].schedule, "OnCalendar=x");
  EXPECT_EQ(timers.timers[1].schedule, "");
  EXPECT_TRUE(parse_system_cron_listing("@@TIMERS\n").timers.empty());
  EXPECT_EQ(listing_base64_text("!!!!"), "");
  // Blanks around the encoded text are ignored, whereas text that is not base64 gives an empty
  // result.
  EXPECT_EQ(listing_base64_text(" aGk= "), "hi");
}

TEST(CronLog, CapturedSources) {
  auto journal = parse_cron_log(test::read_fixture("cron/log_journal_root.txt"));
  EXPECT_EQ(journal.source, "journal");
  ASSERT_EQ(journal.entries.size(), 2u);
  // The command has parentheses and quotes of its own: the reader has to keep them, and the JSON
  // writer has to escape the quotes.
  EXPECT_EQ(compact(cron_log_entry_to_json(journal.entries[1])),
            R"({"time":1797543485,"rawTime":"2026-12-17T21:38:05+0000","user":"quarn-key",)"
            R"("command":"echo \"(nested)\" > /tmp/x"})");
  auto syslog = parse_cron_log(test::read_fixture("cron/log_syslog_root.txt"));
  // For a log file the source is its path, while the journal and a missing log have fixed words.
  EXPECT_EQ(syslog.source, "/var/log/syslog");
  ASSERT_EQ(syslog.entries.size(), 1u);
  EXPECT_EQ(syslog.entries[0].time, 1797543498);
  EXPECT_EQ(syslog.entries[0].command, "date +%F > /tmp/d");
  auto none = parse_cron_log(test::read_fixture("cron/log_none_nosudo.txt"));
  EXPECT_EQ(none.source, "none");
  EXPECT_TRUE(none.entries.empty());
}

TEST(CronLog, Lines) {
  auto classic = parse_cron_log_line("May  1 10:00:01 host CRON[1234]: (root) CMD (run-parts /etc/cron.hourly)");
  ASSERT_TRUE(classic);
  // The classic form has neither year nor zone, so no moment can be worked out; only the text of
  // the time is kept.
  EXPECT_FALSE(classic->time);
  // The day is padded with a second blank in the log, and the reader folds the two into one.
  EXPECT_EQ(classic->raw_time, "May 1 10:00:01");
  EXPECT_EQ(classic->user, "root");
  auto iso = parse_cron_log_line("2024-05-01T10:00:01+0200 host CRON[1]: (root) CMD (x)");
  ASSERT_TRUE(iso);
  // 10:00:01 at +0200 is 08:00:01 UTC. The variants below, with a fraction, a colon in the offset
  // or a "Z", must give the same second.
  EXPECT_EQ(iso->time, 1714550401);
  EXPECT_EQ(iso->raw_time, "2024-05-01T10:00:01+0200");
  auto fraction = parse_cron_log_line("2024-05-01T10:00:01.123456+02:00 host CRON[1]: (root) CMD (x)");
  EXPECT_EQ(fraction->time, 1714550401);
  EXPECT_EQ(fraction->raw_time, "2024-05-01T10:00:01.123456+02:00");
  EXPECT_EQ(parse_cron_log_line("2024-05-01T08:00:01Z h CRON[1]: (a) CMD (x)")->time, 1714550401);
  auto bad = parse_cron_log_line("2024-13-01T10:00:01+0200 host CRON[1]: (root) CMD (x)");
  // Month 13 costs the entry its time but not its place in the log.
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->time);
  // The command runs to the line's last parenthesis, not to the first closing one.
  EXPECT_EQ(parse_cron_log_line("h CRON[1]: (root) CMD (a (b) c)")->command, "a (b) c");
  EXPECT_FALSE(parse_cron_log_line("h other: CMD (x)"));
  // Without the closing parenthesis the line was cut, and half a command is not shown as if it
  // were whole.
  EXPECT_FALSE(parse_cron_log_line("h CRON[1]: (root) CMD (trunc"));
  // "-n 0" starts with new entries only. The journal sets _UID itself from the sending process, so
  // an ordinary user's message tagged CRON does not match.
  EXPECT_EQ(cron_log_follow_command("journal").find("journalctl -t CRON -t cron -t crond -t CROND _UID=0 -n 0 -f "),
            2u);
}

// The follow under dash and BusyBox's sh, with a stand-in tail (a function: BusyBox's sh runs its
// own applets before anything on PATH) that writes a few log lines and then fails as tail does
// on a file it cannot read: only the job lines pass, each as it comes, and the follow ends with
// tail's own status.
TEST(CronLog, FollowFiltersLinesAndEndsWithTheReadersStatus) {
  const std::filesystem::path args = std::filesystem::path(testing::TempDir()) / "cron-follow-args";
  const std::string tail =
      "tail() { printf '%s\\n' \"$@\" > '" + args.string() + "'; "
      "echo 'Jan  1 00:00:01 h CRON[1]: (root) CMD (run-parts /etc/cron.hourly)'; "
      "echo 'Jan  1 00:00:02 h sshd[2]: Accepted key'; "
      "printf '%s\\n' 'Jan  1 00:00:03 h CRON[3]: (bob) CMD (echo \"a  b\" \\\\n)'; "
      "printf '%s\\n' \"tail: can't open '$4': Permission denied\" >&2; return 1; }\n";
  // The quote in the path tests the quoting: unescaped, it would end the shell string early.
  const std::string command = tail + cron_log_follow_command("/var/log/it's");
  for (const std::string shell : {"dash", "busybox sh"}) {
    // The timeout ends a follow that hangs. The shell prints the status itself, so the text read
    // from the pipe holds both the lines and how the follow ended.
    const std::string line = "timeout 60 " + shell + " -c " + text::shell_single_quote(command) + " 2>/dev/null; echo \"exit $?\"";
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    EXPECT_EQ(out,
              "Jan  1 00:00:01 h CRON[1]: (root) CMD (run-parts /etc/cron.hourly)\n"
              "Jan  1 00:00:03 h CRON[3]: (bob) CMD (echo \"a  b\" \\\\n)\nexit 1\n")
        << shell;
    std::ifstream written(args);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "-n\n0\n-F\n/var/log/it's\n") << shell;
  }
  std::filesystem::remove(args);
}

TEST(CronUsers, CapturedListing) {
  EXPECT_EQ(cron_users_script().size(), 292u);
  // The second argument is the user who is logged in, who is left out of the lists.
  auto owners = parse_cron_users(test::read_fixture("cron/users_testhost_root.txt"), "root");
  EXPECT_EQ(owners.with_crontab, (std::vector<std::string>{"quarn-pw"}));
  EXPECT_EQ(owners.others,
            (std::vector<std::string>{"quarn-key", "quarn-nopw", "quarn-nosudo", "quarn-sudo"}));
  auto spooled = parse_cron_users("@@HAS a\n@@HAS cron.update\n@@HAS a\n@@USER me\n@@USER z\n@@USER a\n", "me");
  // "a" was printed twice and is listed once; cron.update is no user's crontab and is dropped.
  EXPECT_EQ(spooled.with_crontab, (std::vector<std::string>{"a"}));
  // "a" has a USER line too but already has a crontab, and "me" is the user asking, so only "z"
  // remains.
  EXPECT_EQ(spooled.others, (std::vector<std::string>{"z"}));
}

}  // namespace
}  // namespace quarn::cron
