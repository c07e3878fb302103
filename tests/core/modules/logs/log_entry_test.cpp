// Log commands, the line reader for journal JSON and plain text, and the sources reader.
#include <gtest/gtest.h>

#include "core/modules/logs/log_entry.hpp"

namespace quarn::logs {
namespace {

// A line that gives no entry becomes the word none, so each case can compare one string.
std::string entry_json(std::string_view line, bool journal, Severity severity = Severity::all) {
  auto e = parse_log_line(line, journal, severity);
  return e ? to_json(*e).dump() : "none";
}

TEST(LogCommand, FilesTakeDoubleDashAndJournalReadsFallBack) {
  Source file{false, std::nullopt, "-rf /var/log/x'y"};
  // The path starts with a dash and holds a quote. The double dash keeps tail from reading it as
  // options, and the quote is closed, escaped and reopened so that the shell sees one argument.
  EXPECT_EQ(build_log_command(file, Severity::all, Since::hour, false),
            R"(tail -n 2000 -- '-rf /var/log/x'\''y')");
  // Following starts with no old lines, and -F reopens the file by name when it is rotated. The
  // severity does not appear in a file command; for file lines it is applied by parse_log_line.
  EXPECT_EQ(build_log_command(file, Severity::errors, Since::hour, true),
            R"(tail -n 0 -F -- '-rf /var/log/x'\''y' 2>/dev/null)");
  Source nginx{true, "nginx.service", ""};
  // The part after || repeats the query without --output-fields, for a journalctl that rejects
  // this option. The first command's error output is hidden, while the second one's stays visible.
  EXPECT_EQ(build_log_command(nginx, Severity::errors, Since::hour, false),
            "journalctl --no-pager -o json "
            "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_SYSTEMD_UNIT,MESSAGE,_COMM -u "
            "'nginx.service' -p err --since=-1h -n 2000 2>/dev/null || journalctl --no-pager -o "
            "json -u 'nginx.service' -p err --since=-1h -n 2000");
  Source all{true, std::nullopt, ""};
  // When following, the command has no --since and no fallback part, and -n 0 leaves out older
  // entries.
  EXPECT_EQ(build_log_command(all, Severity::warnings, Since::boot, true),
            "journalctl --no-pager -o json -p warning -f -n 0");
  EXPECT_NE(build_log_command(all, Severity::all, Since::quarter, false).find("--since=-15min -n 2000"),
            std::string::npos);
  EXPECT_NE(build_log_command(all, Severity::all, Since::day, false).find("--since=-24h"),
            std::string::npos);
}

TEST(LogLine, JournalObjects) {
  // Journal times are microseconds as text and entries hold milliseconds, so 2500 becomes 2.
  EXPECT_EQ(entry_json(R"({"__REALTIME_TIMESTAMP":"2500","PRIORITY":"3","MESSAGE":"disk full","SYSLOG_IDENTIFIER":"kernel"})", true),
            R"({"time":2,"level":"error","source":"kernel","message":"disk full"})");
  // Priority counts only as text: "4" is a warning but a bare 4 falls back to info, as does the
  // unreadable "x". Numbers below 3 are errors as well, which is why -1 gives error.
  struct Case {
    const char* line;
    const char* json;
  };
  // A message may be an array of bytes. In the mixed one, 104 and 105 give h and i, -1 and "x" are
  // skipped, and 360 keeps its low eight bits, 104, for another h. A lone 255 is not valid UTF-8
  // and becomes the replacement character. An identifier that is empty text still wins over the
  // unit, but one that is not text is passed over and _COMM is used.
  const Case cases[] = {
      {R"({"MESSAGE":"m"})", R"({"time":null,"level":"info","source":"","message":"m"})"},
      {R"({"PRIORITY":"4"})", R"({"time":null,"level":"warning","source":"","message":""})"},
      {R"({"PRIORITY":"5"})", R"({"time":null,"level":"notice","source":"","message":""})"},
      {R"({"PRIORITY":"7"})", R"({"time":null,"level":"debug","source":"","message":""})"},
      {R"({"PRIORITY":"x"})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"PRIORITY":"-1"})", R"({"time":null,"level":"error","source":"","message":""})"},
      {R"({"PRIORITY":4})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"MESSAGE":[104,105,-1,"x",360]})", R"({"time":null,"level":"info","source":"","message":"hih"})"},
      {R"({"MESSAGE":[255]})", R"({"time":null,"level":"info","source":"","message":"�"})"},
      {R"({"MESSAGE":null})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"SYSLOG_IDENTIFIER":"","_SYSTEMD_UNIT":"u"})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"SYSLOG_IDENTIFIER":5,"_COMM":"sshd"})", R"({"time":null,"level":"info","source":"sshd","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":"0"})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":"999"})", R"({"time":0,"level":"info","source":"","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":"x"})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":1700000000000000})", R"({"time":null,"level":"info","source":"","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":"1765969200123456"})", R"({"time":1765969200123,"level":"info","source":"","message":""})"},
      {R"({"__REALTIME_TIMESTAMP":"99999999999999999999999999"})", R"({"time":9223372036854775807,"level":"info","source":"","message":""})"},
      // Not an object, or not JSON: a plain line.
      {R"({"MESSAGE": "cut off)", R"({"time":null,"level":"info","source":"","message":"{\"MESSAGE\": \"cut off"})"},
      {"[1,2]", R"({"time":null,"level":"info","source":"","message":"[1,2]"})"},
  };
  // For the times, "0" means none while "999" is a real time that rounds down to 0 ms. A number
  // too large for 64 bits ends at the largest signed value, and a time that is not text is
  // ignored.
  for (const auto& c : cases) EXPECT_EQ(entry_json(c.line, true), c.json) << c.line;
  // The filter compares levels: errors keeps priority 3 and drops 4, warnings keeps 4 and drops 5.
  EXPECT_EQ(entry_json(R"({"PRIORITY":"4"})", true, Severity::errors), "none");
  EXPECT_EQ(entry_json(R"({"PRIORITY":"4"})", true, Severity::warnings),
            R"({"time":null,"level":"warning","source":"","message":""})");
  EXPECT_EQ(entry_json(R"({"PRIORITY":"5"})", true, Severity::warnings), "none");
  EXPECT_EQ(entry_json(R"({"PRIORITY":"3"})", true, Severity::errors),
            R"({"time":null,"level":"error","source":"","message":""})");
}

TEST(LogLine, PlainTextLevelsAndFilters) {
  struct Case {
    const char* line;
    const char* level;
  };
  // Level words match in either case and inside longer words, as in ERRORS. Error words win over
  // warning words when a line has both. A line of spaces is still an entry; only an empty one
  // gives none.
  const Case cases[] = {{"Failed password for root", "error"}, {"WARNING: low", "warning"},
                        {"a Critical thing", "error"},         {"all good", "info"},
                        {"3 ERRORS found", "error"},           {"FATAL and warn", "error"},
                        {"   ", "info"}};
  for (const auto& c : cases) {
    auto e = parse_log_line(c.line, false, Severity::all);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(log_level_text(e->level), c.level) << c.line;
    EXPECT_EQ(e->message, c.line);
    EXPECT_FALSE(e->time);
    EXPECT_EQ(e->source, "");
  }
  EXPECT_FALSE(parse_log_line("", false, Severity::all));
  EXPECT_FALSE(parse_log_line("all good", false, Severity::warnings));
  EXPECT_TRUE(parse_log_line("warn", false, Severity::warnings));
  EXPECT_FALSE(parse_log_line("warn", false, Severity::errors));
  EXPECT_TRUE(parse_log_line("ERROR", false, Severity::errors));
  // A file's JSON-looking line stays plain text.
  EXPECT_EQ(entry_json(R"({"PRIORITY":"3"})", false),
            R"({"time":null,"level":"info","source":"","message":"{\"PRIORITY\":\"3\"}"})");
}

TEST(LogEntries, SerializedCompactly) {
  std::vector<LogEntry> entries{{5, LogLevel::notice, "s", "a \"q\""}, {std::nullopt, LogLevel::debug, "", ""}};
  EXPECT_EQ(serialize_log_entries(entries),
            R"([{"time":5,"level":"notice","source":"s","message":"a \"q\""},{"time":null,"level":"debug","source":"","message":""}])");
  EXPECT_EQ(serialize_log_entries({}), "[]");
}

TEST(LogSources, ReadsMarkersAndSortsUnits) {
  // Only .service units are kept, so the socket and the timer drop out, and a repeated unit stays
  // twice. Lines with an unknown marker or without a value are ignored.
  auto s = parse_log_sources(
      "J|0\nU|ssh.service\nU|a.socket\nU|x.timer\nU|cron.service\nU|nginx.service\nJ|1\r\n"
      "F|/var/log/syslog\nFF|/x\nF\nX|y\nF|/var/log/dpkg.log\nU|cron.service\n");
  EXPECT_TRUE(s.has_journal);
  EXPECT_EQ(s.units, (std::vector<std::string>{"cron.service", "cron.service", "nginx.service",
                                               "ssh.service"}));
  // Files keep the order of the output, unlike the sorted units.
  EXPECT_EQ(s.files, (std::vector<std::string>{"/var/log/syslog", "/var/log/dpkg.log"}));
  EXPECT_FALSE(parse_log_sources("").has_journal);
  // A trailing space makes the value differ from 1, whereas the carriage return in the text above
  // is stripped.
  EXPECT_FALSE(parse_log_sources("J|1 \n").has_journal);
}

TEST(LogArguments, SourceSeverityAndSince) {
  // A null unit reads as no unit, the order of keys does not matter and unknown keys are ignored.
  auto journal = source_from_json(json::Value::parse(R"({"unit":null,"kind":"journal","x":1})"));
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->journal);
  EXPECT_FALSE(journal->unit);
  auto file = source_from_json(json::Value::parse(R"({"kind":"file","path":"/var/log/a"})"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, "/var/log/a");
  // A file source needs its path, the kind is case-sensitive, and a missing kind is an error, not
  // a default.
  EXPECT_FALSE(source_from_json(json::Value::parse(R"({"kind":"file"})")));
  EXPECT_FALSE(source_from_json(json::Value::parse(R"({"kind":"File","path":"/a"})")));
  EXPECT_FALSE(source_from_json(json::Value::parse(R"({"path":"/a"})")));
  EXPECT_FALSE(parse_severity("error"));
  EXPECT_FALSE(parse_since("week"));
  // A wrong value is quoted by its head, whatever its length.
  const std::string huge(1 << 20, 'x');
  // The quoted head is the first 40 characters and an ellipsis, so the error stays short however
  // long the argument is.
  const std::string head = "\"" + std::string(40, 'x') + "\u2026\" (1048576 bytes)";
  EXPECT_EQ(parse_severity(huge).error(), "unknown variant `" + head + "`, expected one of `all`, `warnings`, `errors`");
  EXPECT_EQ(parse_since(huge).error(), "unknown variant `" + head + "`, expected one of `quarter`, `hour`, `day`, `boot`");
  json::Value source = json::Value::object();
  source["kind"] = huge;
  EXPECT_EQ(source_from_json(source).error(), "unknown variant " + head + ", expected `journal` or `file`");
  // A value of the wrong type is named by its type and its content is not quoted, even though it
  // holds the huge text.
  source["kind"] = json::Value::array({huge});
  EXPECT_EQ(source_from_json(source).error(), "invalid type: sequence, expected `journal` or `file`");
  // A short value appears whole, without the inner quotes or a byte count.
  EXPECT_EQ(parse_severity("error").error(), "unknown variant `error`, expected one of `all`, `warnings`, `errors`");
}

}  // namespace
}  // namespace quarn::logs
