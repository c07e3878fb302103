// The alert and fleet commands through the dispatcher, and one alert pass with its deliveries,
// on a fake clock over a temporary data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/fleet/collector.hpp"
#include "core/activity/activity_log.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;

// Sends alert, watch and history commands through the dispatcher, then checks the reply, the files
// under the temporary folder and the shared fleet state. One library server, "web" with id "w1",
// is enough, since readings are put into the state by hand and no connection is opened. Time
// stands still until a test changes `now`, so durations are exact. The alert passes build on each
// other: each one compares with the alerts the pass before left behind. The restart test opens a
// second harness over the same folder, so what it finds there has come through the files.
class FleetCommandsTest : public ::testing::Test {
 protected:
  FleetCommandsTest() {
    harness.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
    // The clock reads the fixture's `now` at each call, so adding to `now` in a test moves the
    // time for the code under test at once.
    harness.services.fleet.clock = [this] { return now; };
  }

  // Both outcomes stay JSON because an error can be a plain string or an object. The fresh id ties
  // the reply to this call, and a reply that does not come turns into the error "no reply" instead
  // of reading an empty optional.
  std::expected<json, json> call(std::string command, json args = json::object()) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness.dispatch(id, command, std::move(args))) << command;
    auto reply = harness.front_end.wait_reply(id);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }
  std::filesystem::path rules_file() const { return dir.path() + "/alert-rules.json"; }

  test::TempDir dir;
  store::Server web = [] {
    store::Server s;
    s.id = "w1";
    s.name = "web";
    return s;
  }();
  // Built from `dir` and `web`, so it must stay declared after both: members are initialized in
  // the order of their declaration.
  test::Harness harness{dir.path(), {}, {web}};
  double now = 1'800'000'000;
  std::uint64_t next_id = 0;
};

// The list in use has five rules, one per kind. Reading it, or asking for the defaults, must not
// create the rules file; only a save does.
TEST_F(FleetCommandsTest, RulesDefaultSaveAndErrors) {
  auto state = call("alerts_state");
  ASSERT_TRUE(state);
  ASSERT_EQ((*state)["rules"].size(), 5u);
  EXPECT_EQ((*state)["rules"][4], (json{{"kind", "unreachable"}, {"threshold", 0.0}, {"minutes", 2}, {"enabled", true}}));
  EXPECT_EQ((*state)["firing"], json::array());
  EXPECT_FALSE(std::filesystem::exists(rules_file()));
  EXPECT_EQ(*call("alerts_default_rules"), (*state)["rules"]);

  // Only one rule is sent, with both numbers too large: 150 becomes 100 and 5000 minutes become
  // 1440, a day. The four kinds left out come back with their defaults, as the file's text shows.
  json cpu = {{"kind", "cpu"}, {"threshold", 150}, {"minutes", 5000}, {"enabled", false}};
  const auto saved = call("alerts_set_rules", {{"rules", json::array({cpu})}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, json(nullptr));
  // The whole text is compared, so the order of the fields and the form of the numbers (100.0, not
  // 100) are fixed too.
  EXPECT_EQ(store::read_file(rules_file()).value_or(""),
            R"([{"kind":"cpu","threshold":100.0,"minutes":1440,"enabled":false},)"
            R"({"kind":"memory","threshold":92.0,"minutes":5,"enabled":true},)"
            R"({"kind":"disk","threshold":85.0,"minutes":0,"enabled":true},)"
            R"({"kind":"failedUnits","threshold":0.0,"minutes":0,"enabled":true},)"
            R"({"kind":"unreachable","threshold":0.0,"minutes":2,"enabled":true}])");
  EXPECT_EQ((*call("alerts_state"))["rules"][0]["threshold"], 100.0);

  const std::pair<json, std::string> refused[] = {
      {json::object(),
       "invalid args `rules` for command `alerts_set_rules`: command alerts_set_rules missing "
       "required key rules"},
      {{{"rules", {{{"kind", "load"}, {"threshold", 1}, {"minutes", 1}, {"enabled", true}}}}},
       "invalid args `rules` for command `alerts_set_rules`: unknown variant `load`"},
      {{{"rules", {{{"kind", "cpu"}, {"threshold", 1}, {"minutes", -1}, {"enabled", true}}}}},
       "invalid args `rules` for command `alerts_set_rules`: invalid value: integer `-1`, expected u32"},
      {{{"rules", {{{"kind", "cpu"}, {"threshold", 1}, {"minutes", 1}}}}},
       "invalid args `rules` for command `alerts_set_rules`: missing field `enabled`"},
  };
  // Only the beginning is compared; the message may go on after it. The arguments are printed on a
  // failure to tell the rows apart.
  for (const auto& [args, text] : refused) {
    auto reply = call("alerts_set_rules", args);
    ASSERT_FALSE(reply) << args;
    EXPECT_TRUE(reply.error().get<std::string>().starts_with(text)) << reply.error();
  }
  EXPECT_EQ((*call("alerts_state"))["rules"][0]["threshold"], 100.0) << "refused calls change nothing";

  // The file must go first, since create_directories reports an error when a regular file already
  // has that name. The failed save must then leave the rules in memory as they were.
  std::filesystem::remove(rules_file());
  std::filesystem::create_directories(rules_file());  // a folder in the way of the file
  auto failed = call("alerts_set_rules", {{"rules", json::array()}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().get<std::string>().starts_with("Could not save the rules: "));
  EXPECT_EQ((*call("alerts_state"))["rules"][0]["threshold"], 100.0);
}

TEST_F(FleetCommandsTest, WatchSnapshotsAndHistory) {
  auto missing = call("fleet_watch");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `ids` for command `fleet_watch`: command fleet_watch missing required key ids");
  // The ids end up in a set, so the second "a" adds nothing. A call with a string in place of the
  // list is refused and keeps the two ids.
  ASSERT_EQ(call("fleet_watch", {{"ids", {"a", "b", "a"}}}), json(nullptr));
  EXPECT_EQ(harness.services.fleet.watched_ids, (std::set<std::string>{"a", "b"}));
  ASSERT_FALSE(call("fleet_watch", {{"ids", "a"}}));
  EXPECT_EQ(harness.services.fleet.watched_ids.size(), 2u);

  EXPECT_EQ(*call("fleet_snapshots"), json::object());
  // An id without any history gets an empty list, not an error. This call also makes "nobody" a
  // loaded history, which the flush at the end writes out.
  EXPECT_EQ(*call("fleet_history", {{"id", "nobody"}, {"range", 3600}}), json::array());
  EXPECT_FALSE(call("fleet_history", {{"id", "nobody"}, {"range", "1h"}}));

  auto& history = harness.services.fleet.history;
  history.recent_history["w1"] = {fleet::HistoryPoint{now - 30, 1, 2, 3, 4, 5, 6, 7},
                                  fleet::HistoryPoint{now - 7200, 1, 2, 3, 4, 5, 6, 7}};
  // Element 0 of a point is its time. The second point is now 20 seconds old and the first 30; a
  // range of 10 still returns both.
  history.recent_history["w1"][1][0] = now - 20;
  const auto points = *call("fleet_history", {{"id", "w1"}, {"range", 10}});
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0]["t"], now - 30);
  EXPECT_EQ(points[0]["write"], 7.0);

  // Viewing a history loads its file; at exit the untouched id leaves "[]".
  app::flush_minute_histories(harness.services.fleet);
  // A missing file would read as "" here, so "[]" proves that the flush wrote one.
  EXPECT_EQ(store::read_file(dir.path() + "/metrics/nobody.json").value_or(""), "[]");
}

TEST_F(FleetCommandsTest, AlertPassDeliversEntriesNotificationsAndEvents) {
  auto& snapshot = harness.services.fleet.history.snapshots["w1"];
  // The fourth number is the root disk's use: 90.4 is above the default limit of 85, and that rule
  // waits 0 minutes, so the first pass fires. The total is 48 x 1024^3 bytes, hence "48.0 GB".
  snapshot.latest = fleet::HistoryPoint{now, 5, 10, 90.4};
  snapshot.disk_total = 51'539'607'552;
  const std::set<std::string> watched{"w1"};
  app::evaluate_alerts(harness.context, {web}, watched, {});
  const auto entries = harness.services.activity->activity_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].server, "web");
  EXPECT_EQ(entries[0].title, "Alert: Root disk above 85%");
  EXPECT_EQ(entries[0].detail, "Root filesystem 90% full (48.0 GB total)");
  EXPECT_EQ(entries[0].kind, activity::ActivityKind::alert);
  EXPECT_EQ(harness.shell.notifications,
            (std::vector<std::pair<std::string, std::string>>{
                {"web: Root disk", "Root filesystem 90% full (48.0 GB total)"}}));
  auto changed = harness.front_end.events_named("alerts-changed");
  ASSERT_EQ(changed.size(), 1u);
  // An alert's id is the rule's kind and the server's id joined by "|"; the snooze below uses the
  // same form.
  EXPECT_EQ(changed[0].payload[0]["id"], "disk|w1");

  app::evaluate_alerts(harness.context, {web}, watched, {});
  EXPECT_EQ(harness.front_end.events_named("alerts-changed").size(), 1u) << "nothing new, no event";

  // Unreachable for two minutes; the disk alert resolves as the server cannot be read.
  const std::map<std::string, std::string> lost{{"w1", "The SSH connection was lost."}};
  // 7385 seconds are 2 h 3 min 5 s, and the text drops the seconds. The server counts as
  // unreachable only from this pass on, so that alert does not fire yet and the log gains just the
  // resolved entry, newest first.
  now += 7385;
  app::evaluate_alerts(harness.context, {web}, watched, lost);
  auto log = harness.services.activity->activity_entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].title, "Resolved: Root disk");
  EXPECT_EQ(log[0].detail, "After 2 h 3 min");
  EXPECT_EQ(log[0].kind, activity::ActivityKind::success);
  // Exactly the rule's two minutes after the loss was first seen: reaching the limit is enough to
  // fire.
  now += 120;
  store::AppSettings quiet;
  quiet.notifications_enabled = false;
  harness.services.app_state->set_settings(quiet);
  app::evaluate_alerts(harness.context, {web}, watched, lost);
  log = harness.services.activity->activity_entries();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].title, "Alert: Server unreachable for 2 min");
  EXPECT_EQ(log[0].detail, "The SSH connection was lost.");
  // Still the one from the disk alert: its resolving, with notifications on, sent none, and this
  // new alert is only logged.
  EXPECT_EQ(harness.shell.notifications.size(), 1u) << "notifications are off";

  ASSERT_EQ(call("alert_snooze", {{"id", "unreachable|w1"}}), json(nullptr));
  EXPECT_EQ(harness.front_end.events_named("alerts-changed").back().payload, json::array());
  EXPECT_EQ((*call("alerts_state"))["firing"], json::array());
  EXPECT_EQ(harness.services.fleet.alerts.snoozed_until.at("unreachable|w1"), now + 3600);
}

TEST_F(FleetCommandsTest, MinuteHistorySurvivesARestart) {
  fleet::FleetReading reading;
  reading.cpu_counters = {0, 0, 0, 0, 0};
  reading.mem_total = 100;
  reading.mem_free = 50;
  auto& fleet_state = harness.services.fleet;
  // Starts on a full minute, so the 20 readings at 10-second steps cover offsets 0 to 190. Minutes
  // 0, 1 and 2 are complete and kept; the readings at 180 and 190 belong to a fourth, unfinished
  // minute, which gives no point.
  const double start = now - std::fmod(now, 60);
  for (int i = 0; i < 20; ++i) {
    reading.cpu_counters[0] += 10;
    reading.cpu_counters[3] += 10;
    std::lock_guard guard(fleet_state.mutex);
    fleet::store_fleet_reading(fleet_state.history, "w1", &reading, std::nullopt, start + i * 10);
  }
  const auto kept = fleet_state.history.minute_history.at("w1");
  ASSERT_EQ(kept.size(), 3u);
  app::flush_minute_histories(fleet_state);

  test::Harness restarted{dir.path(), {}, {web}};
  // 200 seconds later the oldest point is still well inside the range of 3600 asked for below.
  restarted.services.fleet.clock = [this] { return now + 200; };
  // Built by hand because `call` goes to the first harness, whose memory still holds the points.
  ipc::Invocation invocation{"fleet_history", {{"id", "w1"}, {"range", 3600}}, [&](bool ok, const json& value) {
                               ASSERT_TRUE(ok);
                               ASSERT_EQ(value.size(), 3u);
                               EXPECT_EQ(value[0]["t"], start);
                               EXPECT_EQ(value[1]["t"], start + 60);
                               EXPECT_EQ(value[0]["mem"], 50.0);
                             }};
  ASSERT_TRUE(ipc::dispatch_command(invocation, restarted.context));
}

}  // namespace
}  // namespace quarn
