/*
 * Checks the CSV export of the activity log at three levels: the quoting of one cell, the text
 * built from a log and a list of ids, and the file written to disk. A small fixed log feeds the
 * last two, so their expected text can be spelled out in full. The file test goes on from what its
 * earlier steps left in a temporary folder, so the order of its steps matters.
 */
#include "core/activity/csv_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::activity {
namespace {

// A leading =, +, -, @, tab or carriage return gets an apostrophe in front, because a spreadsheet
// may evaluate such a cell as a formula. Position decides: a=b stays as it is. Inner quotes are
// doubled as well, so ="x" ends up as "'=""x""".
TEST(CsvExport, CellsAreAlwaysQuotedAndFormulasDefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"=SUM(A1:A9)", R"x("'=SUM(A1:A9)")x"},
      {"-", R"("'-")"},
      {"+1", R"("'+1")"},
      {"@cmd", R"("'@cmd")"},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say ""hi""")"},
      {R"(="x")", R"("'=""x""")"},
      {"two\nlines", "\"two\nlines\""},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(csv_cell(text), cell) << text;
}

std::vector<Entry> sample_log() {
  // Newest first, as the log keeps it.
  return {
      {"id-3", "2025-03-04T09:05:07Z", "web-1, web-2", "=Broadcast", "line one\nline two",
       "sudo systemctl restart nginx", ActivityKind::task},
      {"id-2", "2025-03-04T09:00:00Z", "", "Connection lost", R"(said "bye")", std::nullopt,
       ActivityKind::warning},
      {"id-1", "2025-03-03T23:59:59Z", "db", "Finished", "", std::nullopt, ActivityKind::success},
  };
}

// An id that is not in the log adds no row. In the rows, time and kind stand bare while the other
// cells are quoted, and an absent command looks the same as an empty one. Newlines separate the
// rows; none follows the last.
TEST(CsvExport, KeepsChosenEntriesInLogOrder) {
  const auto log = sample_log();
  const std::vector<std::string> ids{"id-1", "unknown", "id-3", "id-2"};
  EXPECT_EQ(activity_csv(log, ids),
            "time,server,kind,event,detail,command\n"
            "2025-03-04T09:05:07Z,\"web-1, web-2\",task,\"'=Broadcast\",\"line one\nline two\","
            "\"sudo systemctl restart nginx\"\n"
            "2025-03-04T09:00:00Z,\"\",warning,\"Connection lost\",\"said \"\"bye\"\"\",\"\"\n"
            "2025-03-03T23:59:59Z,\"db\",success,\"Finished\",\"\",\"\"");

  // The ids only select: with id-1 asked for before id-2, the row of id-2 still comes first.
  const std::vector<std::string> oldest_first{"id-1", "id-2"};
  const std::string two = activity_csv(log, oldest_first);
  EXPECT_LT(two.find("Connection lost"), two.find("Finished"));
}

TEST(CsvExport, NoIdsGivesTheHeaderAlone) {
  EXPECT_EQ(activity_csv(sample_log(), {}), "time,server,kind,event,detail,command");
}

TEST(CsvExport, WritesTheFileOrSaysWhyNot) {
  test::TempDir dir;
  const auto path = std::filesystem::path(dir.path()) / "export";
  ASSERT_TRUE(store::write_file_plain(path, "an older, longer content to be replaced").has_value());
  const auto log = sample_log();
  const std::vector<std::string> ids{"id-1"};
  ASSERT_TRUE(export_activity_csv(path, log, ids).has_value());
  EXPECT_EQ(store::read_file(path).value(),
            "time,server,kind,event,detail,command\n"
            "2025-03-03T23:59:59Z,\"db\",success,\"Finished\",\"\",\"\"");

  // The export replaces the file whole instead of writing into it: a second name of the old file
  // still reads the old content, and the file keeps the mode it had.
  const auto second = std::filesystem::path(dir.path()) / "second";
  std::filesystem::create_hard_link(path, second);
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  ASSERT_TRUE(export_activity_csv(path, log, {}).has_value());
  EXPECT_EQ(store::read_file(path).value(), "time,server,kind,event,detail,command");
  EXPECT_EQ(store::read_file(second).value().substr(0, 7), "time,se");
  // The header prefix fits both contents; what tells them apart is the id-1 row, which the new
  // file lacks.
  EXPECT_NE(store::read_file(second).value(), store::read_file(path).value());
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  // Just the two names are left, so no temporary file stays behind after a successful export.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  const auto missing = std::filesystem::path(dir.path()) / "no-such-folder" / "a.csv";
  auto failed = export_activity_csv(missing, log, ids);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Could not save " + missing.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarn::activity
