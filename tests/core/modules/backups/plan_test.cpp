/*
 * Checks the rules for a backup plan: which field values validate_plan accepts, the cron fields
 * made by plan_schedule, the ids and slugs derived for a plan, and how plan_from_json reads one.
 * The validation and schedule tests start from valid_plan and change single fields, so a result
 * can be traced to the change. Reading and validating are separate steps: plan_from_json checks
 * keys, types and enum texts, while limits such as the length of a name belong to validate_plan.
 */
#include "core/modules/backups/plan.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/json/strict_reader.hpp"

namespace quarn::backups {
namespace {

// Must itself pass validate_plan, since the first case below changes nothing and expects no
// message.
Plan valid_plan() {
  Plan plan;
  plan.id = "ab12cd34";
  plan.name = "Website files";
  plan.kind = BackupKind::folder;
  plan.target = "/var/www";
  plan.frequency = BackupFrequency::daily;
  plan.hour = 3;
  plan.minute = 5;
  plan.weekday = 0;
  plan.keep = 7;
  return plan;
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// validate_plan returns one message, or nullopt for a valid plan. The case with both a bad id and
// an empty name expects the id message, so the id is checked before the name.
TEST(BackupPlanRules, EachRuleWithItsMessage) {
  const std::string name_msg = "Give the plan a name (one line, at most 80 characters).";
  // A ".." is refused as a whole path component, in the middle or at the end, while "..." is an
  // ordinary name. A trailing slash, a space and "/" alone are fine, but a newline is not.
  const std::string folder_msg = "Enter the absolute path of the folder to back up.";
  // A blank target is valid for a database plan. For PostgreSQL, $ and . pass as well, as in
  // "wp$prod site.main", while a semicolon, a comma or an accented letter is refused.
  const std::string db_msg =
      "Database names are separated by spaces and use letters, digits, _ and -.";
  // Outer blanks are ignored and a blank destination is valid. The part before the colon must not
  // be empty, the part after it may be, and a space inside either part is refused.
  const std::string remote_msg = "The rclone destination looks like remote:bucket/path.";
  struct Case {
    std::function<void(Plan&)> change;
    std::optional<std::string> message;
  };
  // The time limits hold even where the frequency doesn't use the field: hour 24 fails on an
  // hourly plan and weekday 7 on a daily one.
  const std::vector<Case> cases = {
      {[](Plan&) {}, std::nullopt},
      {[](Plan& p) { p.id = "Ab"; }, "Invalid plan id."},
      {[](Plan& p) { p.id = ""; }, "Invalid plan id."},
      {[](Plan& p) { p.id = std::string(37, 'a'); }, "Invalid plan id."},
      {[](Plan& p) { p.id = std::string(36, 'a'); }, std::nullopt},
      {[](Plan& p) { p.id = "bad id"; p.name = ""; }, "Invalid plan id."},
      {[](Plan& p) { p.name = repeated("\u00e9", 80); }, std::nullopt},
      {[](Plan& p) { p.name = repeated("\u00e9", 81); }, name_msg},
      {[](Plan& p) { p.name = "   "; }, name_msg},
      {[](Plan& p) { p.name = "\u3000"; }, name_msg},
      {[](Plan& p) { p.name = "a\nb"; }, name_msg},
      {[](Plan& p) { p.name = "  files  "; }, std::nullopt},
      {[](Plan& p) { p.frequency = BackupFrequency::hourly; p.hour = 24; }, "Invalid time."},
      {[](Plan& p) { p.weekday = 7; }, "Invalid time."},
      {[](Plan& p) { p.minute = 60; }, "Invalid time."},
      {[](Plan& p) { p.keep = 0; }, "Keep between 1 and 365 archives."},
      {[](Plan& p) { p.keep = 366; }, "Keep between 1 and 365 archives."},
      {[](Plan& p) { p.keep = 1; }, std::nullopt},
      {[](Plan& p) { p.keep = 365; }, std::nullopt},
      {[](Plan& p) { p.target = "/var/www/"; }, std::nullopt},
      {[](Plan& p) { p.target = "/srv/my site"; }, std::nullopt},
      {[](Plan& p) { p.target = "/"; }, std::nullopt},
      {[](Plan& p) { p.target = "/var/.../x"; }, std::nullopt},
      {[](Plan& p) { p.target = ""; }, folder_msg},
      {[](Plan& p) { p.target = "var/www"; }, folder_msg},
      {[](Plan& p) { p.target = "/var/www/../etc"; }, folder_msg},
      {[](Plan& p) { p.target = "/var/www/.."; }, folder_msg},
      {[](Plan& p) { p.target = "/var/\nwww"; }, folder_msg},
      {[](Plan& p) { p.kind = BackupKind::mysql; p.target = ""; }, std::nullopt},
      {[](Plan& p) { p.kind = BackupKind::mysql; p.target = "   "; }, std::nullopt},
      {[](Plan& p) { p.kind = BackupKind::mysql; p.target = "shop blog_2 app-db"; }, std::nullopt},
      {[](Plan& p) { p.kind = BackupKind::postgresql; p.target = "wp$prod site.main"; }, std::nullopt},
      {[](Plan& p) { p.kind = BackupKind::mysql; p.target = "shop;drop"; }, db_msg},
      {[](Plan& p) { p.kind = BackupKind::mysql; p.target = "a,b"; }, db_msg},
      {[](Plan& p) { p.kind = BackupKind::postgresql; p.target = "donn\u00e9es"; }, db_msg},
      {[](Plan& p) { p.remote = "   "; }, std::nullopt},
      {[](Plan& p) { p.remote = "b2:bucket/server"; }, std::nullopt},
      {[](Plan& p) { p.remote = "b2:"; }, std::nullopt},
      {[](Plan& p) { p.remote = " gdrive:backups "; }, std::nullopt},
      {[](Plan& p) { p.remote = ":bucket"; }, remote_msg},
      {[](Plan& p) { p.remote = "b2"; }, remote_msg},
      {[](Plan& p) { p.remote = "my remote:x"; }, remote_msg},
      {[](Plan& p) { p.remote = "gdrive:My Files"; }, remote_msg},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh plan for each case keeps one change from leaking into the next.
    Plan plan = valid_plan();
    cases[i].change(plan);
    // The index is printed because a lambda can't be shown in a failure message.
    EXPECT_EQ(validate_plan(plan), cases[i].message) << "case " << i;
  }
}

TEST(BackupPlanRules, ScheduleFields) {
  Plan plan = valid_plan();
  plan.hour = 0;
  plan.minute = 0;
  // Cron order is minute, hour, day of month, month, weekday, with no zero padding: 9:05 on
  // weekday 0 gives "5 9 * * 0" below.
  EXPECT_EQ(plan_schedule(plan), "0 0 * * *");
  plan.frequency = BackupFrequency::weekly;
  plan.hour = 9;
  plan.minute = 5;
  EXPECT_EQ(plan_schedule(plan), "5 9 * * 0");
  plan.hour = 23;
  plan.minute = 30;
  plan.weekday = 6;
  EXPECT_EQ(plan_schedule(plan), "30 23 * * 6");
  // Hour 23 and weekday 6 are still set from the weekly case, and the hourly schedule must ignore
  // both.
  plan.frequency = BackupFrequency::hourly;
  plan.minute = 15;
  EXPECT_EQ(plan_schedule(plan), "15 * * * *");
}

TEST(BackupPlanRules, NewIdsAreEightRandomHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_plan_id();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Eight hex digits give 2^32 values, so 50 evenly random ids form 1225 pairs and a chance repeat
  // is about 3 in 10 million.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(BackupPlanRules, Slug) {
  // Letters are lowercased, other runs become one dash and outer dashes go, with "backup" when
  // nothing is left. Letters and digits beyond ASCII stay. The last case is cut to 40 characters
  // after the dashes are settled, so 39 letters and "-bc" end in a dash.
  const std::pair<std::string, std::string> cases[] = {
      {"Website files", "website-files"},
      {"  DB: Shop (prod)  ", "db-shop-prod"},
      {"Gr\u00d6\u00dfe 2024", "gr\u00f6\u00dfe-2024"},
      {"!!!", "backup"},
      {"", "backup"},
      {"\u0663\u0664 x", "\u0663\u0664-x"},
      {std::string(39, 'a') + "-bc", std::string(39, 'a') + "-"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(plan_slug(name), slug) << name;
}

TEST(BackupPlanJson, ReadsAllTenKeysAndRefusesTheRest) {
  // An unknown key is ignored, and the blanks around the name are kept as read.
  const std::string good =
      R"({"id":"a1","name":" x ","kind":"MySQL / MariaDB","target":"","frequency":"Weekly",)"
      R"("hour":1,"minute":2,"weekday":3,"keep":4,"remote":"","extra":true})";
  auto plan = plan_from_json(*json::read_document(good));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->name, " x ");
  EXPECT_EQ(plan->kind, BackupKind::mysql);
  EXPECT_EQ(plan->frequency, BackupFrequency::weekly);
  EXPECT_EQ(plan->keep, 4u);
  // Enum texts must match exactly, including case and blanks, and a missing key is an error. The
  // hour 4294967296 is 2^32, which would wrap to 0 if it were cut down to 32 bits.
  const char* bad[] = {
      R"({"id":"a1","name":"x","kind":"folder","target":"","frequency":"Daily","hour":1,"minute":2,"weekday":3,"keep":4,"remote":""})",
      R"({"id":"a1","name":"x","kind":"Folder","target":"","frequency":"Daily ","hour":1,"minute":2,"weekday":3,"keep":4,"remote":""})",
      R"({"id":"a1","name":"x","kind":"Folder","target":"","frequency":"Daily","hour":-1,"minute":2,"weekday":3,"keep":4,"remote":""})",
      R"({"id":"a1","name":"x","kind":"Folder","target":"","frequency":"Daily","hour":1.5,"minute":2,"weekday":3,"keep":4,"remote":""})",
      R"({"id":"a1","name":"x","kind":"Folder","target":"","frequency":"Daily","hour":4294967296,"minute":2,"weekday":3,"keep":4,"remote":""})",
      R"({"id":"a1","name":"x","kind":"Folder","target":"","frequency":"Daily","hour":1,"minute":2,"weekday":3,"keep":4})",
  };
  for (const char* text : bad) EXPECT_FALSE(plan_from_json(*json::read_document(text))) << text;
}

}  // namespace
}  // namespace quarn::backups
