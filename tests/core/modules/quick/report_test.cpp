/*
 * Checks, in a temporary folder, that a saved report reads back exactly as written and that a
 * failed save returns the system's message with its error number.
 */
#include "core/modules/quick/report.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::quick {
namespace {

namespace fs = std::filesystem;

TEST(QuickReport, WritesTheFileWholeAndFailsWithTheSystemsNumber) {
  test::TempDir dir;
  const fs::path report = fs::path(dir.path()) / "web1-report.txt";
  // Must succeed before the loop below: the second case uses this regular file as a parent folder,
  // which gives error 20, while the absent "gone" folder gives error 2.
  ASSERT_TRUE(write_report_file(report, "Quarn system report\n").has_value());
  EXPECT_EQ(store::read_file(report).value(), "Quarn system report\n");
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {fs::path(dir.path()) / "gone" / "r.txt", "Could not save the report: No such file or directory (os error 2)"},
      {report / "r.txt", "Could not save the report: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto written = write_report_file(c.path, "x");
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error(), c.error);
  }
}

}  // namespace
}  // namespace quarn::quick
