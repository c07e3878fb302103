// The redis-cli run: its script and input, the cutting of the client's output at the echoed
// markers with every way a run fails, the replies of a batch, and the browser's and console's
// readings, on output captured from Debian 12's redis-cli 7.0.
#include <gtest/gtest.h>

#include "core/modules/dbclient/redis/browser.hpp"
#include "core/modules/dbclient/redis/console.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

using R = RedisReply;
using S = std::optional<std::string>;
// Must match the marker echoed in the captured outputs; with another one no reply would be cut
// from them.
constexpr std::string_view marker = "QN0123456789abcdef0123456789abcdef";

// The exit code is not part of the capture, so a case that needs a failing one passes it in.
ssh::ExecOutput fixture(const std::string& name, int exit_code = 0) {
  return {test::read_fixture("dbclient/redis/" + name + ".out"), test::read_fixture("dbclient/redis/" + name + ".err"),
          exit_code};
}

// Runs a capture through both steps, cutting at the markers and then parsing each text, for the
// tests that start from replies. lines must be the number of commands in the captured batch.
std::vector<R> replies(const std::string& name, std::size_t lines) {
  const auto read = read_redis_cli_output(fixture(name), lines, marker);
  EXPECT_EQ(read.error, std::nullopt) << name;
  std::vector<R> out;
  for (const auto& text : read.texts) out.push_back(parse_redis_reply(text));
  return out;
}

TEST(DbcRedisRunner, ScriptAndInputKeepThePasswordOffTheCommandLine) {
  DbConnection c = db_connection_preset("s", DbEngine::redis, "r");
  c.host = "10.0.0.5";
  // The shell reads the first input line into QN_PW and exports it as REDISCLI_AUTH if it is not
  // empty, so the password shows up in no argument list. exec then puts redis-cli in the shell's
  // place, and it reads the rest of the same input as commands.
  EXPECT_EQ(redis_cli_command(c, 0),
            "command -v redis-cli >/dev/null 2>&1 || { echo 'redis-cli is not installed on this server.' >&2; exit "
            "127; }; IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export REDISCLI_AUTH=\"$QN_PW\"; LC_ALL=C; export "
            "LC_ALL; exec redis-cli --no-raw -h '10.0.0.5' -p 6379 -n 0");
  c.user = "app user's";
  c.port = 6380;
  // An apostrophe cannot stand inside single quotes, so the quoting is closed, an escaped
  // apostrophe added and the quoting opened again. The same arguments serve both the trial SELECT
  // and the real run.
  const std::string args = "--no-raw -h '10.0.0.5' -p 6380 -n 7 --user 'app user'\\''s'";
  // The trial run takes its input from /dev/null; otherwise it would swallow the password's
  // following lines, which are the commands. If its last output line is not OK, that output goes
  // to standard error with "(error) " turned into "SELECT 7 failed: " and the shell exits with 1.
  const std::string command = redis_cli_command(c, 7);
  // Another database is selected by a short run, judged by its reply, before the client reads any
  // command.
  EXPECT_TRUE(command.ends_with("E=$(redis-cli " + args +
                                " SELECT 7 2>&1 </dev/null); [ \"$(printf '%s\\n' \"$E\" | tail -n 1)\" = OK ] || { "
                                "printf '%s\\n' \"$E\" | sed '$s/^(error) /SELECT 7 failed: /' >&2; exit 1; }; exec "
                                "redis-cli " +
                                args))
      << command;

  // Without a password the first line is still sent, empty, because the shell's read takes one
  // line in any case and would otherwise eat the first command.
  EXPECT_EQ(redis_cli_input("", {}, marker), "\n");
  // Blanks around the password are kept, which the shell's IFS= read -r preserves too. An ECHO of
  // the marker follows each command and shows where its reply ends.
  EXPECT_EQ(redis_cli_input(" p w ", {"PING", "GET \"k\""}, marker),
            " p w \nPING\nECHO " + std::string(marker) + "\nGET \"k\"\nECHO " + std::string(marker) + "\n");
}

TEST(DbcRedisRunner, CutsRepliesAtTheEchoedMarkers) {
  // Nine commands, three for each of three keys. The cut texts keep their final line break;
  // removing it is left to the parser.
  const auto read = read_redis_cli_output(fixture("scan_details"), 9, marker);
  ASSERT_EQ(read.error, std::nullopt);
  ASSERT_EQ(read.texts.size(), 9u);
  EXPECT_EQ(read.texts[0], "string\n");
  EXPECT_EQ(read.texts[8], "(nil)\n");
  // More replies than lines: the rest is dropped.
  const std::string m = "\"" + std::string(marker) + "\"\n";
  EXPECT_EQ(read_redis_cli_output({"a\n" + m + "b\n" + m + " \n", "", 0}, 1, marker).texts,
            std::vector<std::string>{"a\n"});
  // A batch without input lines reads only the password line: nothing to cut.
  const auto none = read_redis_cli_output({"", "", 0}, 0, marker);
  EXPECT_EQ(none.error, std::nullopt);
  EXPECT_TRUE(none.texts.empty());
}

TEST(DbcRedisRunner, FailedRunsSayWhy) {
  const std::string m = "\"" + std::string(marker) + "\"\n";
  // Each case has a label, the run's output, the number of commands and the expected error. A run
  // fails when markers are missing, even with exit 0, and also when the exit code is not 0, even
  // if the marker came, as in the time limit case. There the message comes from standard error,
  // not from the PONG. Lines are trimmed, and blank or repeated ones dropped, so "one" appears
  // once. With no output at all the exit code is named.
  const std::vector<std::tuple<std::string, ssh::ExecOutput, std::size_t, std::string>> cases{
      {"the connection message once, not once per command", fixture("refused"), 5,
       "Could not connect to Redis at 127.0.0.1:6390: Connection refused"},
      {"a wrong password", fixture("wrongpass"), 2,
       "AUTH failed: WRONGPASS invalid username-password pair or user is disabled."},
      {"no password where one is required: ECHO is refused too", fixture("noauth"), 1,
       "(error) NOAUTH Authentication required."},
      {"a reply whose marker never came", {"PONG\n" + m + "PONG\n", "", 0}, 2, "PONG"},
      {"a database the server does not have", fixture("select_out_of_range", 1), 1,
       "SELECT 20 failed: ERR DB index is out of range"},
      {"three commands, two markers, exit 0", {"OK\n" + m + "OK\n" + m, "", 0}, 3, "OK"},
      {"no output at all", {"", "", 0}, 1, "redis-cli returned no reply (exit 0)."},
      {"the missing client", {"", "redis-cli is not installed on this server.\n", 127}, 1,
       "redis-cli is not installed on this server."},
      {"the time limit", {"PONG\n" + m, "Timed out after 30s", -1}, 1, "Timed out after 30s"},
      {"a channel that did not close cleanly", {"", "", -1}, 1, "redis-cli returned no reply (exit -1)."},
      {"CR LF and blank lines in standard error", {"", "\r\n  one\r\n\r\none\ntwo  \n", 1}, 1, "one\ntwo"},
  };
  for (const auto& [what, output, lines, error] : cases) {
    const auto read = read_redis_cli_output(output, lines, marker);
    EXPECT_EQ(read.error, S(error)) << what;
    // A failed run hands out no replies, not even those cut before the failure, so a caller cannot
    // take part of a batch for the whole.
    EXPECT_TRUE(read.texts.empty()) << what;
  }
}

// A saved password that a server without one refuses makes redis-cli skip the SELECT of -n and
// go on in database 0: the batch selects the database itself, and that reply is not the caller's.
TEST(DbcRedisRunner, AnotherDatabaseIsSelectedByTheBatchsFirstLine) {
  EXPECT_EQ(redis_batch_lines({"GET \"k\""}, 0), std::vector<std::string>{"GET \"k\""});
  // For a database other than 0 the batch is one line longer than the caller's commands, so the
  // count given to read_redis_cli_output must include the SELECT.
  EXPECT_EQ(redis_batch_lines({"GET \"k\""}, 1), (std::vector<std::string>{"SELECT 1", "GET \"k\""}));
  EXPECT_EQ(redis_batch_lines({}, 3), std::vector<std::string>{"SELECT 3"});
  // Two lines were sent, SELECT and the caller's command. Once the SELECT reply is taken off, one
  // text is left for the one command the caller knows of.
  const auto read = without_select_reply(read_redis_cli_output(fixture("select_after_refused_auth"), 2, marker), 1);
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.texts, std::vector<std::string>{"\"db1\"\n"});
  const std::string m = "\"" + std::string(marker) + "\"\n";
  // A refused SELECT fails the whole run, and the OK after it is dropped: that command ran in a
  // database the caller did not ask for.
  const auto refused = without_select_reply(
      read_redis_cli_output({"(error) ERR DB index is out of range\n" + m + "OK\n" + m, "", 0}, 2, marker), 20);
  EXPECT_EQ(refused.error, S("SELECT 20 failed: ERR DB index is out of range"));
  EXPECT_TRUE(refused.texts.empty());
  // Database 0 has no such line, and a failed run stays as it was.
  EXPECT_EQ(without_select_reply({{"OK\n"}, std::nullopt, 1}, 0).texts, std::vector<std::string>{"OK\n"});
  // The texts are empty here, so an existing error has to be passed on before any first reply is
  // looked for.
  EXPECT_EQ(without_select_reply({{}, S("Timed out after 30s"), 1}, 4).error, S("Timed out after 30s"));
}

TEST(DbcRedisRunner, FirstReplyRefusingAuthenticationFailsTheBatch) {
  const std::vector<std::string> noperm{"(error) NOPERM this user has no permissions to run the 'set' command\n",
                                        "OK\n"};
  // With a single command, its refusal is the failure of the whole batch. The message loses the
  // "(error) " prefix.
  EXPECT_EQ(redis_batch_replies({noperm[0]}, 1),
            std::unexpected(std::string("NOPERM this user has no permissions to run the 'set' command")));
  // The same refusal as the first of two replies does not fail the batch; it stays in place as an
  // error reply, and the caller decides what it means.
  const auto two = redis_batch_replies(noperm, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->front().kind, R::Kind::error);
  // A wrong password, unlike NOPERM, fails a batch of several commands too.
  EXPECT_EQ(redis_batch_replies({"(error) WRONGPASS invalid\n", "OK\n"}, 2),
            std::unexpected(std::string("WRONGPASS invalid")));
  // Only the first reply is looked at.
  EXPECT_TRUE(redis_batch_replies({"OK\n", "(error) NOAUTH Authentication required.\n"}, 2));
  // No commands and no replies count as success.
  EXPECT_TRUE(redis_batch_replies({}, 0));

  // Errors are looked for at the top level, so one inside an array, as a transaction may return,
  // is not reported.
  EXPECT_EQ(redis_first_error({R::of_status("OK"), R::of_array({R::of_error("EXECABORT inner")})}), std::nullopt);
  EXPECT_EQ(redis_first_error(replies("lset_out_of_range", 2)), S("ERR index out of range"));
}

TEST(DbcRedisInfo, CutsTheReportIntoSections) {
  // INFO is one command with one long reply, so the report is cut into sections after parsing.
  const auto sections = redis_info_from_replies(replies("info", 1));
  ASSERT_TRUE(sections);
  std::vector<std::string> names;
  for (const auto& s : *sections) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Clients", "Memory", "Persistence", "Stats", "Replication",
                                             "CPU", "Modules", "Errorstats", "Cluster", "Keyspace"}));
  EXPECT_EQ(sections->front().items.front(), (std::pair<std::string, std::string>{"redis_version", "7.0.15"}));
  // Index 7 is Modules, a heading with nothing below it; the section is kept with no items.
  EXPECT_TRUE(sections->at(7).items.empty());
  const auto& keyspace = sections->back().items;
  ASSERT_FALSE(keyspace.empty());
  EXPECT_EQ(keyspace.front().first, "db0");
  // Just the start is compared, as the rest of the value is not what this test is about.
  EXPECT_TRUE(keyspace.front().second.starts_with("keys=9,expires=1,")) << keyspace.front().second;

  // "before:1" stands above the first heading and is dropped, as is the line without a colon.
  // "x:1:2" is split at the first colon into x and 1:2, with the leading blank and the CR trimmed.
  EXPECT_EQ(parse_redis_info("before:1\n# A\r\n x:1:2 \nno colon\n\n# B\n"),
            (std::vector<RedisInfoSection>{{"A", {{"x", "1:2"}}}, {"B", {}}}));
  // The value is not split at its commas or equals signs, and the last line needs no line break.
  EXPECT_EQ(parse_redis_info("# Keyspace\ndb0:keys=3,expires=0,avg_ttl=0"),
            (std::vector<RedisInfoSection>{{"Keyspace", {{"db0", "keys=3,expires=0,avg_ttl=0"}}}}));
  // A nil reply and no reply both give an empty report, not an error; an error reply is what
  // fails.
  EXPECT_EQ(redis_info_from_replies({R::nil()}), std::vector<RedisInfoSection>{});
  EXPECT_EQ(redis_info_from_replies({}), std::vector<RedisInfoSection>{});
  EXPECT_EQ(redis_info_from_replies({R::of_error("NOPERM info")}), std::unexpected(std::string("NOPERM info")));
}

TEST(DbcRedisScan, PatternsCountsAndTheFirstReply) {
  // A blank pattern becomes * with a COUNT of 200; any other tested here is trimmed and asks for
  // 1000. The choice goes by the text, so ** gets 1000 although it matches the same keys as *.
  const std::vector<std::pair<std::string, RedisCommand>> cases{
      {"", {"SCAN", "0", "MATCH", "*", "COUNT", "200"}},
      {"   ", {"SCAN", "0", "MATCH", "*", "COUNT", "200"}},
      {" user:* ", {"SCAN", "0", "MATCH", "user:*", "COUNT", "1000"}},
      {"**", {"SCAN", "0", "MATCH", "**", "COUNT", "1000"}},
  };
  for (const auto& [pattern, command] : cases) EXPECT_EQ(redis_scan_command("0", pattern), command) << pattern;
  // The cursor is passed on unchanged, blanks included; trimming applies to the pattern.
  EXPECT_EQ(redis_scan_command(" 17 ", "*")[1], " 17 ");

  const auto step = redis_scan_step(replies("scan", 1));
  ASSERT_TRUE(step);
  // Redis ends a scan with cursor 0, so this page is the last one.
  EXPECT_EQ(step->next, "0");
  EXPECT_EQ(step->names.size(), 9u);
  // An empty page with a cursor other than 0 is valid and not the end: SCAN may find nothing in
  // one step and still have more to go through.
  const auto empty = redis_scan_step({R::of_array({R::of_string("48"), R::of_array({})})});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->next, "48");
  EXPECT_TRUE(empty->names.empty());
  const std::string unexpected = "Unexpected reply to SCAN.";
  // A usable reply is an array of a cursor and a list. Refused are no reply, a status, an array of
  // one element and a nil cursor.
  for (const auto& bad : std::vector<std::vector<R>>{{}, {R::of_status("OK")}, {R::of_array({R::of_string("0")})},
                                                     {R::of_array({R::nil(), R::of_array({})})}})
    EXPECT_EQ(redis_scan_step(bad), std::unexpected(unexpected));
  EXPECT_EQ(redis_scan_step({R::of_error("ERR invalid cursor")}), std::unexpected(std::string("ERR invalid cursor")));
}

TEST(DbcRedisScan, DetailsOfAPageWithABinaryNameADeletedKeyAndNoMemoryRights) {
  // The second name has lost bytes, which its false marks; sending the text shown would address a
  // different key.
  const std::vector<R> names{R::of_string("greeting"), R::of_string("bin\xef\xbf\xbdname", false),
                             R::of_string("gone")};
  // Each name takes three places in the batch, so the replies of name i start at 3 * i. The name
  // with lost bytes gets three PINGs, which keep that spacing without touching any key.
  EXPECT_EQ(redis_scan_detail_batch(names),
            (std::vector<RedisCommand>{{"TYPE", "greeting"},
                                       {"TTL", "greeting"},
                                       {"MEMORY", "USAGE", "greeting"},
                                       {"PING"},
                                       {"PING"},
                                       {"PING"},
                                       {"TYPE", "gone"},
                                       {"TTL", "gone"},
                                       {"MEMORY", "USAGE", "gone"}}));
  // The PING replies are not read as details: that entry gets the type "?", TTL -1 and no size.
  // The key that has gone reports "none" and Redis's TTL of -2, and its size is unknown.
  EXPECT_EQ(redis_scan_entries(names, replies("scan_details", 9)),
            (std::vector<RedisKeyEntry>{{"greeting", "string", 599, 72, false},
                                        {"bin\xef\xbf\xbdname", "?", -1, std::nullopt, true},
                                        {"gone", "none", -2, std::nullopt, false}}));
  // MEMORY refused by the account's rules leaves the size unknown and fails nothing.
  EXPECT_EQ(redis_scan_entries({names[0]}, replies("scan_details_nomemory", 3)),
            (std::vector<RedisKeyEntry>{{"greeting", "string", 599, std::nullopt, false}}));
  // Entries stop at the first name without its three replies.
  EXPECT_EQ(redis_scan_entries(names, {R::of_status("list"), R::of_integer(-1), R::of_integer(9), R::nil()}).size(),
            1u);
  // An unknown size is written as null, so it cannot be mistaken for 0 bytes, and the cursor stays
  // a text.
  EXPECT_EQ(redis_scan_page_to_json({{{"k", "hash", -1, std::nullopt, false}}, "12"}).dump(),
            R"({"keys":[{"name":"k","type":"hash","ttl":-1,"bytes":null,"binaryName":false}],"next":"12"})");
}

TEST(DbcRedisValue, ReadsEachTypeFromTheOneBatch) {
  // Replies are told apart by their place, so the order of the commands in this batch is fixed;
  // HSCAN has index 5.
  EXPECT_EQ(redis_value_batch("k")[5], (RedisCommand{"HSCAN", "k", "0", "COUNT", "500"}));
  // ZRANGE includes both ends, so 0 to 499 asks for at most 500 members.
  EXPECT_EQ(redis_value_batch("k")[11], (RedisCommand{"ZRANGE", "k", "0", "499", "WITHSCORES"}));
  using P = std::vector<std::pair<std::string, std::string>>;
  using I = std::vector<std::string>;
  // Each batch holds the reads for every type handled, and the reply to TYPE decides which are
  // used. The string is set for strings alone; a hash or zset fills the pairs, a set the items.
  // The length of value_blob is 5 although its text, with two U+FFFD, takes 9 bytes. A stream
  // comes back with its type and TTL, length 0 and no content.
  const std::vector<std::pair<std::string, RedisKeyValue>> cases{
      {"value_greeting", {"string", 598, 11, S("hello world"), false, {}, {}}},
      {"value_blob", {"string", -1, 5, S("\xef\xbf\xbd\xef\xbf\xbdraw"), true, {}, {}}},
      {"value_user_1", {"hash", -1, 2, std::nullopt, false, P{{"name", "Ada"}, {"e-mail", "ada@example.org"}}, {}}},
      {"value_tags", {"set", -1, 3, std::nullopt, false, {}, I{"a", "ab", "b"}}},
      {"value_board", {"zset", -1, 3, std::nullopt, false, P{{"alice", "1"}, {"bob", "2"}, {"carol", "3"}}, {}}},
      {"value_events", {"stream", -1, 0, std::nullopt, false, {}, {}}},
      {"value_gone", {"none", -2, 0, std::nullopt, false, {}, {}}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(redis_key_value(replies(name, 12)), want) << name;

  const auto list = redis_key_value(replies("value_long", 12));
  ASSERT_TRUE(list);
  // The length is the list's own, 1200, while the items stop at 500, so a caller can tell from the
  // two that the list was cut.
  EXPECT_EQ(list->type, "list");
  EXPECT_EQ(list->length, 1200);
  ASSERT_EQ(list->items.size(), 500u);
  EXPECT_EQ(list->items.front(), "item1");
  EXPECT_EQ(list->items.back(), "item500");

  const std::string unexpected = "Unexpected reply while reading the key.";
  EXPECT_EQ(redis_key_value(replies("value_gone", 12)).value().items, I{});
  // Eleven replies are one short of the twelve the batch needs, so none of them is used.
  EXPECT_EQ(redis_key_value(std::vector<R>(11, R::nil())), std::unexpected(unexpected));
  // With the full count, an error in the first place, the reply to TYPE, is passed on in its own
  // words and not as an unexpected reply.
  std::vector<R> refused(12, R::nil());
  refused[0] = R::of_error("NOPERM type");
  EXPECT_EQ(redis_key_value(refused), std::unexpected(std::string("NOPERM type")));
  // Pairs are written as two-element arrays, not as an object, which keeps their order.
  EXPECT_EQ(redis_key_value_to_json({"hash", 5, 1, std::nullopt, false, P{{"f", "v"}}, {}}).dump(),
            R"({"type":"hash","ttl":5,"length":1,"string":null,"binary":false,"pairs":[["f","v"]],"items":[]})");
}

TEST(DbcRedisValue, SavingAStringOnAServerWithoutKeepTtl) {
  using B = std::optional<std::vector<RedisCommand>>;
  // Each case holds the error, the key's former TTL and the batch to try next. A syntax error in
  // any letter case leads to a plain SET. That command clears the expiry, so a TTL above 0 is put
  // back by EXPIRE: 120 gives two commands, -1 and 0 give one. Another error, such as READONLY,
  // gives no batch, since a plain SET would not help.
  const std::vector<std::tuple<std::string, std::int64_t, B>> cases{
      {"ERR syntax error", 120, B({{"SET", "k", "v"}, {"EXPIRE", "k", "120"}})},
      {"ERR Syntax Error", -1, B({{"SET", "k", "v"}})},
      {"ERR syntax error", 0, B({{"SET", "k", "v"}})},
      {"READONLY You can't write against a read only replica.", 120, std::nullopt},
  };
  for (const auto& [error, ttl, batch] : cases)
    EXPECT_EQ(redis_set_string_fallback(error, "k", "v", ttl), batch) << error << " " << ttl;
}

TEST(DbcRedisConsole, GuardedCommandsAndLines) {
  // The shared end of the refusals below; each starts with the command's name in capitals, however
  // it was typed.
  const std::string open = " keeps the connection open and cannot be used in this console.";
  // The first member of a check is the reason a line is refused, the second the warning to confirm
  // before it runs. Just the first word is judged, so "GET config" passes.
  const std::vector<std::pair<std::string, RedisCommandCheck>> cases{
      {"flushall", {std::nullopt, S("FLUSHALL deletes every key in every database on this Redis server.")}},
      {"FLUSHDB", {std::nullopt, S("FLUSHDB deletes every key in the selected database.")}},
      {"config get maxmemory", {std::nullopt, S("CONFIG reads or changes the running server configuration.")}},
      {"Shutdown nosave", {std::nullopt, S("SHUTDOWN stops the Redis server.")}},
      {"monitor", {S("MONITOR" + open), std::nullopt}},
      {"psubscribe news.*", {S("PSUBSCRIBE" + open), std::nullopt}},
      {"sync", {S("SYNC" + open), std::nullopt}},
      {"PSYNC ? -1", {S("PSYNC" + open), std::nullopt}},
      {"subscribe c", {S("SUBSCRIBE" + open), std::nullopt}},
      {"ssubscribe c", {S("SSUBSCRIBE" + open), std::nullopt}},
      // Only a blank ends the word; full Unicode upper-casing turns the ligature into FL.
      {"CONFIG\tGET x", {}},
      {"\xef\xac\x82ushdb", {std::nullopt, S("FLUSHDB deletes every key in the selected database.")}},
      {"GET config", {}},
      {"", {}},
  };
  for (const auto& [line, check] : cases) EXPECT_EQ(redis_command_guard(line), check) << line;
  EXPECT_EQ(redis_command_check_to_json({}).dump(), R"({"blocked":null,"confirm":null})");

  EXPECT_EQ(redis_console_line("  GET k \t"), std::string("GET k"));
  // A command that needs confirmation is still a valid line; asking is left to the caller of
  // redis_command_guard.
  EXPECT_EQ(redis_console_line("FLUSHDB"), std::string("FLUSHDB"));
  EXPECT_EQ(redis_console_line(" \n "), std::unexpected(std::string("Enter one command.")));
  // A line break inside the text is refused, because redis-cli would read what follows as a second
  // command with no marker of its own.
  EXPECT_EQ(redis_console_line("GET a\nDEL a"), std::unexpected(std::string("Enter one command.")));
  // The line is trimmed before it is checked, so leading blanks do not hide a refused command.
  EXPECT_EQ(redis_console_line("  monitor"), std::unexpected("MONITOR" + open));
}

TEST(DbcRedisConsole, EntriesOfRunsAndFailures) {
  // Builds an entry as if a run had ended with these texts or this error, after a fixed 2.5 ms.
  const auto entry = [](const std::vector<std::string>& texts, S error) {
    return redis_console_entry("X", RedisCliOutput{texts, error, 2.5});
  };
  // The reply keeps its "(error) " prefix for display and loses its final line break.
  const auto err = entry({"(error) ERR unknown command 'BOGUS'\n"}, std::nullopt);
  EXPECT_EQ(err.reply, "(error) ERR unknown command 'BOGUS'");
  EXPECT_TRUE(err.is_error);
  // An error inside an array does not mark the entry as failed; what counts is how the reply as a
  // whole begins.
  const auto inner = entry({"1) OK\n2) (error) EXECABORT x\n"}, std::nullopt);
  EXPECT_EQ(inner.reply, "1) OK\n2) (error) EXECABORT x");
  EXPECT_FALSE(inner.is_error);
  // When the run itself failed there is no reply text, so the error takes its place and the entry
  // is marked as an error.
  const auto failed = entry({}, S("redis-cli is not installed on this server."));
  EXPECT_EQ(failed.reply, "redis-cli is not installed on this server.");
  EXPECT_TRUE(failed.is_error);
  // The time is carried over for a failed run too.
  EXPECT_EQ(failed.ms, 2.5);
  EXPECT_EQ(redis_console_entry_to_json(failed).dump(),
            R"({"command":"X","reply":"redis-cli is not installed on this server.","isError":true,"ms":2.5})");
}

}  // namespace
}  // namespace quarn::dbclient
