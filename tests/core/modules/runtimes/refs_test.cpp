// References to a runtime folder: the search pattern run through the real grep and sed on a
// temporary file, the readers of the find and rewrite output, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/refs.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::runtimes {
namespace {

// The pattern is checked twice: as text, and then through grep -E and sed -E on a file, because a
// correct-looking string says nothing about how the two tools read its escapes and its closing
// group.
TEST(RuntimeRefs, PatternFindsWholePathsOnlyWithGrepAndSed) {
  // Each dot of the version is escaped, since a bare dot would let 20.11.1 match 20x11x1. The
  // group at the end asks for a slash, a character that cannot go on with the name, or the end of
  // the line.
  EXPECT_EQ(path_reference_pattern("/opt/quarn/runtimes/node/20.11.1"),
            "/opt/quarn/runtimes/node/20\\.11\\.1(/|[^0-9A-Za-z._-]|$)");
  // An unescaped plus is a repeat sign in an extended expression: /a+b would then match /aab and
  // miss the folder that is really called /a+b.
  EXPECT_EQ(path_reference_pattern("/a+b"), "/a\\+b(/|[^0-9A-Za-z._-]|$)");
  // The process number in the name keeps two test runs on one machine from writing to the same
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("quarn-refs-" + std::to_string(getpid()));
  // Four things that can follow the path: a slash, one more digit (20.11.10 is another version), a
  // blank, and the end of the line. The stream is a temporary, so it is closed and flushed at the
  // end of this statement, before grep opens the file.
  std::ofstream(file) << "ExecStart=/opt/quarn/runtimes/node/20.11.1/bin/node app.js\n"
                         "ExecStartPre=/opt/quarn/runtimes/node/20.11.10/bin/node x\n"
                         "X=/opt/quarn/runtimes/node/20.11.1 end\n"
                         "Y=/opt/quarn/runtimes/node/20.11.1\n";
  // The pattern holds parentheses, a bar and a dollar sign, all of which the shell would act on,
  // so it is passed in single quotes.
  const std::string re = ssh::shell_single_quote(path_reference_pattern("/opt/quarn/runtimes/node/20.11.1"));
  const std::string f = ssh::shell_single_quote(file.string());
  // grep -c counts lines: the first, third and fourth match. In the second the path is followed by
  // 0, which belongs to the excluded set, so the count is 3 and not 4.
  EXPECT_EQ(std::system(("test \"$(grep -cE -- " + re + " " + f + ")\" = 3").c_str()), 0);
  // The # separates the parts of the sed command because both paths hold slashes. The four
  // backslashes here become two in the shell's text and one inside its double quotes, so sed gets
  // \1 and puts back the character that the group took. Without it "20.11.1/bin" would turn into
  // "20.18.0bin".
  ASSERT_EQ(std::system(("NEW=/opt/quarn/runtimes/node/20.18.0; RE=" + re + "; sed -E -i \"s#$RE#$NEW\\\\1#g\" " + f).c_str()), 0);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The whole file is compared, so the 20.11.10 line must come through unaltered while its three
  // neighbours move to 20.18.0.
  EXPECT_EQ(text.str(),
            "ExecStart=/opt/quarn/runtimes/node/20.18.0/bin/node app.js\n"
            "ExecStartPre=/opt/quarn/runtimes/node/20.11.10/bin/node x\n"
            "X=/opt/quarn/runtimes/node/20.18.0 end\n"
            "Y=/opt/quarn/runtimes/node/20.18.0\n");
  std::filesystem::remove(file);
}

TEST(RuntimeRefs, ReadersAndRefusals) {
  // Encodes one field in base64, whose alphabet has no '|' and no line break, so any path or line
  // can stand between the separators.
  const auto b = [](std::string_view text) { return ssh::base64_encode(text); };
  // Besides the good records, the input has a carriage return at one line end, a second record of
  // the same file after another item, text that is not base64 ("1:raw" holds a colon), a record
  // that is too short, an unknown kind and a noise line.
  const auto refs = parse_refs_find(
      "REF|file|" + b("/etc/systemd/system/app.service") + "|" + b("5:ExecStart=/x/bin/node a|b") + "\r\n"
      "REF|cron|" + b("deploy") + "|" + b("2:* * * * * /x/bin/node job") + "\n"
      "REF|file|" + b("/etc/systemd/system/app.service") + "|" + b("6:ExecReload=/x/bin/node r") + "\n"
      "REF|file|" + b("/etc/cron.d/a|cron|b") + "|" + b("1:x") + "\n"
      "REF|file|/etc/crontab|1:raw\nREF|file|short\nREF|other|" + b("/x") + "|" + b("1:y") + "\nnoise\nEND|ok\n");
  // Four of the seven REF lines are usable, and two of those name app.service, which leaves three
  // items.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].title, "/etc/systemd/system/app.service");
  // Records of one file join in one item even with a crontab's record between them, and the item
  // keeps the place of its first record. The line number stays in the text, and the '|' inside the
  // first line does not cut it.
  EXPECT_EQ(refs[0].lines, (std::vector<std::string>{"5:ExecStart=/x/bin/node a|b", "6:ExecReload=/x/bin/node r"}));
  EXPECT_TRUE(refs[1].is_cron);
  EXPECT_EQ(refs[1].title, "crontab of deploy");
  // A file name that holds the separators is the one file it names.
  EXPECT_FALSE(refs[2].is_cron);
  EXPECT_EQ(refs[2].target, "/etc/cron.d/a|cron|b");
  // The closing line counts with a carriage return too, as some terminals and servers end lines
  // that way.
  EXPECT_TRUE(ran_to_end("x\nEND|ok\r\n"));
  // The mark has to be a whole line. Found inside base64, after "1:", or with one more field
  // behind it, it does not prove that the script reached its end.
  EXPECT_FALSE(ran_to_end("REF|file|" + b("x") + "|" + b("1:END|ok") + "\n1:END|ok\nEND|ok|x\n"));
  // Short lines are treated by kind: a FAIL without a reason is kept with an empty one, so that
  // the failure still shows, while a UNIT without its state is dropped.
  const auto result = parse_refs_rewrite(
      "CHANGED|/etc/cron.d/backup|/var/backups/quarn/runtimes/1/etc/cron.d/backup\nFAIL|/etc/x.service|file not found\n"
      "FAIL|systemd\nRELOADED|ok\nUNIT|app.service|active\nUNIT|short\n");
  EXPECT_EQ(to_json(result).dump(),
            R"({"changed":[["/etc/cron.d/backup","/var/backups/quarn/runtimes/1/etc/cron.d/backup"]],)"
            R"("failed":[["/etc/x.service","file not found"],["systemd",""]],"reloaded":true,"units":[["app.service","active"]]})");
  EXPECT_EQ(refs_find_command("/opt/a b").error(), "/opt/a b contains characters Quarn will not search for.");
  // Each character of this path is harmless; it is the step up through ".." that leads out of
  // /opt, so it is refused as well.
  EXPECT_EQ(refs_find_command("/opt/../etc").error(), "/opt/../etc contains characters Quarn will not search for.");
  // The second name begins with a dash, which a command could take for an option instead of a
  // user.
  for (const auto& users : {std::vector<std::string>{"Deploy"}, std::vector<std::string>{"-x"}})
    EXPECT_EQ(refs_rewrite_command("/a", "/b", {}, users).error(), "Invalid path or user.");
  // In a sed command written as in the first test, a # in the new path would end the replacement
  // early, and the rest would be read as flags.
  EXPECT_EQ(refs_rewrite_command("/a", "/b#c", {}, {}).error(), "Invalid path or user.");
  // Only the files that the search reads: a listed name can never make root edit another file.
  for (const char* file : {"/etc/x y", "/etc/hostname", "/etc/cron.d/", "/etc/cron.d/a/b",
                           "/etc/systemd/system/.service", "/etc/systemd/system/a.timer",
                           "/etc/systemd/system/a.service.d/x/y.conf", "/etc/systemd/system/a.d/y.conf",
                           "/etc/crontab2"})
    EXPECT_EQ(refs_rewrite_command("/a", "/b", {file}, {}).error(), "Invalid path or user.") << file;
  // The accepted shapes: the system crontab, a file directly in cron.d, a service unit, and a
  // .conf file directly in the drop-in folder of a service.
  for (const char* file : {"/etc/crontab", "/etc/cron.d/php", "/etc/systemd/system/app.service",
                           "/etc/systemd/system/app.service.d/override.conf"})
    EXPECT_TRUE(refs_rewrite_command("/a", "/b", {file}, {})) << file;
  // A name may end in a dollar sign. Each one is quoted again inside a script that is itself a
  // single-quoted argument, hence the '\'' around it, so the inner shell does not expand the
  // dollar sign either.
  EXPECT_NE(refs_rewrite_command("/a", "/b", {"/etc/cron.d/x"}, {"deploy", "host$"})->find("for u in '\\''deploy'\\'' '\\''host$'\\''; do"),
            std::string::npos);
  EXPECT_EQ(restart_unit_command("app.socket").error(), "Invalid unit.");
}

// The restart through a stand-in systemctl that reads its options as systemctl does (getopt):
// a unit whose name begins with "-" is still a unit.
TEST(RuntimeRefs, RestartTakesEveryUnitNameAsAUnit) {
  test::TempDir dir;
  // getopt with an empty option list fails on anything that looks like an option, so "-x.service"
  // passes only behind a "--". A restart prints nothing and ends with 0; every other request is
  // answered with "active".
  std::ofstream(dir.path() + "/systemctl") << "#!/bin/sh\ngetopt -q -o '' -- \"$@\" >/dev/null || exit 1\n"
                                              "[ \"$1\" = restart ] || echo active\n";
  std::filesystem::permissions(dir.path() + "/systemctl", std::filesystem::perms::owner_all);
  for (const std::string unit : {"app.service", "-x.service", "app@1.service"}) {
    const auto command = restart_unit_command(unit);
    ASSERT_TRUE(command) << unit;
    EXPECT_EQ(std::system(("PATH=" + dir.path() + ":$PATH dash -c " + ssh::shell_single_quote(*command) + " >/dev/null").c_str()), 0)
        << *command;
  }
}

// A rewrite of a cron file and a user's crontab, with a stand-in crontab on a spool folder and the
// backups moved into the scratch folder, under the umask sudo usually leaves: the file and the
// crontab are rewritten, and their copies are readable by root alone.
TEST(RuntimeRefs, RewriteKeepsItsCopiesPrivate) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const std::string old_path = "/opt/quarn/runtimes/node/20.11.1", new_path = "/opt/quarn/runtimes/node/20.18.0";
  fs::create_directories(dir.path() + "/bin");
  fs::create_directories(dir.path() + "/spool");
  fs::create_directories(dir.path() + "/cron.d");
  std::ofstream(dir.path() + "/bin/crontab") << "#!/bin/sh\nif [ \"$3\" = -l ]; then cat \"$SPOOL/$2\"; else cat > \"$SPOOL/$2\"; fi\n";
  fs::permissions(dir.path() + "/bin/crontab", fs::perms::owner_all);
  const std::string job = dir.path() + "/cron.d/job";
  std::ofstream(job) << "* * * * * root " << old_path << "/bin/node /srv/a.js\n";
  std::ofstream(dir.path() + "/spool/deploy") << "0 * * * * " << old_path << "/bin/node /srv/b.js\n";
  // The builder takes the real cron.d path, as it refuses files outside the folders it knows. The
  // scratch paths are put into the finished text afterwards.
  auto command = refs_rewrite_command(old_path, new_path, {"/etc/cron.d/job"}, {"deploy"});
  ASSERT_TRUE(command);
  // 15 is the length of "/etc/cron.d/job" and 18, below, that of "/var/backups/quarn". Both have
  // to follow the searched text if it changes. If the text is absent, find gives npos and replace
  // throws.
  command->replace(command->find("/etc/cron.d/job"), 15, job);
  command->replace(command->find("/var/backups/quarn"), 18, dir.path() + "/backups");
  ASSERT_EQ(std::system(("umask 022; SPOOL=" + dir.path() + "/spool PATH=" + dir.path() + "/bin:$PATH " + *command +
                         " >/dev/null").c_str()),
            0);
  std::stringstream rewritten;
  rewritten << std::ifstream(dir.path() + "/spool/deploy").rdbuf() << std::ifstream(job).rdbuf();
  EXPECT_EQ(rewritten.str(), "0 * * * * " + new_path + "/bin/node /srv/b.js\n* * * * * root " + new_path + "/bin/node /srv/a.js\n");
  int copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/backups")) {
    // Keeps just the bits of the group and of others; none left means that the owner alone has
    // access.
    const auto others = entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all);
    // The folders and the crontab's copy are checked for their own mode. The cron file's copy is
    // not, but it lies below folders that are.
    if (entry.is_directory() || entry.path().filename() == "deploy") { EXPECT_EQ(others, fs::perms::none) << entry.path(); }
    copies += entry.is_regular_file();
  }
  // One copy of the cron file and one of the crontab. The count also keeps the loop from passing
  // on a tree without files.
  EXPECT_EQ(copies, 2);
}

// A full backup folder: a copy written to a file is lost (crontab -l still exits 0, cp fails and
// leaves an empty copy). Nothing is changed, the short copies are gone and each item says why.
TEST(RuntimeRefs, RewriteStopsWhenItsCopyIsNotWhole) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  const std::string old_path = "/opt/quarn/runtimes/node/20.11.1", new_path = "/opt/quarn/runtimes/node/20.18.0";
  for (const char* sub : {"/bin", "/spool", "/cron.d"}) fs::create_directories(dir.path() + sub);
  // When its output is not a pipe, this crontab -l prints nothing and still ends with 0. A copy
  // sent straight to a file is then empty with no error to see, so the exit status alone cannot
  // show that a copy is whole.
  std::ofstream(dir.path() + "/bin/crontab")
      << "#!/bin/sh\nif [ \"$3\" = -l ]; then [ -p /dev/stdout ] || exit 0; cat \"$SPOOL/$2\"; else cat > \"$SPOOL/$2\"; fi\n";
  // Walks to its last argument, the target, empties it and fails, which leaves the same short file
  // as a cp on a full disk.
  std::ofstream(dir.path() + "/bin/cp") << "#!/bin/sh\nfor a; do t=$a; done; : > \"$t\"; exit 1\n";
  for (const char* tool : {"/bin/crontab", "/bin/cp"}) fs::permissions(dir.path() + tool, fs::perms::owner_all);
  const std::string job = dir.path() + "/cron.d/job";
  const std::string job_text = "* * * * * root " + old_path + "/bin/node /srv/a.js\n";
  const std::string tab_text = "0 * * * * " + old_path + "/bin/node /srv/b.js\n";
  std::ofstream(job) << job_text;
  std::ofstream(dir.path() + "/spool/deploy") << tab_text;
  auto command = refs_rewrite_command(old_path, new_path, {"/etc/cron.d/job"}, {"deploy"});
  ASSERT_TRUE(command);
  command->replace(command->find("/etc/cron.d/job"), 15, job);
  command->replace(command->find("/var/backups/quarn"), 18, dir.path() + "/backups");
  const std::string out = dir.path() + "/out";
  // The failure must show in the exit status as well as in the lines. The output file lies beside
  // the backup folder, not in it, so the walk at the end does not meet it.
  EXPECT_NE(std::system(("SPOOL=" + dir.path() + "/spool PATH=" + dir.path() + "/bin:$PATH " + *command + " >" + out).c_str()), 0);
  std::stringstream printed, job_now, tab_now;
  printed << std::ifstream(out).rdbuf();
  job_now << std::ifstream(job).rdbuf();
  tab_now << std::ifstream(dir.path() + "/spool/deploy").rdbuf();
  EXPECT_EQ(job_now.str(), job_text);
  EXPECT_EQ(tab_now.str(), tab_text);
  // The second item is still tried and reported after the first has failed, files before crontabs.
  // The crontab is named as the find reader names it.
  EXPECT_EQ(printed.str(), "FAIL|" + job + "|could not back up\nFAIL|crontab of deploy|could not back up\n");
  // Folders may stay behind, but a file of any length is an error. The iterator throws if the
  // backup folder itself was not made.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/backups"))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
}

}  // namespace
}  // namespace quarn::runtimes
