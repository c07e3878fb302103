// Local files of transfers and saves: FIFOs, devices and folders are refused without waiting and
// before anything is written; a save that fails part way leaves the old content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/modules/files/local_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::files {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(LocalFile, OnlyRegularFilesAreOpened) {
  test::TempDir dir;
  const std::string fifo = dir.path() + "/pipe", folder = dir.path() + "/folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  // A FIFO with no other end would hold a blocking open for ever.
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    auto read = open_local_for_reading(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), path + " is not a regular file");
    auto write = open_local_for_writing(path);
    ASSERT_FALSE(write) << path;
    EXPECT_EQ(write.error(), path + " is not a regular file");
  }
  const std::string file = dir.path() + "/f";
  put(file, "old");
  auto write = open_local_for_writing(file);
  ASSERT_TRUE(write) << write.error();
  // Back to blocking writes, so that a full pipe of the kernel never reads as a failure.
  EXPECT_EQ(::fcntl(write->fd(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(write_all(write->fd(), "new"));
  ASSERT_TRUE(write->close());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(open_local_for_reading(dir.path() + "/none").error(),
            "No such file or directory (os error 2)");
}

TEST(LocalFile, SaveReplacesRegularFilesOnly) {
  test::TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A device of the test's own, never the machine's: a save that replaced it as root would leave
  // the system without the real one.
  std::vector<std::string> refused = {fifo, dir.path()};
  const std::string device = dir.path() + "/full";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) refused.push_back(device);
  for (const std::string& path : refused)
    EXPECT_EQ(save_local_file(path, "x").error(), "Not a regular file.") << path;
  if (refused.size() == 3) { EXPECT_EQ(std::filesystem::symlink_status(device).type(), std::filesystem::file_type::character); }

  const std::string file = dir.path() + "/f", link = dir.path() + "/l";
  put(file, "old content");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  std::filesystem::create_symlink("f", link);
  ASSERT_TRUE(save_local_file(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_TRUE(save_local_file(dir.path() + "/fresh", ""));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + "/fresh"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
            static_cast<std::ptrdiff_t>(refused.size() + 2));
}

// A file size limit makes the kernel take part of a write and refuse the rest, as a full disk
// does: the error has its number and the old content stays.
TEST(LocalFile, SaveCutShortKeepsTheOldContent) {
  test::TempDir dir;
  const std::string file = dir.path() + "/f";
  put(file, "old");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_local_file(file, std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quarn::files
