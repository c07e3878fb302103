#include "core/store/data_folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
    auto second = lock_data_folder(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Another Quarn process is using the data folder " + folder.string() +
                                  ". Close it first, or give this one a folder of its own with "
                                  "QUARN_DATA_DIR.");
  }
  // Both holds above have ended.
  EXPECT_TRUE(lock_data_folder(made));
  make_private_folder(fs::path(dir.path()) / "b" / "c");
  EXPECT_EQ(mode_of(fs::path(dir.path()) / "b" / "c"), fs::perms::owner_all);
}

}  // namespace
}  // namespace quarn::store
