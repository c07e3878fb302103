// The log readers on output captured from the test host: journalctl's JSON (with a logger line
// at priority err), tail of dpkg.log, the sources script and the rotation survey.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/modules/logs/log_entry.hpp"
#include "core/modules/logs/rotation.hpp"
#include "core/modules/processes/fields.hpp"
#include "core/text/lines.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::logs {
namespace {

// Lines that give no entry, because they don't read or the severity filter rejects them, are left
// out. The size of the result therefore counts accepted entries, not lines.
std::vector<LogEntry> read_all(std::string_view text, bool journal, Severity severity) {
  std::vector<LogEntry> out;
  for (auto line : text::split_lines(text))
    if (auto e = parse_log_line(line, journal, severity)) out.push_back(std::move(*e));
  return out;
}

TEST(CapturedLogs, JournalKeepsTheErrorLineUnderTheErrorsFilter) {
  const std::string text = test::read_fixture("logs/journal_testhost.txt");
  auto all = read_all(text, true, Severity::all);
  ASSERT_GT(all.size(), 10u);
  // The bound is in milliseconds and lies in November 2023. A time left in seconds would be about
  // a thousand times smaller and fail. The presence test comes first because the time is optional.
  for (const auto& e : all) EXPECT_TRUE(e.time && *e.time > 1'700'000'000'000) << e.message;
  auto errors = read_all(text, true, Severity::errors);
  auto logger = std::ranges::find_if(errors, [](const LogEntry& e) { return e.source == "quarn-test"; });
  // This has to be an assertion that ends the test, since the lines below dereference the
  // iterator.
  ASSERT_NE(logger, errors.end());
  EXPECT_EQ(logger->message, "disk full on /srv");
  EXPECT_EQ(logger->level, LogLevel::error);
  // "all fine" must be missing here and present in the unfiltered list. Together the two checks
  // show that the filter removed it, not that the capture lacks it.
  for (const auto& e : errors) EXPECT_NE(e.message, "all fine");
  EXPECT_TRUE(std::ranges::any_of(all, [](const LogEntry& e) { return e.message == "all fine"; }));
}

TEST(CapturedLogs, FileLinesSourcesAndRotation) {
  auto lines = read_all(test::read_fixture("logs/file_testhost.txt"), false, Severity::all);
  ASSERT_FALSE(lines.empty());
  // A line from a plain file is kept whole as the message, its date included, and one that names
  // no severity counts as info.
  EXPECT_EQ(lines.back().message, "2026-12-17 21:35:39 status installed rsyslog:amd64 8.2302.0-1+deb12u2");
  EXPECT_EQ(lines.back().level, LogLevel::info);

  auto sources = parse_log_sources(test::read_fixture("logs/sources_testhost.txt"));
  EXPECT_TRUE(sources.has_journal);
  // The binary search on the next line gives a meaningful answer only on a sorted list, so the
  // order is checked first.
  EXPECT_TRUE(std::ranges::is_sorted(sources.units));
  EXPECT_TRUE(std::ranges::binary_search(sources.units, std::string("nginx.service")));
  // The files are not in alphabetical order: syslog comes first and dpkg.log last, with the nginx
  // log found by a linear search.
  EXPECT_EQ(sources.files.front(), "/var/log/syslog");
  EXPECT_EQ(sources.files.back(), "/var/log/dpkg.log");
  EXPECT_NE(std::ranges::find(sources.files, "/var/log/nginx/error.log"), sources.files.end());

  auto rotation = parse_rotation_survey(test::read_fixture("logs/rotation_testhost.txt"));
  ASSERT_TRUE(rotation);
  EXPECT_TRUE(rotation->has_logrotate);
  EXPECT_EQ(rotation->files.front(), "/etc/logrotate.conf");
  auto nginx = std::ranges::find_if(rotation->rules, [](const RotationRule& r) {
    return r.file == "/etc/logrotate.d/nginx";
  });
  ASSERT_NE(nginx, rotation->rules.end());
  // The path stays the pattern from the configuration; it is not expanded to the files it matches.
  EXPECT_EQ(nginx->paths, (std::vector<std::string>{"/var/log/nginx/*.log"}));
  EXPECT_EQ(nginx->frequency, "daily");
  EXPECT_EQ(nginx->rotate, "14");
  EXPECT_TRUE(nginx->compress);
  auto maria = std::ranges::find_if(rotation->rules, [](const RotationRule& r) {
    return r.file == "/etc/logrotate.d/mariadb";
  });
  ASSERT_NE(maria, rotation->rules.end());
  EXPECT_EQ(maria->paths.size(), 3u);
  EXPECT_EQ(maria->maxsize, "500M");
  EXPECT_GT(rotation->var_log_bytes, 0);
  EXPECT_FALSE(rotation->big_files.empty());
  EXPECT_EQ(rotation->journal_usage, "48.0M");
  EXPECT_EQ(rotation->last_run, "");
}

}  // namespace
}  // namespace quarn::logs
