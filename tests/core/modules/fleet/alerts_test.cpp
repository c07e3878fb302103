/*
 * Follows alert rules from their file text to fired alerts, with made-up times. Rule lists are
 * compared as file text, so one string covers kind, threshold, minutes and enabled flag in order.
 * The evaluation tests run several passes on one AlertBook, which carries the first-seen times,
 * the firing alerts and the snoozes from pass to pass, so the order of the runs is part of each
 * test. The last test pins the wording of sizes, summaries and elapsed times.
 */
#include "core/modules/fleet/alerts.hpp"

#include <gtest/gtest.h>

namespace quarn::fleet {
namespace {

std::string rules_text(const std::vector<Rule>& rules) {
  return alert_rules_file_text(rules);
}

TEST(AlertRules, FileTextIsCompactWithRealThresholds) {
  EXPECT_EQ(rules_text(default_alert_rules()),
            R"([{"kind":"cpu","threshold":90.0,"minutes":5,"enabled":true},)"
            R"({"kind":"memory","threshold":92.0,"minutes":5,"enabled":true},)"
            R"({"kind":"disk","threshold":85.0,"minutes":0,"enabled":true},)"
            R"({"kind":"failedUnits","threshold":0.0,"minutes":0,"enabled":true},)"
            R"({"kind":"unreachable","threshold":0.0,"minutes":2,"enabled":true}])");
}

TEST(AlertRules, ReadingTheFile) {
  const auto defaults = rules_text(default_alert_rules());
  struct Case {
    const char* file;
    std::string expect;  // the merged rules as file text
  };
  // Merging keeps the default order, so index 2 is the disk rule and index 0 the cpu rule.
  auto with_disk = default_alert_rules();
  with_disk[2] = {AlertKind::Disk, 70, 3, false};
  auto first_cpu = default_alert_rules();
  // The 150 stays as read because the merge below passes false; the saving test passes true and
  // gets 100.
  first_cpu[0] = {AlertKind::Cpu, 150, 9, true};
  // A rule may be an object or an array in the order kind, threshold, minutes, enabled. In the
  // third case the unknown key is ignored and the first of two cpu rules wins. The cases after it
  // each have one flaw: a missing or repeated key, an unknown kind, minutes that are fractional,
  // negative or 2^32, text after the array, or no text.
  const Case cases[] = {
      {R"([{"kind":"disk","threshold":70,"minutes":3,"enabled":false}])", rules_text(with_disk)},
      {R"([["disk",70.0,3,false]])", rules_text(with_disk)},
      {R"([{"kind":"cpu","threshold":150,"minutes":9,"enabled":true,"note":1},)"
       R"({"kind":"cpu","threshold":1,"minutes":1,"enabled":false}])",
       rules_text(first_cpu)},
      {R"([{"kind":"cpu","threshold":150,"minutes":9}])", defaults},
      {R"([{"kind":"cpu","kind":"cpu","threshold":1,"minutes":1,"enabled":true}])", defaults},
      {R"([{"kind":"load","threshold":1,"minutes":1,"enabled":true}])", defaults},
      {R"([{"kind":"cpu","threshold":1,"minutes":1.5,"enabled":true}])", defaults},
      {R"([{"kind":"cpu","threshold":1,"minutes":-1,"enabled":true}])", defaults},
      {R"([{"kind":"cpu","threshold":1,"minutes":4294967296,"enabled":true}])", defaults},
      {R"([{"kind":"disk","threshold":70,"minutes":3,"enabled":false}] x)", defaults},
      {"", defaults},
  };
  for (const auto& c : cases) {
    // A failed parse becomes an empty list here, and merging that gives the defaults. A case that
    // expects defaults therefore does not tell a rejected file from one whose rules were dropped
    // singly.
    auto parsed = parse_alert_rules_file(c.file);
    EXPECT_EQ(rules_text(merge_alert_rules(parsed.value_or(std::vector<Rule>{}), false)), c.expect)
        << c.file;
  }
}

TEST(AlertRules, SavingClampsGivenRulesAndResetsMissingOnes) {
  // The threshold is capped at 100 and the minutes at 1440, one day.
  const auto saved = merge_alert_rules({{AlertKind::Cpu, 150, 5000, true}}, true);
  EXPECT_EQ(saved[0].threshold, 100);
  EXPECT_EQ(saved[0].minutes, 1440u);
  EXPECT_EQ(saved[3].threshold, 0) << "a default left in place is not clamped";
  EXPECT_EQ(merge_alert_rules({{AlertKind::Memory, 0.5, 1, true}}, true)[1].threshold, 1);
  auto all = default_alert_rules();
  // Here the failedUnits default of 0 is passed in as a given rule, so it is raised to the lower
  // limit of 1, unlike the filled-in default above.
  EXPECT_EQ(merge_alert_rules(all, true)[3].threshold, 1);
}

// Keeps the book and the rules between runs, so a test can move the time forward and see what
// earlier passes left behind.
struct Pass {
  AlertBook book;
  std::vector<Rule> rules = default_alert_rules();

  AlertPass run(const std::vector<AlertInput>& inputs, double now) {
    return evaluate_alert_pass(book, rules, inputs, now);
  }
};

AlertInput cpu_at(double cpu, double load = 3.41) {
  AlertInput input{"w1", "web"};
  // Memory and disk at 10 stay below their default thresholds of 92 and 85. The point's own time
  // is 0; the hold time is counted from the now given to run.
  input.latest = HistoryPoint{0, cpu, 10, 10};
  input.load1 = load;
  return input;
}

TEST(AlertEvaluation, HoldTimeAndABreakInBetween) {
  Pass p;
  const double t0 = 1'000'000;
  EXPECT_TRUE(p.run({cpu_at(95)}, t0).fired.empty());
  // The default cpu rule holds for 5 minutes: 290 s is too short and exactly 300 s fires. The
  // alert's since is the first sighting, not the moment of firing.
  EXPECT_TRUE(p.run({cpu_at(95)}, t0 + 290).fired.empty());
  auto fired = p.run({cpu_at(95)}, t0 + 300).fired;
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].alert.id, "cpu|w1");
  EXPECT_EQ(fired[0].alert.since, t0);
  EXPECT_EQ(fired[0].alert.message, "CPU at 95% (load 3.41)");
  EXPECT_EQ(fired[0].minutes, 5u);
  EXPECT_TRUE(p.run({cpu_at(96)}, t0 + 310).fired.empty()) << "fires once";
  EXPECT_EQ(p.book.firing[0].message, "CPU at 95% (load 3.41)") << "keeps its first message";

  auto resolved = p.run({cpu_at(10)}, t0 + 320).resolved;
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_TRUE(p.book.firing.empty());
  EXPECT_TRUE(p.book.first_seen.empty());
  // A single cycle without the condition starts the wait again.
  p.run({cpu_at(95)}, t0 + 400);
  p.run({cpu_at(10)}, t0 + 410);
  p.run({cpu_at(95)}, t0 + 420);
  // Counted from t0 + 400 this would be 300 s and would fire; after the break the wait runs from
  // t0 + 420, so 280 s have passed here and 300 s in the next run.
  EXPECT_TRUE(p.run({cpu_at(95)}, t0 + 700).fired.empty());
  EXPECT_EQ(p.run({cpu_at(95)}, t0 + 720).fired.size(), 1u);
}

TEST(AlertEvaluation, ThresholdsAndMessages) {
  Pass p;
  for (auto& rule : p.rules) rule.minutes = 0;
  // A value equal to the threshold fires, so 90 does and 89.99 does not.
  AlertInput exact = cpu_at(90, 0.5);
  AlertInput below = cpu_at(89.99);
  below.server_id = "w2";
  AlertInput memory{"m", "db1"};
  // Percentages are cut, not rounded: 93.7 shows as 93. The sizes divide by 1024^3, giving 7.6875,
  // shown as 7.7 GB, and exactly 48 GB.
  memory.latest = HistoryPoint{0, 0, 93.7, 90.4};
  memory.mem_total = 8'254'390'272;
  memory.disk_total = 51'539'607'552;
  memory.failed_units = 1;
  AlertInput two_failed{"f", "f"};
  two_failed.latest = HistoryPoint{};
  two_failed.failed_units = 2;
  AlertInput lost{"l", "lost", std::string("The SSH connection was lost.")};
  lost.latest = HistoryPoint{0, 100, 100, 100};  // a failing server yields only "unreachable"
  // An error that is present but empty still means unreachable and gets the fallback message.
  AlertInput silent{"s", "silent", std::string()};
  AlertInput unread{"u", "unread"};  // no latest point: nothing

  std::vector<std::pair<std::string, std::string>> got;
  // Alerts come out in input order and, within a server, in rule order.
  for (const auto& fired : p.run({exact, below, memory, two_failed, lost, silent, unread}, 5).fired)
    got.emplace_back(fired.alert.id, fired.alert.message);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"cpu|w1", "CPU at 90% (load 0.50)"},
      {"memory|m", "Memory at 93% of 7.7 GB"},
      {"disk|m", "Root filesystem 90% full (48.0 GB total)"},
      {"failedUnits|m", "1 failed systemd unit"},
      {"failedUnits|f", "2 failed systemd units"},
      {"unreachable|l", "The SSH connection was lost."},
      {"unreachable|s", "No response over SSH"},
  };
  EXPECT_EQ(got, expected);

  // Disabled rules and an empty watch list resolve everything in the next pass.
  p.rules[0].enabled = false;
  // All seven resolve: the cpu alert because its rule is off, the other six because their servers
  // are no longer in the input.
  EXPECT_EQ(p.run({exact}, 6).resolved.size(), 7u);
  EXPECT_TRUE(p.run({}, 7).resolved.empty());
  EXPECT_TRUE(p.book.firing.empty());
}

TEST(AlertEvaluation, SnoozeHoldsFiringBackForAnHour) {
  Pass p;
  p.rules[0].minutes = 0;
  p.run({cpu_at(95)}, 100);
  ASSERT_EQ(p.book.firing.size(), 1u);
  // Snoozing at 200 takes the alert out of firing at once and holds it until 200 + 3600 = 3800, so
  // 3799 is still quiet and 3800 fires.
  snooze_alert(p.book, "cpu|w1", 200);
  EXPECT_TRUE(p.book.firing.empty());
  EXPECT_TRUE(p.run({cpu_at(95)}, 300).fired.empty());
  EXPECT_TRUE(p.run({cpu_at(95)}, 3799).fired.empty());
  auto again = p.run({cpu_at(95)}, 3800).fired;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].alert.since, 100) << "keeps the time first seen";

  // An id that is not firing gets a snooze entry too, 10 + 3600 = 3610.
  snooze_alert(p.book, "disk|nobody", 10);
  EXPECT_EQ(p.book.snoozed_until.at("disk|nobody"), 3610);
}

TEST(AlertTexts, SizesSummariesAndElapsedTimes) {
  EXPECT_EQ(format_size_binary(8'254'390'272), "7.7 GB");
  EXPECT_EQ(format_size_binary(1023), "1023 B");
  EXPECT_EQ(format_size_binary(1024), "1.0 KB");
  EXPECT_EQ(format_size_binary(0), "0 B");
  // TB is the last unit, so larger sizes just grow in number.
  EXPECT_EQ(format_size_binary(1024.0 * 1024 * 1024 * 1024 * 2048), "2048.0 TB");

  EXPECT_EQ(alert_summary(AlertKind::Disk, 85, 0), "Root disk above 85%");
  EXPECT_EQ(alert_summary(AlertKind::Cpu, 90, 5), "CPU above 90% for 5 min");
  EXPECT_EQ(alert_summary(AlertKind::Memory, 92.5, 5), "Memory above 92% for 5 min");
  EXPECT_EQ(alert_summary(AlertKind::Unreachable, 0, 2), "Server unreachable for 2 min");
  EXPECT_EQ(alert_summary(AlertKind::FailedUnits, 0, 0), "A systemd service failed");

  // Seconds are cut to whole ones and a negative span counts as 0. 7385 is 2 * 3600 + 3 * 60 + 5,
  // and the 5 is dropped.
  const std::pair<double, const char*> elapsed[] = {
      {59, "59 s"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 0 min"}, {7385, "2 h 3 min"},
      {-5, "0 s"},  {59.9, "59 s"}};
  for (const auto& [seconds, text] : elapsed) EXPECT_EQ(format_elapsed(1000, 1000 + seconds), text);
  EXPECT_EQ(format_elapsed(std::nan(""), 5), "0 s");
}

}  // namespace
}  // namespace quarn::fleet
