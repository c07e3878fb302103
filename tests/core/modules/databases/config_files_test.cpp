/*
 * Checks the naming rule for configuration backups and the shell commands that read, save and
 * restore a configuration file. The path checks compare strings, while the save test runs the
 * commands under sh in a temporary directory. It then looks at content, permissions and leftover
 * files, since a save has to replace the whole file or leave it as it was.
 */
#include "core/modules/databases/config_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarn::databases {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command under /bin/sh with `input` on its standard input; answers its exit status.
int run_sh(const std::string& command, const std::string& input) {
  // Putting the command in a script file avoids a second layer of quoting and leaves standard
  // input free for the file content. The process id keeps parallel test runs apart.
  auto script = fs::temp_directory_path() / ("quarn-cfg-" + std::to_string(::getpid()) + ".sh");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before sh opens it.
  std::ofstream(script) << command;
  FILE* pipe = popen(("sh " + script.string() + " 2>/dev/null").c_str(), "w");
  std::fwrite(input.data(), 1, input.size(), pipe);
  // Closing the pipe gives the command its end of input and waits for it, so the script may be
  // removed afterwards.
  int status = pclose(pipe);
  fs::remove(script);
  return WEXITSTATUS(status);
}

TEST(DbConfigFiles, BackupPaths) {
  EXPECT_TRUE(is_config_backup_path("/etc/my.cnf.quarn-bak-20261218-101010-42"));
  EXPECT_FALSE(is_config_backup_path("etc/my.cnf.quarn-bak-1"));
  EXPECT_FALSE(is_config_backup_path("/etc/my.cnf.quarn-bak-1\n"));
  EXPECT_FALSE(is_config_backup_path("/etc/my.cnf"));
  EXPECT_TRUE(is_backup_of("/etc/my.cnf.quarn-bak-20261218-101010-42", "/etc/my.cnf"));
  EXPECT_FALSE(is_backup_of("/etc/my.cnf.quarn-bak-20261218-101010-42", "/etc/mysql/my.cnf"));
  // The name before the backup suffix has to equal the original path; a shared beginning is not
  // enough.
  EXPECT_FALSE(is_backup_of("/etc/my.cnf.d.quarn-bak-1", "/etc/my.cnf"));
  EXPECT_EQ(restore_file_command("/a b.quarn-bak-1", "/a b"), "cat -- '/a b.quarn-bak-1' > '/a b'");
  EXPECT_EQ(config_read_command("/etc/x'y"), "head -c 2000001 -- '/etc/x'\\''y'");
}

TEST(DbConfigFiles, SaveWritesWholeOrNothing) {
  // The blank in the directory name tests the quoting in the commands.
  auto dir = fs::temp_directory_path() / ("quarn cfg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto target = dir / "my.cnf";
  std::ofstream(target) << "old\n";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, dir / "link.cnf");
  const auto backup = dir / "my.cnf.quarn-bak-1";
  std::ofstream(backup) << "old\n";
  // Three entries are expected: the file, the link and the backup. A temporary file left behind
  // would raise the count.
  auto entries = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };

  // Fewer bytes than announced, as when the connection drops: nothing changes, nothing is left.
  EXPECT_EQ(run_sh(config_save_command(target.string(), backup.string(), 10), "new"), 1);
  EXPECT_EQ(slurp(target), "old\n");
  EXPECT_EQ(entries(), 3);

  EXPECT_EQ(run_sh(config_save_command(target.string(), backup.string(), 9), "[mysqld]\n"), 0);
  EXPECT_EQ(slurp(target), "[mysqld]\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(dir / "link.cnf"));
  EXPECT_EQ(entries(), 3);

  // Zero announced bytes is a valid save that empties the file, unlike the short input above.
  EXPECT_EQ(run_sh(config_save_command(target.string(), backup.string(), 0), ""), 0);
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(run_sh(restore_file_command(backup.string(), target.string()), ""), 0);
  EXPECT_EQ(slurp(target), "old\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quarn::databases
