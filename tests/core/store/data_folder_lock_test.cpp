#include "core/store/data_folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& folder) {
  return fs::status(folder).permissions() & fs::perms::all;
}

// The folder is private whether it was missing or made wider before, and a second hold on it is
// refused with a sentence that names it until the first is gone.
TEST(DataFolderLock, MakesTheFolderPrivateAndHoldsItForOne) {
  test::TempDir dir;
  const fs::path made = fs::path(dir.path()) / "a" / "Quarn";
  const fs::path wide = fs::path(dir.path()) / "wide";
  fs::create_directory(wide);
  fs::permissions(wide, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const auto& folder : {made, wide}) {
    auto held = lock_data_folder(folder);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(*held);
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
    auto second = lock_data_folder(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another Quarn process is using the data folder " + folder.string() +
                                  ". Close it, then start Quarn again. To run a second Quarn "
                                  "beside it, start that one from a terminal with a data folder "
                                  "of its own in QUARN_DATA_DIR and a runtime folder of its own "
                                  "in XDG_RUNTIME_DIR.");
  }
  // Both holds above have ended.
  auto again = lock_data_folder(made);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  make_private_folder(fs::path(dir.path()) / "b" / "c");
  EXPECT_EQ(mode_of(fs::path(dir.path()) / "b" / "c"), fs::perms::owner_all);
}

// A folder that cannot hold the lock file is no reason to refuse the start: it gives no lock,
// and the saves in it fail later with their own sentences.
TEST(DataFolderLock, GivesNoLockWhereTheFolderCannotHoldOne) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "Quarn";
  { std::ofstream(file) << "not a folder"; }
  for (const auto& folder : {file, file / "below"}) {
    auto held = lock_data_folder(folder);
    ASSERT_TRUE(held) << held.error();
    EXPECT_FALSE(*held) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace quarn::store
