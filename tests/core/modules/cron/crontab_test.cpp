/*
 * Checks the crontab model from text to lines, from lines to jobs, labels and variables, and from
 * an edit back to text. Lines are addressed by their index from 0, and a job is found again by
 * that index, so an edit applies to the text it was made for. Edits are expected to leave
 * untouched lines as they were, which is why their results are compared as whole texts. The last
 * tests cover decoding edits from JSON and finding lines that cron would not understand.
 */
#include "core/modules/cron/crontab.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/cron/crontab_edit.hpp"

namespace quarn::cron {
namespace {

// Names the kind of a line for the table below. The job check has to come first: a disabled job
// starts with `#` and would otherwise be called a comment.
std::string kind_of(const Crontab& c, size_t i) {
  if (auto job = crontab_job_at(c, i)) return job->enabled ? "job" : "disabled";
  const auto& line = c.lines[i];
  if (is_comment_line(line)) return "comment";
  if (is_blank_line(line)) return "blank";
  if (parse_env_assignment(line)) return "env";
  return "unknown";
}

TEST(CrontabModel, Splitting) {
  // A final line feed ends the last line and does not open another, so both texts have two lines.
  // A second line feed does add an empty line, and an empty text has no lines at all.
  EXPECT_EQ(crontab_parse("a\nb\n", false).lines, crontab_parse("a\nb", false).lines);
  EXPECT_EQ(crontab_parse("a\n\n", false).lines, (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(crontab_parse("", false).lines.empty());
  EXPECT_EQ(crontab_parse("\n", false).lines, (std::vector<std::string>{""}));
  // The carriage return stays in the line, so a file with such line ends can be written back
  // unchanged.
  EXPECT_EQ(crontab_parse("a\r\nb", false).lines, (std::vector<std::string>{"a\r", "b"}));
}

TEST(CrontabModel, LineKinds) {
  struct Case {
    const char* line;
    bool system;
    const char* kind;
  };
  // The `system` flag decides how a line is read. With it the sixth field is the user, so in `0 5
  // * * * /bin/x` the path is taken for the user, no command is left and the line is unknown. The
  // disabled marker counts at the very start of the line and in front of a valid job; otherwise
  // the line is a plain comment. Minute 61 is out of range, so that line is no job.
  const Case cases[] = {
      {"@reboot", false, "unknown"},
      {"@reboot /x", false, "job"},
      {"0  5 * *  * /bin/x", false, "job"},
      {"0 5 * * /bin/x", false, "unknown"},
      {"0 5 * * * root /bin/x", true, "job"},
      {"0 5 * * * /bin/x", true, "unknown"},
      {"#QUARN-DISABLED 0 5 * * * /bin/x", false, "disabled"},
      {"#QUARN-DISABLED hello", false, "comment"},
      {"  #QUARN-DISABLED 0 5 * * * /bin/x", false, "comment"},
      {"FOO = bar", false, "env"},
      {"9FOO=1", false, "unknown"},
      {"FOO-BAR=1", false, "unknown"},
      {" \t\r", false, "blank"},
      {"61 * * * * /x", false, "unknown"},
  };
  for (const auto& c : cases) {
    const Crontab crontab = crontab_parse(c.line, c.system);
    EXPECT_EQ(kind_of(crontab, 0), c.kind) << c.line;
  }
  // The schedule is joined with single blanks, and the blanks and carriage return after the
  // command are cut off. This is the form for comparing; the line in the crontab keeps its own
  // spacing.
  auto job = parse_job_line("0  5 * *  * /bin/x  \r", false);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->schedule, "0 5 * * *");
  EXPECT_EQ(job->command, "/bin/x");
  EXPECT_EQ(crontab_jobs(crontab_parse("@Daily /x", false)).at(0).expression, "@daily");
  auto system = crontab_jobs(crontab_parse("0 5 * * * root /bin/x", true));
  EXPECT_EQ(system.at(0).user, "root");
}

TEST(CrontabModel, Assignments) {
  // Quotes are removed as a matching pair around the value. A lone quote, or two different ones,
  // belong to the value and stay.
  const std::pair<const char*, const char*> cases[] = {
      {"FOO = bar", "bar"}, {"FOO='a b'", "a b"}, {"FOO=\"\"", ""},
      {"FOO='", "'"},       {"FOO=x\r", "x"},     {"FOO=\"a'", "\"a'"},
  };
  for (const auto& [line, value] : cases) {
    auto env = parse_env_assignment(line);
    ASSERT_TRUE(env) << line;
    EXPECT_EQ(env->first, "FOO");
    EXPECT_EQ(env->second, value) << line;
  }
}

TEST(CrontabModel, LabelsAndJobBlocks) {
  // The jobs sit at indexes 1, 3, 5, 7 and 10, each below a comment. The last has two comment
  // lines above it, at 8 and 9.
  const Crontab c = crontab_parse(
      "# Nightly backup\n0 1 * * * /backup\n"
      "# 0 2 * * * /old\n0 3 * * * /a\n"
      "# ----\n0 4 * * * /b\n"
      "# m h  dom mon dow   command\n0 5 * * * /c\n"
      "# Section about things\n# Weekly report\n0 6 * * 1 /report\n",
      false);
  auto label = crontab_label_of(c, 1);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text, "Nightly backup");
  EXPECT_EQ(label->line, 0u);
  // Three comments that are no labels: a job that was commented out, a ruler without words and the
  // column header of the crontab template.
  EXPECT_FALSE(crontab_label_of(c, 3));
  EXPECT_FALSE(crontab_label_of(c, 5));
  EXPECT_FALSE(crontab_label_of(c, 7));
  EXPECT_EQ(crontab_label_of(c, 10)->text, "Weekly report");
  // These are the lines that belong to the job, label included. An index that is a comment or lies
  // past the end gives an empty list, not an error.
  EXPECT_EQ(crontab_job_lines(c, 1), (std::vector<size_t>{0, 1}));
  // A label that ends a longer comment stays with that comment.
  EXPECT_EQ(crontab_job_lines(c, 10), (std::vector<size_t>{10}));
  EXPECT_TRUE(crontab_job_lines(c, 0).empty());
  EXPECT_TRUE(crontab_job_lines(c, 99).empty());
}

TEST(CrontabModel, JobsCarryTheEnvironmentAboveThem) {
  const Crontab c = crontab_parse(
      "A=1\nB=2\n0 1 * * * /x\nA=3\n#QUARN-DISABLED 0 2 * * * /y\nhello\n", false);
  auto jobs = crontab_jobs(c);
  ASSERT_EQ(jobs.size(), 2u);
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(jobs[0].environment, (Env{{"A", "1"}, {"B", "2"}}));
  // The second `A` replaces the first and moves behind `B`, so the order is that of the latest
  // assignment. The first job keeps `A=1`, since assignments affect the jobs below them.
  EXPECT_EQ(jobs[1].environment, (Env{{"B", "2"}, {"A", "3"}}));
  EXPECT_FALSE(jobs[1].enabled);
  // All three assignments are listed here, the replaced one too, unlike in a job's environment.
  EXPECT_EQ(crontab_env_vars(c).size(), 3u);
  EXPECT_EQ(crontab_unknown_lines(c), (std::vector<size_t>{5}));
}

Edit make(Edit::Op op) {
  Edit e;
  e.op = op;
  return e;
}

// Each row applies one edit to a text and compares the whole result. An edit that does not fit its
// line, such as an update on a comment, changes nothing.
TEST(CrontabEdits, ByteForByte) {
  struct Case {
    const char* name;
    const char* before;
    bool system;
    Edit edit;
    const char* after;
  };
  // Disabling puts the marker and one blank in front of the untouched line, and enabling takes
  // exactly that away. Two leading blanks therefore show as three after the marker and come back
  // as two.
  auto set_enabled = [](size_t line, bool on) {
    Edit e = make(Edit::set_enabled);
    e.line = line;
    e.enabled = on;
    return e;
  };
  // For edits that need just a line. Removing a job takes its label along, but not a longer
  // comment or the template header. Duplicating copies the label too, with ` (copy)` added, so the
  // two jobs can be told apart.
  auto at = [](Edit::Op op, size_t line) {
    Edit e = make(op);
    e.line = line;
    return e;
  };
  // If schedule and command mean the same as before, the old line stays with its spacing, letter
  // case and carriage return. A blank label removes the present one, and a text replaces or
  // inserts it. In a system crontab a missing user is written as root; in a user's own crontab a
  // given user is ignored.
  auto update = [](size_t line, const char* expr, const char* cmd,
                   std::optional<std::string> user, std::optional<std::string> label) {
    Edit e = make(Edit::update);
    e.line = line;
    e.expression = expr;
    e.command = cmd;
    e.user = std::move(user);
    e.label = std::move(label);
    return e;
  };
  // New jobs go to the end in normal form: single blanks, shortcuts in lower case. A line break in
  // the label becomes a blank, as it would otherwise start a line outside the comment. After a
  // text comment an empty line is put in between, or the label would be read as the end of that
  // comment.
  auto add = [](const char* expr, const char* cmd, std::optional<std::string> user,
                std::optional<std::string> label) {
    Edit e = make(Edit::add);
    e.expression = expr;
    e.command = cmd;
    e.user = std::move(user);
    e.label = std::move(label);
    return e;
  };
  // A value is quoted when it is empty or starts with a blank, with single quotes if it holds a
  // double quote itself. Blanks inside a value need none. A new variable goes after the last
  // assignment or, if there is none, above the first job and its label, so that it applies to the
  // jobs below.
  auto env = [](Edit::Op op, size_t line, const char* name, const char* value) {
    Edit e = make(op);
    e.line = line;
    e.name = name;
    e.value = value;
    return e;
  };
  Edit raw = make(Edit::raw);
  // A raw edit replaces the whole text. Carriage returns are dropped, but no final line feed is
  // added, unlike with the edit on a line out of range.
  raw.text = "a\r\nb\r\n0 1 * * * /x";
  const Case cases[] = {
      {"out of range adds the final line feed", "0 1 * * * /x", false, at(Edit::remove, 5),
       "0 1 * * * /x\n"},
      {"disable keeps leading blanks", "  0 1 * * * /x\n", false, set_enabled(0, false),
       "#QUARN-DISABLED   0 1 * * * /x\n"},
      {"enable gives the line back", "#QUARN-DISABLED   0 1 * * * /x\n", false,
       set_enabled(0, true), "  0 1 * * * /x\n"},
      {"disable a comment", "# hi\n", false, set_enabled(0, false), "# hi\n"},
      {"enable a marker without a job", "#QUARN-DISABLED hello\n", false, set_enabled(0, true),
       "#QUARN-DISABLED hello\n"},
      {"delete label and job", "# Backup\n0 1 * * * /b\n", false, at(Edit::remove, 1), ""},
      {"delete keeps a longer comment", "# About\n# Backup\n0 1 * * * /b\n", false,
       at(Edit::remove, 2), "# About\n# Backup\n"},
      {"delete keeps the template header", "# m h  dom mon dow   command\n0 1 * * * /b\n", false,
       at(Edit::remove, 1), "# m h  dom mon dow   command\n"},
      {"duplicate a labelled job", "# Backup\n0 1 * * * /b\nX=1\n", false,
       at(Edit::duplicate, 1), "# Backup\n0 1 * * * /b\n# Backup (copy)\n0 1 * * * /b\nX=1\n"},
      {"duplicate without label", "0 1 * * * /b\n", false, at(Edit::duplicate, 0),
       "0 1 * * * /b\n0 1 * * * /b\n"},
      {"update same schedule other spacing keeps the line", "0  5 * * * /x\r\n", false,
       update(0, "0 5 * * *", "/x", std::nullopt, std::nullopt), "0  5 * * * /x\r\n"},
      {"update shortcut case keeps the line", "@Daily /x\n", false,
       update(0, "@DAILY", "/x", std::nullopt, std::nullopt), "@Daily /x\n"},
      {"update a disabled job stays disabled", "#QUARN-DISABLED 0 5 * * * /x\n", false,
       update(0, "0 6 * * *", "/y", std::nullopt, std::nullopt),
       "#QUARN-DISABLED 0 6 * * * /y\n"},
      {"update on a comment changes nothing", "# hi\n", false,
       update(0, "0 6 * * *", "/y", std::nullopt, std::string("L")), "# hi\n"},
      {"update inserts a label", "0 5 * * * /x\n", false,
       update(0, "0 5 * * *", "/x", std::nullopt, std::string("New")), "# New\n0 5 * * * /x\n"},
      {"update removes a label with a blank label", "# Old\n0 5 * * * /x\n", false,
       update(1, "0 5 * * *", "/x", std::nullopt, std::string("  ")), "0 5 * * * /x\n"},
      {"update replaces a label", "# Old\n0 5 * * * /x\n", false,
       update(1, "0 5 * * *", "/x", std::nullopt, std::string("New")), "# New\n0 5 * * * /x\n"},
      {"update system without user writes root", "0 5 * * * www /x\n", true,
       update(0, "0 5 * * *", "/x", std::nullopt, std::nullopt), "0 5 * * * root /x\n"},
      {"update user crontab ignores user", "0 5 * * * /x\n", false,
       update(0, "0 5 * * *", "/x", std::string("bob"), std::nullopt), "0 5 * * * /x\n"},
      {"add after a text comment", "# my jobs\n", false,
       add("@DAILY", "/x", std::nullopt, std::string("a\nb")), "# my jobs\n\n# a b\n@daily /x\n"},
      {"add after a job", "0 1 * * * /y\n", false, add("0  2 * * *", "/x", std::nullopt, {}),
       "0 1 * * * /y\n0 2 * * * /x\n"},
      {"add to a system crontab", "", true, add("0 2 * * *", "/x", std::nullopt, {}),
       "0 2 * * * root /x\n"},
      {"setEnv quotes a leading blank", "X=1\n", false, env(Edit::set_env, 0, "X", " x"),
       "X=\" x\"\n"},
      {"setEnv single quotes a double quote", "X=1\n", false,
       env(Edit::set_env, 0, "X", " say \"hi\""), "X=' say \"hi\"'\n"},
      {"setEnv empty value", "X=1\n", false, env(Edit::set_env, 0, "X", ""), "X=\"\"\n"},
      {"setEnv bare value", "X=1\n", false, env(Edit::set_env, 0, "X", "a b"), "X=a b\n"},
      {"addEnv after the last assignment", "A=1\n\n0 1 * * * /x\n", false,
       env(Edit::add_env, 0, "B", "2"), "A=1\nB=2\n\n0 1 * * * /x\n"},
      {"addEnv above the first label", "# Job\n0 1 * * * /x\n", false,
       env(Edit::add_env, 0, "B", "2"), "B=2\n# Job\n0 1 * * * /x\n"},
      {"addEnv on an empty crontab", "", false, env(Edit::add_env, 0, "B", "2"), "B=2\n"},
      {"removeEnv", "A=1\n0 1 * * * /x\n", false, at(Edit::remove_env, 0), "0 1 * * * /x\n"},
      {"removeEnv on a job", "0 1 * * * /x\n", false, at(Edit::remove_env, 0), "0 1 * * * /x\n"},
      {"raw", "ignored", false, raw, "a\nb\n0 1 * * * /x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crontab_apply_edit(c.before, c.system, c.edit), c.after) << c.name;
}

TEST(CrontabEdits, DecodesEdits) {
  auto e = edit_from_json(json::Document::parse(
      R"({"op":"update","line":3,"expression":"0 1 * * *","command":"/x","user":null})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->op, Edit::update);
  EXPECT_EQ(e->line, 3u);
  EXPECT_FALSE(e->user);
  // Compares the first 24 characters, up to the comma, so the rest of the message may change
  // without breaking the test.
  EXPECT_EQ(edit_from_json(json::Document::parse(R"({"op":"bogus"})")).error().substr(0, 24),
            "unknown variant `bogus`,");
  // A line is an index, so a negative number and a fraction are both refused rather than rounded
  // or wrapped.
  EXPECT_FALSE(edit_from_json(json::Document::parse(R"({"op":"delete","line":-1})")));
  EXPECT_FALSE(edit_from_json(json::Document::parse(R"({"op":"delete","line":1.5})")));
  EXPECT_EQ(edit_from_json(json::Document::parse(R"({"op":"setEnabled","line":1})")).error(),
            "missing field `enabled`");
  // The repeated member has to survive reading to be reported by name, so this text goes through
  // `read_document` instead of the plain parse used above.
  auto twice = json::read_document(R"({"op":"raw","text":"a","text":"b"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(edit_from_json(*twice).error(), "duplicate field `text`");
}

TEST(CrontabSuspect, OnlyNewUnknownLines) {
  using Pairs = std::vector<std::pair<size_t, std::string>>;
  // `a` is no valid crontab line, but it was there before the change and is not reported.
  EXPECT_TRUE(crontab_suspect_lines("a\n0 1 * * * /x\n", "a\n0 1 * * * /x\n", false).empty());
  // The pair holds the line number counted from 1, as shown to people, not the index from 0 used
  // by the edits: `hello` has index 2 and number 3.
  EXPECT_EQ(crontab_suspect_lines("# a\n# b\n", "# a\n# b\nhello\n", false),
            (Pairs{{3, "hello"}}));
  EXPECT_EQ(crontab_suspect_lines("", "61 * * * * /x\n0 1 * * * /y\n", false),
            (Pairs{{1, "61 * * * * /x"}}));
  EXPECT_EQ(crontab_suspect_lines("", "0 5 * * * /bin/x\n", true),
            (Pairs{{1, "0 5 * * * /bin/x"}}));
  EXPECT_TRUE(crontab_suspect_lines("", "0 5 * * * /bin/x\n", false).empty());
  EXPECT_TRUE(crontab_suspect_lines("", "# c\n\n#QUARN-DISABLED 0 1 * * * /x\nA=1\n", false).empty());
  EXPECT_EQ(crontab_suspect_lines("junk\r\n", "junk\r\n", false), (Pairs{{1, "junk"}}));
}

}  // namespace
}  // namespace quarn::cron
