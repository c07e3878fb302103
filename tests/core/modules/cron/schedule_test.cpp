/*
 * Checks cron schedules from typed text to the meaning drawn from it: field values, refusals,
 * normalised text, English sentences and the simple choices exchanged as JSON. Tables of input and
 * expected output drive the larger tests, and the input is printed on failure so that a failing
 * row can be found. The path starts at parse_schedule, whose result describe_schedule turns into a
 * sentence. detect_simple_schedule instead takes raw text and also answers for text that does not
 * parse, by keeping it under the custom kind. The last test goes the other way, from JSON to an
 * expression.
 */
#include "core/modules/cron/schedule.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/cron/describe.hpp"
#include "core/modules/cron/simple_schedule.hpp"

namespace quarn::cron {
namespace {

using Values = std::vector<std::uint32_t>;

TEST(CronSchedule, ParsesFieldsAndShortcuts) {
  // Runs of blanks and tabs count as one separator and the padding at both ends is dropped, so
  // expression is the fields joined by single spaces.
  auto s = parse_schedule("  0   9 *\t* \t1-5  ");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->fields, (std::vector<std::string>{"0", "9", "*", "*", "1-5"}));
  EXPECT_EQ(s->expression, "0 9 * * 1-5");
  EXPECT_EQ(s->days_of_week, (Values{1, 2, 3, 4, 5}));
  EXPECT_TRUE(s->dom_star);
  EXPECT_FALSE(s->dow_star);

  // Shortcuts match in either letter case and stay in expression in lower case, while fields holds
  // the five-field equivalent. For @weekly that is 0 0 * * 0, midnight on Sunday.
  auto weekly = parse_schedule("@Weekly");
  ASSERT_TRUE(weekly);
  EXPECT_EQ(weekly->expression, "@weekly");
  EXPECT_EQ(weekly->fields, (std::vector<std::string>{"0", "0", "*", "*", "0"}));
  EXPECT_EQ(parse_schedule("@annually")->expression, "@annually");

  // @reboot names an event and not a time, so its fields and value lists stay empty. Code that
  // reads the lists has to look at the reboot flag first, because the two star flags are set here
  // just as they are for a plain * field.
  auto reboot = parse_schedule("@REBOOT");
  ASSERT_TRUE(reboot);
  EXPECT_TRUE(reboot->reboot);
  EXPECT_EQ(reboot->expression, "@reboot");
  EXPECT_TRUE(reboot->fields.empty());
  EXPECT_TRUE(reboot->minutes.empty());
  EXPECT_TRUE(reboot->dom_star && reboot->dow_star);
}

TEST(CronSchedule, ValueSets) {
  struct Case {
    const char* text;
    // Position of the field in the expression, from 0 for minute to 4 for day of week; it indexes
    // the lists array in the loop below.
    int field;
    Values values;
  };
  const Case cases[] = {
      {"* * * JAN,Jul *", 3, {1, 7}},
      {"* * * * MON-FRI", 4, {1, 2, 3, 4, 5}},
      {"* * * * 5-7", 4, {0, 5, 6}},
      {"* * * * 0,7", 4, {0}},
      {"* * * * *", 4, {0, 1, 2, 3, 4, 5, 6}},
      {"* * * * */2", 4, {0, 2, 4, 6}},
      {"*/15 * * * *", 0, {0, 15, 30, 45}},
      {"5/15 * * * *", 0, {5, 20, 35, 50}},
      {"10-40/10 * * * *", 0, {10, 20, 30, 40}},
      {"* * */10 * *", 2, {1, 11, 21, 31}},
      {"* * * */3 *", 3, {1, 4, 7, 10}},
      {"*/100 * * * *", 0, {0}},
      {"0 0 31 2 *", 2, {31}},
  };
  for (const auto& c : cases) {
    auto s = parse_schedule(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    // The order here must follow the field numbers in the table, or a row would be compared with
    // another field's values.
    const Values* lists[] = {&s->minutes, &s->hours, &s->days_of_month, &s->months,
                             &s->days_of_week};
    EXPECT_EQ(*lists[c.field], c.values) << c.text;
  }
  EXPECT_TRUE(parse_schedule("* * */2 * *")->dom_star);
  EXPECT_FALSE(parse_schedule("* * 1-31 * *")->dom_star);
}

TEST(CronSchedule, Messages) {
  // Where an entry has several problems, the row fixes which one is reported: x/0 complains about
  // the step, not about x. Numbers are printed as read, so 060 appears as 60, while 99999999999 is
  // too large for 32 bits and must still appear whole. A leading minus makes -5 a range with an
  // empty start, and /5 has an empty value before its step. Names keep the spelling that was
  // typed, as in fri-mon, which runs from 5 back to 1.
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "The schedule is empty."},
      {"@daily extra",
       "Unknown shortcut @daily extra. Use @reboot, @hourly, @daily, @weekly, @monthly or "
       "@yearly."},
      {"1 2 3",
       "A schedule needs 5 fields (minute, hour, day of month, month, day of week); found 3."},
      {"60 * * * *", "60 is out of range for minute (0-59)."},
      {"060 * * * *", "60 is out of range for minute (0-59)."},
      {"99999999999 * * * *", "99999999999 is out of range for minute (0-59)."},
      {"* * 0 * *", "0 is out of range for day of month (1-31)."},
      {"* * * * 8", "8 is out of range for day of week (0-7)."},
      {"*/0 * * * *", "\"0\" is not a valid step for minute."},
      {"*/+5 * * * *", "\"+5\" is not a valid step for minute."},
      {"x/0 * * * *", "\"0\" is not a valid step for minute."},
      {"1,,2 * * * *", "Empty entry in the minute field."},
      {"1, * * * *", "Empty entry in the minute field."},
      {"1/2/3 * * * *", "Too many \"/\" in the minute field."},
      {"1-2-3 * * * *", "\"1-2-3\" is not a valid range for minute."},
      {"-5 * * * *", "\"-5\" is not a valid range for minute."},
      {"5-1 * * * *", "The range 5-1 in minute goes backwards."},
      {"* * * * fri-mon", "The range fri-mon in day of week goes backwards."},
      {"x * * * *", "\"x\" is not a valid minute value."},
      {"/5 * * * *", "\"\" is not a valid minute value."},
      {"* * * january *", "\"january\" is not a valid month value."},
  };
  for (const auto& [text, message] : cases) {
    auto s = parse_schedule(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error(), message) << text;
  }
}

// The normalised expression can stand in for the typed text only if parsing it again gives the
// same times, so the value lists of both passes are compared.
TEST(CronSchedule, NormalisedTextParsesToTheSameSets) {
  for (const char* text : {"0  5 * *  *", "*/7 1-3,9 1,15 JAN-mar mon-fri", "@Daily"}) {
    auto first = parse_schedule(text);
    ASSERT_TRUE(first);
    auto again = parse_schedule(first->expression);
    ASSERT_TRUE(again);
    EXPECT_EQ(first->minutes, again->minutes);
    EXPECT_EQ(first->days_of_week, again->days_of_week);
    EXPECT_EQ(first->months, again->months);
  }
  EXPECT_EQ(normalize_schedule_text("0  5 * *  *"), "0 5 * * *");
  EXPECT_EQ(normalize_schedule_text("@HOURLY"), "@hourly");
  // Text that does not parse is handed back as it came, with no error for the caller to handle:
  // minute 61 is out of range.
  EXPECT_EQ(normalize_schedule_text("61 * * * *"), "61 * * * *");
}

TEST(CronDescribe, Sentences) {
  const std::pair<const char*, const char*> cases[] = {
      {"@reboot", "At reboot (when cron starts)"},
      {"* * * * *", "Every minute"},
      {"*/5 * * * *", "Every 5 minutes"},
      {"*/60 * * * *", "Every 60 minutes"},
      {"0 * * * *", "Every hour at minute 0"},
      {"@hourly", "Every hour at minute 0"},
      {"0 */2 * * *", "Every 2 hours at minute 0"},
      {"0,30 * * * *", "At minutes 0 and 30 past every hour"},
      {"0-59/5 * * * *", "At minutes 0-59/5 past every hour"},
      {"0-30 9-17 * * *", "Every minute from :00 to :30 between 09:00 and 17:59"},
      {"0-30 * * * *", "Every minute from :00 to :30 of every hour"},
      {"*/15 9-17 * * 1-5", "Every 15 minutes between 09:00 and 17:59 on weekdays"},
      {"*/10 9,12,15 * * *", "Every 10 minutes during hours 9, 12 and 15"},
      {"0 9 * * 1-5", "Every weekday at 09:00"},
      {"0 9 * * mon-fri", "Every weekday at 09:00"},
      {"30 8 * * mon,wed,fri", "Every Monday, Wednesday and Friday at 08:30"},
      {"0 12 * * 0,6", "Every Saturday and Sunday at 12:00"},
      {"0 0 * * 0-7", "Every day at 00:00"},
      {"@daily", "Every day at 00:00"},
      {"0 8,12,18 * * *", "Every day at 08:00, 12:00 and 18:00"},
      {"5 9-14 * * *", "Every day at 09:05, 10:05, 11:05, 12:05, 13:05 and 14:05"},
      {"5 9-15 * * *", "At minute 5 past hours 9, 10, 11, 12, 13, 14 and 15"},
      {"5 9-17 * * *", "At minute 5 past hours 9-17"},
      {"0,30 9-12 * * *", "At minutes 0 and 30 past hours 9, 10, 11 and 12"},
      {"0 0 1 * *", "On the 1st of each month at 00:00"},
      {"@monthly", "On the 1st of each month at 00:00"},
      {"15 10 15 1,7 *", "On the 15th of January and July at 10:15"},
      {"0 0 1 1 *", "Every year on January 1st at 00:00"},
      {"@yearly", "Every year on January 1st at 00:00"},
      {"0 0 31 2 *", "Every year on February 31st at 00:00"},
      {"0 0 1,15 * *", "On the 1st and 15th of each month at 00:00"},
      {"0 0 1-10,20 * *", "On days 1-10,20 of each month at 00:00"},
      {"0 0 1 * 1", "On the 1st of each month and every Monday at 00:00"},
      {"0 0 */2 * 1", "On every 2nd day of each month, only when it is a Monday, at 00:00"},
      {"0 6 * 12 *", "Every day in December at 06:00"},
      {"0 6 * 1-3 1-5", "Every weekday in January, February and March at 06:00"},
      {"*/5 * 1 * *", "Every 5 minutes on the 1st of each month"},
      {"* * * 6 *", "Every minute in June"},
      // cron runs this every day: a whole week in the day-of-week field, neither field starred.
      {"0 0 1 * 0-6", "Every day at 00:00"},
      {"*/5 * 1 * 0-6", "Every 5 minutes"},
  };
  for (const auto& [text, sentence] : cases) {
    auto s = parse_schedule(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(describe_schedule(*s), sentence) << text;
  }
}

TEST(CronDescribe, Ordinals) {
  // The last digit picks the ending except for numbers whose last two digits are 11 to 13; hence
  // 21st but 111th.
  const std::pair<int, const char*> cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},
                                               {4, "4th"},   {11, "11th"}, {12, "12th"},
                                               {13, "13th"}, {21, "21st"}, {22, "22nd"},
                                               {31, "31st"}, {111, "111th"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(ordinal(n), text);
}

TEST(CronDetect, SimpleChoices) {
  const std::pair<const char*, const char*> cases[] = {
      {"* * * * *", R"({"kind":"everyMinutes","n":1})"},
      {"*/1 * * * *", R"({"kind":"everyMinutes","n":1})"},
      {"*/5 * * * *", R"({"kind":"everyMinutes","n":5})"},
      {"*/59 * * * *", R"({"kind":"everyMinutes","n":59})"},
      {"*/60 * * * *", R"({"kind":"custom","expression":"*/60 * * * *"})"},
      {"15 * * * *", R"({"kind":"hourly","minute":15})"},
      {"@hourly", R"({"kind":"hourly","minute":0})"},
      {"0,30 * * * *", R"({"kind":"custom","expression":"0,30 * * * *"})"},
      {"30 9 * * *", R"({"kind":"daily","hour":9,"minute":30})"},
      {"@daily", R"({"kind":"daily","hour":0,"minute":0})"},
      {"@midnight", R"({"kind":"daily","hour":0,"minute":0})"},
      {"05 09 * * *", R"({"kind":"daily","hour":9,"minute":5})"},
      {"0 9 * * 1-5", R"({"kind":"weekly","days":[1,2,3,4,5],"hour":9,"minute":0})"},
      {"0 9 * * MON-FRI", R"({"kind":"weekly","days":[1,2,3,4,5],"hour":9,"minute":0})"},
      {"0 9 * * 7", R"({"kind":"weekly","days":[0],"hour":9,"minute":0})"},
      {"0 9 * * sat,sun", R"({"kind":"weekly","days":[0,6],"hour":9,"minute":0})"},
      {"@weekly", R"({"kind":"weekly","days":[0],"hour":0,"minute":0})"},
      {"0 9 * * 0-7", R"({"kind":"weekly","days":[0,1,2,3,4,5,6],"hour":9,"minute":0})"},
      {"0 9 * * */2", R"({"kind":"custom","expression":"0 9 * * */2"})"},
      {"0 0 1 * *", R"({"kind":"monthly","day":1,"hour":0,"minute":0})"},
      {"@monthly", R"({"kind":"monthly","day":1,"hour":0,"minute":0})"},
      {"0 0 1 1 *", R"({"kind":"custom","expression":"0 0 1 1 *"})"},
      {"@yearly", R"({"kind":"custom","expression":"@yearly"})"},
      {"@Reboot", R"({"kind":"reboot"})"},
      {"0 */2 * * *", R"({"kind":"custom","expression":"0 */2 * * *"})"},
      {"0 9 1 * 1", R"({"kind":"custom","expression":"0 9 1 * 1"})"},
      {"0 9 1-5 * *", R"({"kind":"custom","expression":"0 9 1-5 * *"})"},
      {"  30   9 * * * ", R"({"kind":"daily","hour":9,"minute":30})"},
      {"  61 * * * * ", R"({"kind":"custom","expression":"  61 * * * * "})"},
      {"0  9  *  *  1", R"({"kind":"weekly","days":[1],"hour":9,"minute":0})"},
      {"0 9 * *", R"({"kind":"custom","expression":"0 9 * *"})"},
  };
  for (const auto& [text, written] : cases)
    EXPECT_EQ(json::write(simple_schedule_to_json(detect_simple_schedule(text)),
                          json::Layout::Compact),
              written)
        << text;
}

TEST(CronSimpleSchedule, Expressions) {
  // Intervals of 0 and 1 both become a plain star. Weekly days are sorted and repeats dropped, so
  // 5,1,1,0 is written 0,1,5, and custom text loses its outer blanks. Numbers are copied without a
  // range check: minute 75 goes through here, though parse_schedule accepts 0 to 59.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"everyMinutes","n":1})", "* * * * *"},
      {R"({"kind":"everyMinutes","n":0})", "* * * * *"},
      {R"({"kind":"everyMinutes","n":2})", "*/2 * * * *"},
      {R"({"kind":"everyMinutes","n":59})", "*/59 * * * *"},
      {R"({"kind":"hourly","minute":75})", "75 * * * *"},
      {R"({"kind":"weekly","days":[5,1,1,0],"hour":7,"minute":30})", "30 7 * * 0,1,5"},
      {R"({"kind":"weekly","days":[],"hour":7,"minute":30})", "30 7 * * "},
      {R"({"kind":"monthly","day":31,"hour":0,"minute":0})", "0 0 31 * *"},
      {R"({"kind":"reboot"})", "@reboot"},
      {R"({"kind":"custom","expression":"  0 3 * * *  "})", "0 3 * * *"},
  };
  for (const auto& [text, expression] : cases) {
    auto schedule = simple_schedule_from_json(json::Document::parse(text));
    ASSERT_TRUE(schedule) << text << ": " << schedule.error();
    EXPECT_EQ(simple_schedule_to_expression(*schedule), expression) << text;
  }
  // Reading fails for an unknown kind, a negative day, a missing field and a missing kind, before
  // an expression is built.
  for (const char* bad : {R"({"kind":"yearly"})", R"({"kind":"weekly","days":[-1],"hour":1,"minute":1})",
                          R"({"kind":"hourly"})", R"({"n":1})"})
    EXPECT_FALSE(simple_schedule_from_json(json::Document::parse(bad))) << bad;
  EXPECT_EQ(simple_schedule_from_json(json::Document::parse(R"({"kind":"hourly"})")).error(),
            "missing field `minute`");
}

}  // namespace
}  // namespace quarn::cron
