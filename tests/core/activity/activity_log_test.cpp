/*
 * Checks the activity log against real files in a temporary folder. Entries are recorded in
 * memory, newest first, and reach the file after a delay, with one write for a burst, or at once
 * through flush. The tests replace or remove the file behind the log's back to find out when it
 * reads and when it writes. Those about timing use a short delay; those about flush use an hour,
 * so that the timer cannot write first.
 */
#include "core/activity/activity_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/json/writer.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto delay = 150ms;

struct LogFixture : ::testing::Test {
  test::TempDir dir;
  fs::path file = activity_file(dir.path());

  // The file's entries once it exists, waiting a few save delays for the writer.
  std::optional<std::vector<Entry>> saved_after_delay() {
    // Gives up after 40 waits of about 37 ms, roughly ten save delays. A file that already exists
    // is read at once, so a test that expects a new save must remove the old file first.
    for (int i = 0; i < 40 && !fs::exists(file); ++i) std::this_thread::sleep_for(delay / 4);
    auto bytes = store::read_file(file);
    if (!bytes) return std::nullopt;
    return entries_from_text(*bytes).value();
  }

  void write_file(const std::string& text) {
    ASSERT_TRUE(store::write_file_plain(file, text).has_value());
  }
};

// The ids count up from id-0 in list order, so a test can tell exactly which entries were dropped.
std::vector<Entry> numbered(std::size_t count) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i)
    entries.push_back({"id-" + std::to_string(i), "2025-01-01T00:00:00Z", "s", "t", "d",
                       std::nullopt, ActivityKind::info});
  return entries;
}

TEST_F(LogFixture, RecordsNewestFirstAndSavesCompactlyAfterTheDelay) {
  ActivityLog log(file, delay);
  log.record_activity("web-1", "Install nginx", "Finished", "apt-get install -y nginx",
                      ActivityKind::task);
  log.record_activity("", "", "", std::nullopt, ActivityKind::alert);
  EXPECT_FALSE(fs::exists(file)) << "nothing is written before the delay";

  const auto listed = log.activity_entries();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, ActivityKind::alert);
  EXPECT_FALSE(listed[0].command.has_value());
  EXPECT_EQ(listed[1].title, "Install nginx");
  EXPECT_EQ(listed[1].command, "apt-get install -y nginx");
  EXPECT_NE(listed[0].id, listed[1].id);
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex date("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  for (const auto& entry : listed) {
    EXPECT_TRUE(std::regex_match(entry.id, uuid4)) << entry.id;
    EXPECT_TRUE(std::regex_match(entry.date, date)) << entry.date;
  }

  ASSERT_TRUE(saved_after_delay().has_value());
  const auto& newest = listed[0];
  const auto& oldest = listed[1];
  // Compares the file byte for byte: the newest entry comes first, there is no white space, and an
  // entry without a command has no "command" key at all.
  EXPECT_EQ(store::read_file(file).value(),
            R"([{"id":")" + newest.id + R"(","date":")" + newest.date +
                R"(","server":"","title":"","detail":"","kind":"alert"},{"id":")" + oldest.id +
                R"(","date":")" + oldest.date +
                R"(","server":"web-1","title":"Install nginx","detail":"Finished",)"
                R"("command":"apt-get install -y nginx","kind":"task"}])");
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(LogFixture, ReadsTheFileOnceAndCapsOnlyAtTheNextRecording) {
  write_file(json::write(entries_to_json(numbered(max_entries + 2)), json::Layout::Compact));
  ActivityLog log(file, delay);
  EXPECT_EQ(log.activity_entries().size(), max_entries + 2);

  // Later changes of the file are not read again.
  write_file("[]");
  log.record_activity("s", "newest", "", std::nullopt, ActivityKind::info);
  auto listed = log.activity_entries();
  ASSERT_EQ(listed.size(), max_entries);
  EXPECT_EQ(listed.front().title, "newest");
  // The file gave max_entries + 2 entries and the new one makes + 3, so the last three go. What
  // remains is "newest" and id-0 to id-(max_entries - 2), together max_entries.
  EXPECT_EQ(listed.back().id, "id-" + std::to_string(max_entries - 2));

  // Without this, saved_after_delay would find the "[]" written above and not wait for the log's
  // own save.
  fs::remove(file);
  auto saved = saved_after_delay();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), max_entries);
  EXPECT_EQ(saved->front().title, "newest");
}

TEST_F(LogFixture, AnUnreadableFileGivesAnEmptyLogThatTheNextSaveReplaces) {
  const std::string good = R"({"kind":"info","id":"a","date":"d","server":"s","title":"t",)"
                           R"("detail":"x","extra":[1]})";
  // In turn: no JSON, no array, text after the array, an entry without a title, an unknown kind,
  // and a command that is not a string. One fault discards the whole file, even the valid entry in
  // the third case.
  const std::string cases[] = {
      "not json",
      "{}",
      "[" + good + "] trailing",
      R"([{"id":"a","date":"d","server":"s","detail":"x","kind":"info"}])",
      R"([{"id":"a","date":"d","server":"s","title":"t","detail":"x","kind":"notice"}])",
      R"([{"id":"a","date":"d","server":"s","title":"t","detail":"x","kind":"info","command":5}])",
  };
  for (const auto& text : cases) {
    test::TempDir case_dir;
    const auto case_file = activity_file(case_dir.path());
    ASSERT_TRUE(store::write_file_plain(case_file, text).has_value());
    ActivityLog log(case_file, std::chrono::hours(1));
    EXPECT_TRUE(log.activity_entries().empty()) << text;
    log.record_activity("s", "only", "", std::nullopt, ActivityKind::info);
    log.flush();
    auto saved = entries_from_text(store::read_file(case_file).value());
    ASSERT_TRUE(saved.has_value()) << text;
    ASSERT_EQ(saved->size(), 1u) << text;
    EXPECT_EQ(saved->front().title, "only");
  }

  // Keys in any order, unknown keys ignored, surrounding white space allowed.
  auto read = entries_from_text(" \n[" + good + "]\n");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->front().detail, "x");
}

TEST_F(LogFixture, ClearingNeverReadsTheOldFileAndSavesAnEmptyArray) {
  write_file(json::write(entries_to_json(numbered(3)), json::Layout::Compact));
  ActivityLog log(file, delay);
  log.clear_activity();
  EXPECT_TRUE(log.activity_entries().empty());
  // The old file is already there, so waiting for a file to appear would prove nothing. Four
  // delays, 600 ms, leave time for the save.
  std::this_thread::sleep_for(delay * 4);
  EXPECT_EQ(store::read_file(file).value(), "[]");
}

TEST_F(LogFixture, ABurstIsWrittenOnceAndALaterChangeAgain) {
  ActivityLog log(file, delay);
  for (int i = 0; i < 10; ++i)
    log.record_activity("s", std::to_string(i), "", std::nullopt, ActivityKind::info);
  auto saved = saved_after_delay();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), 10u);

  // A second write of the burst would bring the file back.
  fs::remove(file);
  std::this_thread::sleep_for(delay * 4);
  EXPECT_FALSE(fs::exists(file));

  log.record_activity("s", "later", "", std::nullopt, ActivityKind::info);
  saved = saved_after_delay();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), 11u);
  EXPECT_EQ(saved->front().title, "later");
}

TEST_F(LogFixture, TheExitFlushWritesAWaitingSaveAtOnce) {
  ActivityLog log(file, std::chrono::hours(1));
  // A flush with no change waiting must not create an empty file.
  log.flush();
  EXPECT_FALSE(fs::exists(file)) << "nothing waiting, nothing written";
  log.record_activity("s", "just before exit", "", std::nullopt, ActivityKind::error);
  log.flush();
  auto saved = entries_from_text(store::read_file(file).value());
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().kind, ActivityKind::error);
}

}  // namespace
}  // namespace quarn::activity
