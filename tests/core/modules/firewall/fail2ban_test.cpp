// fail2ban: the state reader, the settings checks, the jail text and file script, bans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/fail2ban_ops.hpp"
#include "core/modules/firewall/fail2ban_state.hpp"
#include "core/modules/firewall/runner.hpp"
#include "tests/support/firewall_sections.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::firewall {
namespace {

// The counters belong to one jail and the three settings to the whole state, so they are checked
// on different objects although one output carries them all.
TEST(Fail2banState, ReadsJailsCountersAndSettings) {
  const auto state = parse_fail2ban_state(test::read_fixture("firewall/f2b_state_banned.txt"));
  EXPECT_TRUE(state.complete);
  EXPECT_TRUE(state.installed);
  EXPECT_TRUE(state.active);
  EXPECT_FALSE(state.status_error);
  ASSERT_EQ(state.jails.size(), 1u);
  const auto& sshd = state.jails[0];
  EXPECT_EQ(sshd.name, "sshd");
  EXPECT_EQ(sshd.currently_banned, 1u);
  EXPECT_EQ(sshd.total_banned, 1u);
  EXPECT_EQ(sshd.banned_ips, std::vector<std::string>{"192.0.2.10"});
  EXPECT_EQ(state.bantime, "1800");
  EXPECT_EQ(state.findtime, "300");
  EXPECT_EQ(state.maxretry, "3");
  EXPECT_TRUE(state.managed_file.starts_with("# Managed by Quarn\n[sshd]")) << state.managed_file;
  const auto json = fail2ban_state_to_json(state);
  // An object sorted by key would begin with active, so comparing the names as a vector pins the
  // order of the fields as well as their spelling.
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "active", "jails", "statusError", "bantime",
                                            "findtime", "maxretry", "managedFile", "complete"}));
  // With no error the field is still present and holds null, not an empty string.
  EXPECT_TRUE(json["statusError"].is_null());
}

TEST(Fail2banState, AStoppedServiceGivesItsErrorAndNoSettings) {
  const auto state = parse_fail2ban_state(test::read_fixture("firewall/f2b_state_stopped.txt"));
  EXPECT_TRUE(state.complete);
  EXPECT_TRUE(state.installed);
  EXPECT_FALSE(state.active);
  EXPECT_TRUE(state.jails.empty());
  // The next check dereferences the optional, so the test has to end here when there is no error
  // text.
  ASSERT_TRUE(state.status_error);
  EXPECT_TRUE(state.status_error->ends_with("ERROR   Failed to access socket path: "
                                            "/var/run/fail2ban/fail2ban.sock. Is fail2ban running?"))
      << *state.status_error;
  // The joined string is empty exactly when all three settings are, so one check covers them. The
  // text of the managed file is still reported while the service is down.
  EXPECT_EQ(state.bantime + state.findtime + state.maxretry, "");
  EXPECT_TRUE(state.managed_file.ends_with("backend = systemd")) << state.managed_file;
}

TEST(Fail2banState, EdgeCasesOfTheReader) {
  // Most cases continue straight after the active marker, so the first word they add is the
  // service state.
  const std::string head = "@@F2B_INSTALLED\nyes\n@@F2B_ACTIVE\n";
  struct Case {
    std::string what;
    std::string output;
    std::function<void(const Fail2banState&)> expect;
  };
  // The end marker alone decides completeness: the first case already has a full jail list but
  // counts as cut short, while the last has no status section at all and is complete.
  const Case cases[] = {
      {"cut short", head + "active\n@@F2B_STATUS\nStatus\n`- Jail list:\tsshd\n",
       [](const Fail2banState& s) { EXPECT_FALSE(s.complete); }},
      {"two jails, banned lists with one and two blanks, odd counters",
       head + "active\n@@F2B_STATUS\n|- Number of jail:\t2\n`- Jail list:\tsshd, recidive\n"
              "@@F2B_JAIL sshd\n|  |- Currently failed:\t7x\n|  |- Total failed:\t+12\n"
              "   |- Currently banned:\t-1\n   `- Banned IP list:\t192.0.2.1  192.0.2.2\n"
              "@@F2B_JAIL recidive\n   `- Banned IP list:\t\n@@END\n",
       [](const Fail2banState& s) {
         // A fatal check inside the lambda leaves only the lambda. That protects the indexing
         // below, and the loop still goes on to the next case.
         ASSERT_EQ(s.jails.size(), 2u);
         // A counter must be a number as a whole: 7x gives 0 rather than 7, +12 gives 12, and -1
         // gives 0 instead of wrapping round to a huge unsigned value.
         EXPECT_EQ(s.jails[0].currently_failed, 0u);
         EXPECT_EQ(s.jails[0].total_failed, 12u);
         EXPECT_EQ(s.jails[0].currently_banned, 0u);
         // Two blanks between addresses must not produce an empty entry, and the blank list of the
         // second jail must give no entries instead of one empty string.
         EXPECT_EQ(s.jails[0].banned_ips, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
         EXPECT_EQ(s.jails[1].name, "recidive");
         EXPECT_TRUE(s.jails[1].banned_ips.empty());
       }},
      {"server not answering: the status text is the error",
       head + "failed\n@@F2B_STATUS\nERROR   Failed to access socket path: /var/run/fail2ban/fail2ban.sock\n"
              "@@F2B_SSHD\nbantime=\nfindtime=\nmaxretry=\n@@F2B_LOCAL\n@@END\n",
       [](const Fail2banState& s) {
         EXPECT_FALSE(s.active);
         // The status section has no jail list line here, so its text is taken as the error.
         EXPECT_EQ(s.status_error, "ERROR   Failed to access socket path: /var/run/fail2ban/fail2ban.sock");
         EXPECT_TRUE(s.jails.empty());
         EXPECT_EQ(s.bantime, "");
       }},
      {"empty maxretry keeps the others; CRLF lines",
       head + "activating\n@@F2B_STATUS\n`- Jail list:\tsshd\n@@F2B_SSHD\nbantime=600\r\nfindtime=10m\r\nmaxretry=\r\nother=1\n@@END\n",
       [](const Fail2banState& s) {
         // A service that is still starting does not count as active, yet its settings are read.
         // The carriage return is dropped from each value, so 600 compares equal, and the unknown
         // key after them is ignored.
         EXPECT_FALSE(s.active);
         EXPECT_EQ(s.bantime, "600");
         EXPECT_EQ(s.findtime, "10m");
         EXPECT_EQ(s.maxretry, "");
       }},
      {"not installed", "@@F2B_INSTALLED\n@@F2B_ACTIVE\ninactive\n@@END\n",
       [](const Fail2banState& s) {
         EXPECT_TRUE(s.complete);
         EXPECT_FALSE(s.installed);
         // A status section that never came is not an error; only a status text without the
         // expected list is.
         EXPECT_FALSE(s.status_error);
       }},
  };
  for (const auto& c : cases) {
    // The checks sit in lambdas, so a failure would point at a lambda's line; the trace adds which
    // case was running.
    SCOPED_TRACE(c.what);
    c.expect(parse_fail2ban_state(test::section_records(c.output)));
  }
}

TEST(Fail2banSettings, ChecksAndNormalises) {
  const std::string unit =
      "Use seconds or a number with a unit (s, m, h, d, w), for example 600 or 1h. A ban time of "
      "-1 means permanent.";
  const std::string retries = "Max retries must be a number from 1 to 1000.";
  // The wanted values have defaults so that the rejected rows can stop after the error text.
  struct Case {
    std::string ban, find, max;
    std::string error;  // empty: accepted
    std::string want_ban = {}, want_find = {};
    std::uint32_t want_max = 0;
  };
  // The accepted rows show the clean-up: blanks around 600 are trimmed, +5 becomes 5 and 007
  // becomes 7. A value of -1 is allowed for the ban time but refused for the find time. Units are
  // lower case and follow a whole number directly. For retries, 0 and 1001 lie just outside the
  // range. The last row is wrong twice and expects the unit message, so the times are checked
  // before the retries.
  const Case cases[] = {
      {"-1", "10m", "5", "", "-1", "10m", 5},
      {" 600 ", "1h", "+5", "", "600", "1h", 5},
      {"1w", "30", "007", "", "1w", "30", 7},
      {"10m", "-1", "5", unit},
      {"10M", "10m", "5", unit},
      {"1.5h", "10m", "5", unit},
      {"1 h", "10m", "5", unit},
      {"", "10m", "5", unit},
      {"10m", "10m", "0", retries},
      {"10m", "10m", "1001", retries},
      {"10m", "10m", "x", retries},
      {"bad", "10m", "0", unit},
  };
  for (const auto& c : cases) {
    auto got = read_jail_settings(c.ban, c.find, c.max);
    if (c.error.empty()) {
      // The streamed error is evaluated only when the check fails, so an accepted row never asks
      // for an error it does not have.
      ASSERT_TRUE(got) << c.ban << " " << got.error();
      EXPECT_EQ(got->bantime, c.want_ban);
      EXPECT_EQ(got->findtime, c.want_find);
      EXPECT_EQ(got->maxretry, c.want_max);
    } else {
      ASSERT_FALSE(got) << c.ban << "|" << c.find << "|" << c.max;
      EXPECT_EQ(got.error(), c.error) << c.ban << "|" << c.find << "|" << c.max;
    }
  }
}

TEST(Fail2banJail, TextAndPorts) {
  EXPECT_EQ(sshd_jail_text({22, 2222}, "1h", "10m", 5),
            "# Managed by Quarn\n[sshd]\nenabled = true\nport = 22,2222\nbantime = 1h\n"
            "findtime = 10m\nmaxretry = 5\n");
  // Without any ports the jail falls back to the service name ssh instead of writing an empty port
  // line.
  EXPECT_NE(sshd_jail_text({}, "1h", "10m", 5).find("port = ssh\n"), std::string::npos);
  FirewallCache cache;
  // A server the cache knows nothing about gets port 22, so the list is not empty even before the
  // first status read.
  EXPECT_EQ(sshd_jail_ports(cache, "s1"), std::vector<std::uint16_t>{22});
  FirewallCacheEntry entry;
  entry.status.sshd_ports = {22, 2222};
  // The session also carries 2222, which the status already lists; the result must hold it once.
  entry.session = SessionPath{"203.0.113.7", "198.51.100.1", 2222, std::nullopt};
  cache.store("s1", entry);
  EXPECT_EQ(sshd_jail_ports(cache, "s1"), (std::vector<std::uint16_t>{22, 2222}));
}

// The jail file script run against a scratch folder with a stand-in fail2ban-client whose test
// answer is chosen per case.
class JailFileScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate folders. A
    // folder left by an earlier process with the same id is cleared before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("quarn-f2b-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    // Only bin is made here. Each test creates jail.d itself, and run creates tmp.
    std::filesystem::create_directories(dir_ / "bin");
    // A text with "stopped" stands for a stop that reaches the save while fail2ban tests it.
    write(dir_ / "bin" / "fail2ban-client",
          "#!/bin/sh\nif [ \"$1\" = -t ]; then\n  grep -q broken \"" + (dir_ / "jail.d").string() +
              "/quarn.local\" && { echo 'WARNING noise'; echo \"ERROR  Have not found any log file for sshd jail\"; exit 255; }\n"
              "  grep -q stopped \"" + (dir_ / "jail.d").string() + "/quarn.local\" && { kill -TERM \"$(cat \"" +
              (dir_ / "pid").string() + "\")\"; exit 0; }\n"
              "  echo OK; exit 0\nfi\nexit 0\n");
    // The shell finds a command through PATH only if it is executable, so without this the fake
    // client would be passed over.
    std::filesystem::permissions(dir_ / "bin" / "fail2ban-client",
                                 std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next step reads it or runs it. An existing file is cut to nothing first and keeps
  // its mode.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so comparing with a text that is not empty also shows
  // that the file exists.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the script with the new text on standard input, its temporary files in the scratch
  // folder's tmp and its process id in "pid"; its exit status.
  int run(const std::string& text) {
    std::string script(jail_file_script());
    // Each mention of the real folder is redirected, 20 being the length of the path searched for.
    // The loop ends because the scratch path does not contain that path; a replacement that did
    // would be found again for ever.
    for (size_t at; (at = script.find("/etc/fail2ban/jail.d")) != std::string::npos;)
      script.replace(at, 20, (dir_ / "jail.d").string());
    write(dir_ / "script.sh", with_prefix(script));
    write(dir_ / "input", text);
    // This runs on every call because a test may run the script more than once, and the checks of
    // leftovers need the folder to exist.
    std::filesystem::create_directories(dir_ / "tmp");
    // The argument after the quoted command becomes $0, which is how the inner shell learns the
    // scratch folder. It writes its own process id and then uses exec, which keeps that id, so the
    // file names the running script and the fake client can send it a TERM. The scratch bin goes
    // first in PATH so that its tools win over the system's.
    const std::string command = "PATH=" + (dir_ / "bin").string() + ":$PATH TMPDIR=" + (dir_ / "tmp").string() +
                                " sh -c 'echo $$ > \"$0/pid\"; exec sh \"$0/script.sh\"' " + dir_.string() + " < " +
                                (dir_ / "input").string() + " > " + (dir_ / "out").string() + " 2> " +
                                (dir_ / "err").string();
    // std::system returns a wait status, not the exit code: a script that exits with 1 gives 256
    // on Linux, from which the macro takes 1.
    return WEXITSTATUS(std::system(command.c_str()));
  }
  // The names in a folder.
  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Root of everything a test touches: bin for the fake tools, jail.d for the jail file, tmp for
  // temporary files, and beside them the script, its input, its process id and its two outputs.
  std::filesystem::path dir_;
};

TEST_F(JailFileScript, KeepsTheBackendAndIgnoreLinesOfTheOldFile) {
  std::filesystem::create_directories(dir_ / "jail.d");
  // Every setting but the port differs from the old file, so a run that left the old values in
  // place cannot pass.
  const std::string seven = sshd_jail_text({22}, "30m", "5m", 3);
  write(dir_ / "jail.d" / "quarn.local",
        sshd_jail_text({22}, "1h", "10m", 5) + "backend = systemd\nignoreip = 127.0.0.1/8 ::1 203.0.113.7\n");
  ASSERT_EQ(run(seven), 0) << read(dir_ / "err");
  EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"),
            seven + "backend = systemd\nignoreip = 127.0.0.1/8 ::1 203.0.113.7\n");
  EXPECT_NE(read(dir_ / "out").find("QUARN_F2B_OK"), std::string::npos);
  // A new text that brings its own ignore list replaces the old one.
  ASSERT_EQ(run(seven + "ignoreip = 10.0.0.1\n"), 0);
  // Only lines the new text lacks are carried over. It brings its own ignoreip, so backend alone
  // is added, and now comes after ignoreip instead of before it.
  EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"), seven + "ignoreip = 10.0.0.1\nbackend = systemd\n");
  size_t stray = 0;
  // Counts whatever is not the jail file itself. fail2ban also reads other .conf and .local files
  // in this folder, so a leftover there could act as settings.
  for (auto& e : std::filesystem::directory_iterator(dir_ / "jail.d")) stray += e.path().filename() != "quarn.local";
  EXPECT_EQ(stray, 0u);
}

TEST_F(JailFileScript, ALinkedJailFileStaysALink) {
  std::filesystem::create_directories(dir_ / "jail.d");
  write(dir_ / "kept.local", sshd_jail_text({22}, "1h", "10m", 5));
  // An unusual mode makes it visible if the target is swapped for a new file with default
  // permissions.
  std::filesystem::permissions(dir_ / "kept.local", std::filesystem::perms(0640));
  std::filesystem::create_symlink(dir_ / "kept.local", dir_ / "jail.d" / "quarn.local");
  const std::string seven = sshd_jail_text({2222}, "30m", "5m", 3);
  ASSERT_EQ(run(seven), 0) << read(dir_ / "err");
  // Renaming a new file over this path would replace the link itself, so the script has to write
  // to the file the link points to.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "jail.d" / "quarn.local"));
  EXPECT_EQ(read(dir_ / "kept.local"), seven);
  EXPECT_EQ(std::filesystem::status(dir_ / "kept.local").permissions(), std::filesystem::perms(0640));
  size_t stray = 0;
  // A temporary file made next to the link's target would lie in this folder, not in jail.d, which
  // is why the search is here.
  for (auto& e : std::filesystem::directory_iterator(dir_)) stray += e.path().filename().string().starts_with(".kept");
  EXPECT_EQ(stray, 0u);
}

// Settings that fail2ban rejects, and a save that a stop ends while fail2ban tests it, leave the
// old file (or none) and no temporary file.
TEST_F(JailFileScript, RejectedOrStoppedSettingsPutTheOldFileBack) {
  std::filesystem::create_directories(dir_ / "jail.d");
  const std::string old = sshd_jail_text({22}, "1h", "10m", 5);
  // The fake client looks for these words in the installed jail file, so the script must have put
  // the new text in place before it asks for the test. Both rounds therefore exercise undoing a
  // change that was really made.
  for (const std::string text : {"broken\n", "stopped\n"}) {
    SCOPED_TRACE(text);
    write(dir_ / "jail.d" / "quarn.local", old);
    // The TERM has to end in an ordinary exit with 1 as well, which an unhandled signal would not
    // give: the script must catch it and clean up first.
    EXPECT_EQ(run(text), 1);
    EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"), old);
    if (text == "broken\n") {
      // The match is exact, so the client's WARNING line must have been filtered out while its
      // ERROR line is passed on ahead of the script's own message.
      EXPECT_EQ(read(dir_ / "err"),
                "ERROR  Have not found any log file for sshd jail\n"
                "The settings were rejected by fail2ban and the previous file was restored.\n");
    }
    EXPECT_EQ(names_in(dir_ / "jail.d"), std::vector<std::string>{"quarn.local"});
    EXPECT_EQ(names_in(dir_ / "tmp"), std::vector<std::string>{});
    // The second half starts without an old file. Undoing the change then means removing the new
    // file, so the folder must end up empty.
    std::filesystem::remove(dir_ / "jail.d" / "quarn.local");
    EXPECT_EQ(run(text), 1);
    EXPECT_EQ(names_in(dir_ / "jail.d"), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir_ / "tmp"), std::vector<std::string>{});
  }
}

// A save that cannot copy the old file aside changes nothing.
TEST_F(JailFileScript, AnUncopiedOldFileStopsTheSave) {
  std::filesystem::create_directories(dir_ / "jail.d");
  const std::string old = sshd_jail_text({22}, "1h", "10m", 5);
  // cp cannot copy the old file aside (a full /tmp): the rejected text never replaces it.
  write(dir_ / "jail.d" / "quarn.local", old);
  // This cp hides the real one for the script and fails on every call.
  write(dir_ / "bin" / "cp", "#!/bin/sh\necho 'cp: error writing: No space left on device' >&2\nexit 1\n");
  std::filesystem::permissions(dir_ / "bin" / "cp", std::filesystem::perms::owner_all);
  // The text is one the fake client would reject. Had the script gone on, its ERROR line would
  // show up in the exact comparison of the error output below.
  EXPECT_EQ(run("broken\n"), 1);
  EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"), old);
  EXPECT_EQ(read(dir_ / "err"),
            "cp: error writing: No space left on device\n"
            "The jail file could not be copied aside, so it was not changed.\n");
  EXPECT_EQ(names_in(dir_ / "tmp"), std::vector<std::string>{});
}

// A new text that a full /tmp cuts short changes nothing: an empty jail would pass fail2ban's test
// and turn the jail off while the save said it was saved.
TEST_F(JailFileScript, ANewTextCutByAFullTemporaryFolderStopsTheSave) {
  std::filesystem::create_directories(dir_ / "jail.d");
  // cat refuses to write standard input into the temporary folder, as a full one does.
  const std::string real_cat = test::system_tool("cat");
  // The pattern joins the number of arguments and the target of standard output. A cat without
  // arguments writing to a file in tmp gives 0: followed by that path and fails, after draining
  // its input. A cat with a file name gives 1: and is handed to the real tool.
  write(dir_ / "bin" / "cat",
        "#!/bin/sh\ncase $#:$(readlink /proc/$$/fd/1) in\n  0:\"$TMPDIR\"/*) " + real_cat +
            " >/dev/null; echo 'cat: write error: No space left on device' >&2; exit 1;;\nesac\nexec " + real_cat +
            " \"$@\"\n");
  std::filesystem::permissions(dir_ / "bin" / "cat", std::filesystem::perms::owner_all);
  const std::string old = sshd_jail_text({22}, "1h", "10m", 5);
  // The round without an old file has to come first, because the second round leaves one in the
  // folder.
  for (const bool had : {false, true}) {
    SCOPED_TRACE(had ? "an old file" : "no old file");
    if (had) write(dir_ / "jail.d" / "quarn.local", old);
    EXPECT_EQ(run(sshd_jail_text({2222}, "30m", "5m", 3)), 1);
    EXPECT_EQ(read(dir_ / "err"),
              "cat: write error: No space left on device\n"
              "The new settings could not be copied to the temporary folder, so the jail file was not changed.\n");
    EXPECT_EQ(names_in(dir_ / "jail.d"), had ? std::vector<std::string>{"quarn.local"} : std::vector<std::string>{});
    if (had) {
      EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"), old);
    }
    EXPECT_EQ(names_in(dir_ / "tmp"), std::vector<std::string>{});
  }
}

// Rejected settings on a disk too full to put the old text back: the old file is never left cut
// while the run says it was restored, and its text stays in the temporary copy the run names.
TEST_F(JailFileScript, AnOldFileThatCannotGoBackIsKeptAndNotCalledRestored) {
  std::filesystem::create_directories(dir_ / "jail.d");
  const std::string old = sshd_jail_text({22}, "1h", "10m", 5);
  write(dir_ / "jail.d" / "quarn.local", old);
  // Whatever copies the old text back from the temporary folder writes three bytes and fails.
  for (const auto& [tool, from, to] : {std::tuple<std::string, std::string, std::string>{"cat", "$2", ""},
                                       {"cp", "$3", " > \"$4\""}}) {
    // The table says where each tool has its source: the second argument for cat, the third for
    // cp. The target is standard output for cat and the fourth argument for cp, so either way of
    // copying back is caught.
    const std::string real = test::system_tool(tool);
    // Only a source inside tmp triggers the failure, so copying the old file aside still works.
    // Copying it back yields just the first three bytes, "# M", and an error.
    write(dir_ / "bin" / tool, "#!/bin/sh\ncase " + from + " in\n  \"$TMPDIR\"/*) head -c 3 \"" + from + "\"" + to +
                                   "; echo '" + tool + ": write error: No space left on device' >&2; exit 1;;\nesac\nexec " +
                                   real + " \"$@\"\n");
    std::filesystem::permissions(dir_ / "bin" / tool, std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(run("broken\n"), 1);
  const std::string err = read(dir_ / "err");
  EXPECT_EQ(err.find("restored"), std::string::npos) << err;
  EXPECT_NE(err.find("The settings were rejected by fail2ban.\n"), std::string::npos) << err;
  // The file holds one whole text, and the old one is where the run says.
  EXPECT_EQ(read(dir_ / "jail.d" / "quarn.local"), "broken\n");
  const std::string kept = "its text is kept in ";
  const auto at = err.find(kept);
  // Without this stop, a missing phrase would make the offsets below wrap round.
  ASSERT_NE(at, std::string::npos) << err;
  // The path ends at a full stop followed by a line break, so dots within the path do not cut it.
  // The phrase is 20 characters long: found at 40 with the end at 75, it gives a path of 15
  // characters from position 60.
  const auto end = err.find(".\n", at);
  EXPECT_EQ(read(err.substr(at + kept.size(), end - at - kept.size())), old);
  // Only jail.d is checked for leftovers, because the copy in tmp is meant to stay.
  EXPECT_EQ(names_in(dir_ / "jail.d"), std::vector<std::string>{"quarn.local"});
}

TEST(Fail2banBans, JailsAddressesAndOwnConnection) {
  // Blanks, slashes, quotes, semicolons and the empty name are refused, since the name becomes
  // part of a shell command and a client argument.
  for (std::string_view bad : {"ssh d", "a/b", "x'y", "", "sshd; touch /tmp/x"})
    EXPECT_FALSE(valid_jail_name(bad)) << bad;
  EXPECT_TRUE(valid_jail_name("nginx-http_auth.1"));
  const std::optional<SessionPath> session = SessionPath{"203.0.113.7", "198.51.100.1", 22, std::nullopt};
  const std::pair<std::string, bool> cases[] = {
      {"203.0.113.7", true},  {"203.0.113.0/24", true}, {"0.0.0.0/0", true},
      {"203.0.113.8", false}, {"2001:db8::1", false},   {"2001:db8::/32", false},
  };
  for (const auto& [ip, refused] : cases) {
    auto got = ban_lockout(session, ip);
    EXPECT_EQ(got.has_value(), refused) << ip;
    if (refused) {
      EXPECT_EQ(*got, ip + " is the address this connection comes from (203.0.113.7). Banning it "
                           "would lock you out.");
    }
  }
  // With no known session there is no address to protect, so nothing is refused.
  EXPECT_FALSE(ban_lockout(std::nullopt, "203.0.113.7"));
  EXPECT_EQ(fail2ban_ban_command("sshd", "192.0.2.10", true),
            "fail2ban-client set 'sshd' banip '192.0.2.10'");
  EXPECT_EQ(fail2ban_ban_command("sshd", "192.0.2.10", false),
            "fail2ban-client set 'sshd' unbanip '192.0.2.10'");
}

TEST(Fail2banInstall, TheJailTextIsQuotedIntoTheScript) {
  const auto script = fail2ban_install_script("a'b\n");
  // A quote inside the text closes the quoted string, adds an escaped quote and opens a new
  // string, so a'b becomes 'a'\''b'. The line break stays as it is inside the quotes, and the %s
  // format keeps printf from interpreting percent signs or backslashes in the text.
  EXPECT_NE(script.find("printf '%s' 'a'\\''b\n' > \"$f\""), std::string::npos) << script;
  // The marker for the file must be replaced throughout, or the shell would see it as a literal
  // word.
  EXPECT_EQ(script.find("@FILE@"), std::string::npos);
}

}  // namespace
}  // namespace quarn::firewall
