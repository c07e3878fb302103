// The PM2 process list: "pm2 jlist" captured on the test host, the reading of single elements,
// the grouping by name and the boot state.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/modules/pm2/process_list.hpp"
#include "core/ssh/exec_output.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::pm2 {
namespace {

// Feeds hand-made and captured command results to parse_pm2_list and checks the app rows, the rows
// grouped by name, the boot flag and the error text. A reply is one text: the JSON array, then a
// QUARN_SPLIT line, then a word for the boot state. Below that level, single JSON elements go
// straight to pm2_read_process and ready rows go to pm2_group, so a failure can be traced to
// splitting, reading or grouping. The tests share helpers but no state.
ssh::ExecOutput out(std::string stdout_text, int code = 0, std::string stderr_text = "") {
  ssh::ExecOutput o;
  o.stdout_text = std::move(stdout_text);
  o.stderr_text = std::move(stderr_text);
  o.exit_code = code;
  return o;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and can't stand in a function
// that returns one. A refused element is recorded as a failure and comes back as a default
// Pm2Process.
Pm2Process read(std::string_view element) {
  auto value = json::read_value(element);
  EXPECT_TRUE(value) << element;
  auto p = pm2_read_process(*value);
  EXPECT_TRUE(p) << element;
  return p.value_or(Pm2Process{});
}

TEST(Pm2List, CapturedJlistWithForkAndCluster) {
  auto list = parse_pm2_list(out(test::read_fixture("pm2/jlist.txt")));
  ASSERT_TRUE(list) << list.error();
  // At least three rows: hello at index 0 and the two processes of web. The index below relies on
  // this check.
  ASSERT_GE(list->apps.size(), 3u);
  const auto& fork = list->apps[0];
  EXPECT_EQ(fork.name, "hello");
  EXPECT_EQ(fork.status, "online");
  EXPECT_EQ(fork.mode, "fork");
  EXPECT_GT(fork.pid, 0);
  EXPECT_TRUE(fork.uptime_since);
  EXPECT_EQ(fork.node_version, "18.20.4");
  EXPECT_EQ(fork.script, "/root/apps/hello.js");
  EXPECT_FALSE(fork.out_log.empty());
  // The cluster app's two processes are one grouped row.
  bool cluster_seen = false;
  // The row is looked up by name, and the flag proves that it was found; without it, a missing web
  // row would skip the inner checks and still pass.
  for (const auto& g : list->grouped)
    if (g.name == "web") {
      cluster_seen = true;
      EXPECT_EQ(g.mode, "cluster");
      EXPECT_EQ(g.instances, 2);
    }
  EXPECT_TRUE(cluster_seen);
  EXPECT_EQ(list->grouped.size(), 2u);
  EXPECT_TRUE(list->boot_enabled);
}

TEST(Pm2List, FindsTheArrayAfterNoiseAndJudgesEmptyOutput) {
  // The log line before the array also opens with a bracket, in [PM2], so taking the first bracket
  // as the start of the list would fail here. The text after the array is dropped too.
  auto noisy = parse_pm2_list(out("[PM2] Spawning PM2 daemon\n[{\"pm_id\":0,\"name\":\"a\"}] tail\n"
                                  "QUARN_SPLIT\nenabled\n"));
  ASSERT_TRUE(noisy) << noisy.error();
  ASSERT_EQ(noisy->apps.size(), 1u);
  EXPECT_TRUE(noisy->boot_enabled);

  // Exit code 0 with no output means zero apps, not an error. With no marker there is no boot
  // word, so the flag stays false.
  auto empty = parse_pm2_list(out(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->apps.empty());
  EXPECT_FALSE(empty->boot_enabled);

  // With a failing exit code the same empty output is an error, and the message carries the
  // trimmed error output.
  auto failed = parse_pm2_list(out("", 1, " su: user x does not exist \n"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pm2 jlist didn't return a process list: su: user x does not exist");

  // The whole word has to be enabled: a prefix match would accept enabled-runtime. Blanks around
  // the word don't matter, as the next check shows.
  for (std::string_view boot : {"enabled-runtime\n", "disabled\n", "static"})
    EXPECT_FALSE(parse_pm2_list(out("[]\nQUARN_SPLIT\n" + std::string(boot)))->boot_enabled);
  EXPECT_TRUE(parse_pm2_list(out("[]\nQUARN_SPLIT\n enabled\n"))->boot_enabled);
  // A number, a null pm_id and an object without pm_id are each skipped, while the reply as a
  // whole still succeeds.
  auto only_odd = parse_pm2_list(out("[1, {\"pm_id\": null}, {\"name\": \"x\"}]"));
  ASSERT_TRUE(only_odd);
  EXPECT_TRUE(only_odd->apps.empty());
  EXPECT_TRUE(only_odd->grouped.empty());
}

// An app whose name, arguments and environment hold the split marker is listed like any other; a
// reply without a list shows the error output alone, never what jlist printed (environments,
// secrets among them).
TEST(Pm2List, TheMarkerInsideAnAppAndNoRawOutputInErrors) {
  // In a raw string \n stays a backslash and an n, as JSON escapes a line break. The marker inside
  // TOKEN therefore never stands on a line of its own, unlike the real one appended below.
  const std::string app =
      R"([{"pm_id":0,"name":"QUARN_SPLIT","pm2_env":{"status":"online","args":["QUARN_SPLIT"],)"
      R"("env":{"TOKEN":"s3cret\nQUARN_SPLIT\n"}}},{"pm_id":1,"name":"b"}])";
  auto list = parse_pm2_list(out(app + "\nQUARN_SPLIT\nenabled\n"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->apps.size(), 2u);
  EXPECT_EQ(list->apps[0].name, "QUARN_SPLIT");
  EXPECT_EQ(list->apps[1].name, "b");
  EXPECT_TRUE(list->boot_enabled);

  // The output holds an object and the marker but no array. Without error output the message falls
  // back to the exit code; with it, even exit code 0 gives an error with that text.
  const std::string secret = "{\"env\":{\"TOKEN\":\"s3cret\"}} QUARN_SPLIT";
  for (const auto& [reply, words] :
       {std::pair{out(secret, 1), std::string("pm2 jlist didn't return a process list (exit 1).")},
        std::pair{out(secret, 0, "[PM2][ERROR] Daemon not found\n"),
                  std::string("pm2 jlist didn't return a process list: [PM2][ERROR] Daemon not found")}}) {
    auto failed = parse_pm2_list(reply);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), words);
  }
}

TEST(Pm2List, ReadsFieldsOfEveryShape) {
  // Numbers may come as text, so "7" gives 7, and fractions are cut, so 1234.9 gives 1234. The
  // empty outer name gives way to the one in pm2_env.
  const auto p = read(R"({"pm_id":"7","pid":1234.9,"name":"",
    "pm2_env":{"name":"api","status":"stopped","pm_uptime":5,"exec_mode":"cluster_mode",
               "restart_time":"3","instances":"x","watch":["/a"]},
    "monit":{"memory":"2048","cpu":true}})");
  EXPECT_EQ(p.pm_id, 7);
  EXPECT_EQ(p.pid, 1234);
  EXPECT_EQ(p.name, "api");
  EXPECT_EQ(p.memory, 2048);
  // A value of the wrong type falls back to a default: cpu true gives 0, instances "x" gives 1,
  // and a watch list isn't the literal true, so it gives false.
  EXPECT_EQ(p.cpu, 0);
  EXPECT_EQ(p.restarts, 3);
  EXPECT_FALSE(p.uptime_since);  // stopped
  EXPECT_EQ(p.mode, "cluster");
  EXPECT_EQ(p.instances, 1);
  EXPECT_FALSE(p.watch);

  // An online process keeps its pm_uptime, unlike the stopped one above. The pid 1e30 doesn't fit
  // 64 bits and is held at the largest value; a numeric exec_mode reads as fork.
  const auto q = read(R"({"pm_id":1,"pm2_env":{"status":"online","pm_uptime":1700000000000,
    "exec_mode":5,"watch":true,"instances":4,"version":"1.2.0"},"pid":1e30})");
  EXPECT_EQ(q.mode, "fork");
  EXPECT_EQ(q.instances, 4);
  EXPECT_TRUE(q.watch);
  EXPECT_EQ(*q.uptime_since, 1700000000000.0);
  EXPECT_EQ(q.pid, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(q.version, "1.2.0");

  // The text NaN is accepted as a number. JSON can't express it, so cpu is written as null, and as
  // a pid it becomes 0 because an integer can't hold it.
  const auto nan = read(R"({"pm_id":2,"monit":{"cpu":"NaN","memory":"+5"},"pid":"nan"})");
  EXPECT_EQ(nan.pid, 0);
  EXPECT_EQ(nan.memory, 5);
  EXPECT_TRUE(to_json(nan)["cpu"].is_null());

  // The whole text must be a decimal number with at most one sign; blanks, hex and empty text give
  // no value instead of 0.
  for (std::string_view text : {" 5", "5 ", "+-5", "0x10", "", "++1"}) {
    json::Value v = std::string(text);
    EXPECT_FALSE(json_number(&v)) << text;
  }
  json::Value three = 3;
  EXPECT_EQ(json_text(&three), "3");
}

TEST(Pm2List, GroupsByNameInFirstAppearanceOrder) {
  auto app = [](std::string name, std::string status, double cpu, std::int64_t restarts) {
    Pm2Process p;
    p.name = std::move(name);
    p.status = std::move(status);
    p.cpu = cpu;
    p.restarts = restarts;
    return p;
  };
  // Four api rows with a worker between them become one: cpu 4 x 1.5 = 6, restarts 4 x 1 = 4,
  // instances 4. The group keeps the place of its first row, ahead of worker.
  const auto grouped = pm2_group({app("api", "online", 1.5, 1), app("worker", "stopped", 0, 0),
                                  app("api", "online", 1.5, 1), app("api", "online", 1.5, 1),
                                  app("api", "online", 1.5, 1)});
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].name, "api");
  // Exact comparison works because 1.5 and its sums here have exact binary forms.
  EXPECT_EQ(grouped[0].cpu, 6);
  EXPECT_EQ(grouped[0].restarts, 4);
  EXPECT_EQ(grouped[0].instances, 4);
  EXPECT_EQ(grouped[0].status, "online");
  EXPECT_EQ(grouped[1].status, "stopped");

  // The group shows the worst status, not the first: errored wins over stopping, and stopping over
  // online.
  EXPECT_EQ(pm2_group({app("a", "online", 0, 0), app("a", "stopping", 0, 0),
                       app("a", "errored", 0, 0)})[0].status,
            "errored");
  EXPECT_EQ(pm2_group({app("a", "online", 0, 0), app("a", "stopping", 0, 0)})[0].status,
            "stopping");
}

}  // namespace
}  // namespace quarn::pm2
