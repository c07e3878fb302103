// The whole-write functions run for real, under dash and BusyBox's sh, each with the system's
// GNU tools and with BusyBox's own, on a scratch folder.
#include "core/ssh/whole_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::ssh {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The program's full path, as the runs below set PATH to a tool set of their own.
std::string program_path(const std::string& name) {
  FILE* p = popen(("command -v " + name).c_str(), "r");
  char line[512] = {};
  if (p) {
    if (!std::fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
  }
  std::string s(line);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Case {
  std::string name;
  std::optional<std::string> before;  // the target's text, none for a new file
  unsigned before_mode;
  std::string call;   // the script after the functions; "$T" is the target
  std::string input;  // standard input
  bool written;
  std::string after;  // the target's text afterwards (when it exists)
  unsigned after_mode;
  std::optional<std::string> error = std::nullopt;  // on failure, held in the error when not the short text
};

TEST(WholeWrite, OnlyAWholeTextReachesTheTarget) {
  ASSERT_EQ(std::system("command -v dash >/dev/null && command -v busybox >/dev/null"), 0)
      << "dash and busybox (busybox-static) are needed";
  test::TempDir scratch;
  // BusyBox's tools alone, as on Alpine: a folder of its applets and nothing else on PATH.
  const fs::path applets = fs::path(scratch.path()) / "busybox";
  fs::create_directories(applets);
  const std::string busybox = program_path("busybox");
  for (const char* tool : {"sh", "cat", "wc", "stat", "chown", "chmod", "mv", "rm", "mktemp",
                           "readlink", "dirname", "basename", "cp", "id"})
    fs::create_symlink(busybox, applets / tool);

  const std::string not_whole(kTextNotWhole);
  const std::string big(2000, 'x');
  // The text taken whole, then copied under a limit of 512 bytes a file.
  const auto kept_within = [](const std::string& bytes) {
    return "qn_take '' " + bytes + R"( && { trap '' XFSZ; ulimit -f 1; qn_copy "$qn_wt" "$T"; })";
  };
  const std::string no_room = "cat() { command cat \"$@\" > /dev/full; }; ";
  const std::vector<Case> cases = {
      {"a whole text", "old\n", 0640, R"(qn_take "$T" 4 && qn_put)", "new!", true, "new!", 0640},
      {"a text cut short", "old\n", 0640, R"(qn_take "$T" 5 && qn_put)", "new!", false, "old\n", 0640},
      {"more than announced", "old\n", 0640, R"(qn_take "$T" 3 && qn_put)", "new!", false, "old\n", 0640},
      {"nothing at all", "old\n", 0600, R"(qn_take "$T" 4 && qn_put)", "", false, "old\n", 0600},
      {"a new file", std::nullopt, 0, R"(qn_take "$T" 3 && qn_put)", "abc", true, "abc", 0644},
      {"a new file cut short", std::nullopt, 0, R"(qn_take "$T" 4 && qn_put)", "abc", false, "", 0},
      {"after the current text", "a\n", 0600, R"(qn_take "$T" 2 + && qn_put)", "b\n", true, "a\nb\n", 0600},
      {"after the current text, cut short", "a\n", 0600, R"(qn_take "$T" 3 + && qn_put)", "b\n", false, "a\n", 0600},
      {"mode and owner given", "old\n", 0666, R"x(qn_take "$T" 1 && qn_put 644 "$(id -u):$(id -g)")x", "x", true, "x", 0644},
      {"an owner that cannot be set", "old\n", 0640, R"(qn_take "$T" 1 && qn_put 644 quarn-no-such-user)", "x", false, "old\n", 0640,
       std::string(kOwnerNotSet)},
      {"the set-id bit kept", "old\n", 02755, R"(qn_take "$T" 1 && qn_put)", "x", true, "x", 02755},
      // No target: the text waits in the temporary folder for the caller's own use.
      {"no target", "old\n", 0640, R"(qn_take '' 3 && cp -- "$qn_wt" "$T")", "abc", true, "abc", 0640},
      {"no target, cut short", "old\n", 0640, R"(qn_take '' 4 && cp -- "$qn_wt" "$T")", "abc", false, "old\n", 0640},
      // A second take drops the first one's file.
      {"taken twice", "old\n", 0640, "qn_take '' 2 <<'E'\nx\nE\nqn_take \"$T\" 2 && qn_put", "ab", true, "ab", 0640},
      // A copy in place; a file size limit stands in for a full disk (cat gets EFBIG).
      {"a copy in place", "old\n", 0640, R"(qn_take '' 4 && qn_copy "$qn_wt" "$T")", "new!", true, "new!", 0640},
      {"a copy cut half-way", "old\n", 0640, kept_within("2000"), big, false, "old\n", 0640, "File too large"},
      {"old text that does not fit aside", big, 0600, kept_within("3"), "new", false, big, 0600, "File too large"},
      {"a new file cut half-way", std::nullopt, 0, kept_within("2000"), big, false, "", 0, "File too large"},
      // A full disk: cat's real error, as /dev/full gives it, stands in for the folder's file system
      // ({T} is the target, {dir} its folder and {tmp} the temporary folder).
      {"no room for the text beside the file", "old\n", 0640, no_room + R"(qn_take "$T" 4 && qn_put)", "new!",
       false, "old\n", 0640,
       "Could not save {T}: the disk is full (No space left on device). A save needs room for a copy of the file "
       "beside it, in {dir}.\n"},
      {"no room for the old text beside the file", "old\n", 0640,
       R"(qn_take "$T" 4 && )" + no_room + R"(qn_copy "$qn_wt" "$T")", "new!", false, "old\n", 0640,
       "Could not save {T}: the disk is full (No space left on device). A save needs room for a copy of the file "
       "beside it, in {dir}.\n"},
      {"no room for the text in the temporary folder", "old\n", 0640, no_room + "qn_take '' 4", "new!", false,
       "old\n", 0640,
       "Could not save the text: the disk is full (No space left on device). A save needs room for a copy of the "
       "file in the temporary folder, {tmp}.\n"},
      {"no room for the text in the file itself", "old\n", 0640,
       R"(qn_take '' 4 && cat() { if [ "$2" = "$qn_wt" ]; then command cat "$@" > /dev/full; else command cat "$@"; fi; }; qn_copy "$qn_wt" "$T")",
       "new!", false, "old\n", 0640, "Could not save {T}: the disk is full (No space left on device).\n"},
  };
  const std::vector<std::pair<std::string, std::string>> shells = {{"dash", program_path("dash")},
                                                                   {"busybox sh", busybox + " sh"}};
  const std::vector<std::pair<std::string, std::string>> tool_sets = {{"GNU tools", "/usr/bin:/bin"},
                                                                      {"BusyBox tools", applets.string()}};
  int n = 0;
  for (const auto& [shell_name, shell] : shells)
    for (const auto& [tools_name, path] : tool_sets)
      for (const auto& c : cases) {
        const std::string label = c.name + " (" + shell_name + ", " + tools_name + ")";
        const fs::path run = fs::path(scratch.path()) / ("run" + std::to_string(n++));
        const fs::path work = run / "work", tmp = run / "tmp";
        fs::create_directories(work);
        fs::create_directories(tmp);
        const fs::path target = work / "it's.conf";
        if (c.before) {
          std::ofstream(target, std::ios::binary) << *c.before;
          ASSERT_EQ(::chmod(target.c_str(), c.before_mode), 0);
        }
        std::ofstream(run / "s.sh") << whole_write_functions() << "T=" << text::shell_single_quote(target.string())
                                    << "\n" << c.call << "\n";
        std::ofstream(run / "in", std::ios::binary) << c.input;
        const std::string command = "cd " + text::shell_single_quote(run.string()) + " && TMPDIR=" +
                                    text::shell_single_quote(tmp.string()) + " PATH=" +
                                    text::shell_single_quote(path) + " " + shell + " s.sh < in 2> err";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << label;
        const std::string err = slurp(run / "err");
        EXPECT_EQ(WEXITSTATUS(status) == 0, c.written) << label << ": " << err;
        if (c.written || !c.error)
          EXPECT_EQ(err, c.written ? "" : not_whole + "\n") << label;
        else {
          std::string expected = *c.error;
          for (const auto& [name, value] : {std::pair<std::string, std::string>{"{T}", target.string()},
                                            {"{dir}", work.string()}, {"{tmp}", tmp.string()}})
            if (const size_t at = expected.find(name); at != std::string::npos) expected.replace(at, name.size(), value);
          EXPECT_NE(err.find(expected), std::string::npos) << label << ": " << err;
        }
        if (c.before || c.written) {
          EXPECT_EQ(slurp(target), c.after) << label;
          EXPECT_EQ(mode_of(target), c.after_mode) << label;
        } else {
          EXPECT_FALSE(fs::exists(target)) << label;
        }
        // No temporary file is left beside the target or in the temporary folder.
        EXPECT_EQ(entries(work), (c.before || c.written ? std::vector<std::string>{"it's.conf"}
                                                        : std::vector<std::string>{}))
            << label;
        EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << label;
      }
}

TEST(WholeWrite, ACopyCutByASignalPutsTheOldTextBack) {
  // The copy reads a FIFO: part of the text is in the target when the signal comes, and the
  // shell's trap runs once its cat ends with the FIFO.
  for (const std::string shell : {"dash", "busybox sh"}) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "target";
    std::ofstream(target) << "old text\n";
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::ofstream(fs::path(dir.path()) / "s.sh") << whole_write_functions() << "qn_copy in target\n";
    const std::string command =
        "cd " + text::shell_single_quote(dir.path()) + " && mkfifo in && { " + shell +
        " s.sh 2>/dev/null & pid=$!; exec 3>in; printf partial >&3; "
        "until [ \"$(cat target)\" = partial ]; do sleep 0.01; done; kill -TERM $pid; exec 3>&-; "
        "wait $pid; echo $? > status; rm in s.sh; }";
    ASSERT_EQ(std::system(command.c_str()), 0) << shell;
    EXPECT_EQ(slurp(fs::path(dir.path()) / "status"), "1\n") << shell;
    EXPECT_EQ(slurp(target), "old text\n") << shell;
    EXPECT_EQ(mode_of(target), 0640u) << shell;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"status", "target"})) << shell;
  }
}

TEST(WholeWrite, ATargetThatCannotBeOpenedFailsTheCopyAndTheScriptGoesOn) {
  // A folder stands in for a file on a read-only file system or one the login may not write:
  // its open is refused even to root. The copy fails, and the caller's sentence and clean-up run.
  for (const std::string shell : {"dash", "busybox sh"}) {
    test::TempDir dir;
    fs::create_directory(fs::path(dir.path()) / "target");
    std::ofstream(fs::path(dir.path()) / "s.sh")
        << whole_write_functions()
        << "printf new > src\nqn_copy src target || { rm -f src; echo 'not written'; }\nrm s.sh\n";
    const std::string command =
        "cd " + text::shell_single_quote(dir.path()) + " && " + shell + " s.sh > out 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << shell;
    EXPECT_EQ(WEXITSTATUS(status), 0) << shell;
    EXPECT_EQ(slurp(fs::path(dir.path()) / "out"), "not written\n") << shell;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out", "target"})) << shell;
    EXPECT_EQ(entries(fs::path(dir.path()) / "target"), std::vector<std::string>{}) << shell;
  }
}

// Renamed over as root, a device became a plain file: /dev/null so, where a masked unit's link
// leads. The nodes are the test's own, never the machine's.
TEST(WholeWrite, ADeviceOrFifoIsNeverReplaced) {
  for (const std::string shell : {"dash", "busybox sh"}) {
    test::TempDir dir;
    const fs::path root = dir.path();
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", root / "masked.service");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"pipe", "qn_take \"$T\" 3 && qn_put"},
        {"masked.service", "qn_take \"$T\" 3 && qn_put"},
        // The target turns into a FIFO between the take and the put.
        {"later", "qn_take \"$T\" 3 && rm -f -- \"$T\" && mkfifo -- \"$T\" && qn_put"},
    };
    if (::mknod((root / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
      cases.push_back({"null", "qn_take \"$T\" 3 + && qn_put"});
    for (const auto& [name, call] : cases) {
      const fs::path target = root / name;
      if (name == "later") std::ofstream(target) << "old";
      std::ofstream(root / "s.sh") << whole_write_functions() << "T=" << text::shell_single_quote(target.string())
                                   << "\n" << call << "\n";
      const std::string command = "cd " + text::shell_single_quote(root.string()) + " && printf abc | " + shell +
                                  " s.sh 2> err";
      const int status = std::system(command.c_str());
      const std::string label = name + " (" + shell + ")";
      ASSERT_TRUE(WIFEXITED(status)) << label;
      EXPECT_NE(WEXITSTATUS(status), 0) << label;
      EXPECT_EQ(slurp(root / "err"), target.string() + " is not a regular file; it was not changed.\n") << label;
      const auto kind = fs::status(target).type();
      EXPECT_TRUE(kind == fs::file_type::fifo || kind == fs::file_type::character) << label;
      if (name == "later") fs::remove(target);
    }
    fs::remove(root / "s.sh");
    fs::remove(root / "err");
    std::vector<std::string> left = {"masked.service", "pipe"};
    if (cases.size() == 4) left.insert(left.begin() + 1, "null");
    EXPECT_EQ(entries(root), left) << shell;
  }
}

TEST(WholeWrite, ALinkStaysALink) {
  test::TempDir dir;
  const fs::path real = fs::path(dir.path()) / "real.ini", link = fs::path(dir.path()) / "link.ini";
  std::ofstream(real) << "old\n";
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.ini", link);
  std::ofstream(fs::path(dir.path()) / "s.sh")
      << whole_write_functions() << "qn_take " << text::shell_single_quote(link.string()) << " 4 && qn_put\n";
  const std::string command = "cd " + text::shell_single_quote(dir.path()) + " && printf 'new!' | dash s.sh";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "new!");
  EXPECT_EQ(mode_of(real), 0640u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.ini", "real.ini", "s.sh"}));
}

}  // namespace
}  // namespace quarn::ssh
