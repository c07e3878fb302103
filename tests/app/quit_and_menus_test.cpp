/*
 * Drives the quit gate, the exit flush, the menu handlers and the tray menu through a Harness
 * whose shell and front end record what the app asked of them. A test prepares a TempDir, sets
 * state directly in h.services, calls the app function and compares the recordings. Those
 * recordings add up for the life of a Harness, so expected counts are running totals and the order
 * of calls within a test matters.
 */
#include "app/menu_events.hpp"
#include "app/quit.hpp"
#include "app/state/fleet.hpp"
#include "app/tray.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "app_harness.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarn::test {
namespace {

// A false answer from quit_gate holds the close back: each such call shows the window and sends
// quit-requested again, and no exit code reaches the shell until the page answers with app_quit.
TEST(Quit, CloseAsksThePageUntilAppQuit) {
  TempDir dir;
  Harness h(dir.path());
  EXPECT_FALSE(app::quit_gate(h.context));
  EXPECT_FALSE(app::quit_gate(h.context));
  EXPECT_EQ(h.front_end.events_named("quit-requested").size(), 2u);
  EXPECT_EQ(h.shell.shown, 2);
  EXPECT_TRUE(h.shell.exit_codes.empty());

  // The page's consent: app_quit replies null, exits the shell with code 0 and opens the gate. The
  // event count has to stay at 2, or the page would be asked once more while the app is already
  // closing.
  ASSERT_TRUE(h.dispatch(1, "app_quit"));
  EXPECT_EQ(h.front_end.replies.at(0).value, nullptr);
  EXPECT_EQ(h.shell.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(app::quit_gate(h.context));
  EXPECT_EQ(h.front_end.events_named("quit-requested").size(), 2u);
}

TEST(Quit, ExitFlushWritesEachTouchedHistoryAndSkipsFailures) {
  TempDir dir;
  Harness h(dir.path());
  std::filesystem::path folder = std::filesystem::path(dir.path()) / "metrics";
  // Runs before minute_history gets entries, because the metrics folder must not appear for an
  // empty flush.
  app::flush_minute_histories(h.services.fleet);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "no history touched, no folder";

  auto& minutes = h.services.fleet.history.minute_history;
  // 1.25 is exact in binary, so the 1.3 expected below pins rounding halves upwards; rounding
  // halves to even would write 1.2. Whole numbers keep one decimal, so 60 becomes 60.0.
  minutes["a"] = {store::MetricSample{60, 1.25, 2, 3, 4, 5, 6, 7}};
  minutes["b"] = {};
  // An empty history is still written, as [], and b's failed write must not keep this one from its
  // file.
  minutes["c"] = {};
  // Joined to the metrics folder, this id would name escape.json one level up, which is where the
  // check below looks for it.
  minutes["../escape"] = {store::MetricSample{}};
  std::filesystem::create_directories(folder / "b.json");  // a directory cannot be replaced
  app::exit_flush(h.context);

  std::ifstream a(folder / "a.json");
  std::string text((std::istreambuf_iterator<char>(a)), {});
  EXPECT_EQ(text, "[[60.0,1.3,2.0,3.0,4.0,5.0,6.0,7.0]]");
  std::ifstream c(folder / "c.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(c)), {}), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "b.json"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "escape.json"));
  EXPECT_EQ(h.services.fleet.history.last_saved.count("a"), 1u);
}

TEST(MenuEvents, IdsAndTheirEffects) {
  struct Case {
    bool tray;
    const char* id;
    int shown;
    const char* event;  // null: none
    nlohmann::json payload;
  };
  // Ids match exactly, including case. What follows the colon in a prefixed id becomes the
  // payload, even when it is empty. The two menus don't share ids: quit works only from the tray
  // and app-quit only from the window menu.
  const Case cases[] = {
      {false, "app-quit", 1, "quit-requested", nullptr},
      {false, "menu:checkUpdates", 0, "menu-action", "checkUpdates"},
      {false, "menu:", 0, "menu-action", ""},
      {false, "App-quit", 0, nullptr, nullptr},
      {false, "app-quit2", 0, nullptr, nullptr},
      {false, "MENU:x", 0, nullptr, nullptr},
      {false, "quit", 0, nullptr, nullptr},
      {true, "quit", 1, "quit-requested", nullptr},
      {true, "open", 1, nullptr, nullptr},
      {true, "server:s1", 1, "tray-open-server", "s1"},
      {true, "alert:s1", 1, "tray-open-server", "s1"},
      {true, "server:", 1, "tray-open-server", ""},
      {true, "header", 0, nullptr, nullptr},
      {true, "app-quit", 0, nullptr, nullptr},
  };
  // A fresh Harness for each row starts shown and events from zero, so one row can't affect the
  // next.
  for (const auto& c : cases) {
    TempDir dir;
    Harness h(dir.path());
    if (c.tray)
      app::on_tray_menu_event(h.context, c.id);
    else
      app::on_menu_event(h.context, c.id);
    EXPECT_EQ(h.shell.shown, c.shown) << c.id;
    // ASSERT ends the test here, which keeps events[0] below from being read out of an empty list.
    ASSERT_EQ(h.front_end.events.size(), c.event ? 1u : 0u) << c.id;
    if (c.event) {
      EXPECT_EQ(h.front_end.events[0].event, c.event) << c.id;
      EXPECT_EQ(h.front_end.events[0].payload, c.payload) << c.id;
    }
  }
}

// Flattens one menu level to id=label strings. A separator has neither id nor label, so it appears
// as a bare "=". Children and the enabled flag are left out and need their own checks.
std::vector<std::string> labels(const std::vector<platform::TrayItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id + "=" + item.label);
  return out;
}

TEST(Tray, MenuFollowsTheFleetTheLockAndTheSetting) {
  TempDir dir;
  store::AppSettings settings;
  settings.show_menu_bar_extra = true;
  store::Server web, db;
  web.id = "s1";
  web.name = "web";
  db.id = "s2";
  db.name = "db";
  Harness h(dir.path(), settings, {web, db});
  h.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
  // Readings stay on a server that has no session: it still shows as not connected.
  h.services.fleet.history.snapshots["s1"].latest = fleet::HistoryPoint{0, 12.5, 50.6, 70.2};
  app::sync_tray_icon(h.context);
  // An entry of tray_calls pairs whether the icon is wanted with the menu items; tray_titles holds
  // the tooltip of the same call.
  ASSERT_EQ(h.shell.tray_calls.size(), 1u);
  EXPECT_EQ(h.shell.tray_titles[0], "Quarn");
  EXPECT_EQ(labels(h.shell.tray_calls[0].second),
            (std::vector<std::string>{"header=0 of 2 servers online", "=", "server:s1=○ web — not connected",
                                      "server:s2=○ db — not connected", "=", "open=Open Quarn",
                                      "quit=Quit Quarn"}));
  EXPECT_FALSE(h.shell.tray_calls[0].second[0].enabled);

  h.services.fleet.alerts.firing.push_back(
      {"cpu|s1", fleet::AlertKind::Cpu, "s1", "web", 1, "CPU at 93% (load 3.41)"});
  app::refresh_tray(h.context);
  ASSERT_EQ(h.shell.tray_calls.size(), 2u);
  EXPECT_EQ(h.shell.tray_titles[1], "Quarn — 1 alert");
  const auto with_alert = labels(h.shell.tray_calls[1].second);
  // The seven rows from before plus one alert row and the separator after it.
  ASSERT_EQ(with_alert.size(), 9u);
  EXPECT_EQ(with_alert[2], "alert:s1=⚠ web — CPU at 93% (load 3.41)");
  EXPECT_EQ(with_alert[3], "=");
  app::refresh_tray(h.context);
  EXPECT_EQ(h.shell.tray_calls.size(), 2u) << "no change, no rebuild";

  // Copying an element of the same vector in push_back is allowed by the standard even if the
  // vector reallocates. Three alerts now fire.
  h.services.fleet.alerts.firing.push_back(h.services.fleet.alerts.firing[0]);
  h.services.fleet.alerts.firing.push_back(h.services.fleet.alerts.firing[0]);
  // While locked, the menu drops server names and alert texts, and open turns into Unlock.
  h.services.lock.locked = true;
  app::refresh_tray(h.context);
  ASSERT_EQ(h.shell.tray_calls.size(), 3u);
  EXPECT_EQ(labels(h.shell.tray_calls[2].second),
            (std::vector<std::string>{"header=Quarn is locked", "open=Unlock…", "quit=Quit Quarn"}));
  EXPECT_EQ(h.shell.tray_titles[2], "Quarn — 3 alerts") << "the tooltip still counts alerts";

  settings.show_menu_bar_extra = false;
  h.services.app_state->set_settings(settings);
  app::sync_tray_icon(h.context);
  // Switching the setting off is itself a recorded call, the fourth, with first set to false; the
  // refresh after it must add none.
  EXPECT_FALSE(h.shell.tray_calls.back().first);
  app::refresh_tray(h.context);
  EXPECT_EQ(h.shell.tray_calls.size(), 4u) << "no icon, no refresh";
}

TEST(Tray, ManyServersGoIntoSubmenusOfAHundred) {
  TempDir dir;
  std::vector<store::Server> servers(250);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    servers[i].id = "s" + std::to_string(i);
    servers[i].name = "web-" + std::to_string(i);
  }
  Harness h(dir.path(), {}, servers);
  h.services.app_state->sessions =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
  const auto menu = app::build_tray_menu(h.context);
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"header=0 of 250 servers online", "=",
                                                    "group:1=Servers 1–100", "group:2=Servers 101–200",
                                                    "group:3=Servers 201–250", "=", "open=Open Quarn",
                                                    "quit=Quit Quarn"}));
  // Index 0 is the header and 1 a separator, so the groups sit at 2 to 4. The last one takes
  // servers 201 to 250, hence 50 children. Titles count from 1 while ids count from 0, so group 2
  // begins with s100.
  ASSERT_EQ(menu[4].children.size(), 50u);
  // Every server keeps its one line, in library order.
  EXPECT_EQ(menu[2].children.front().id, "server:s0");
  EXPECT_EQ(menu[3].children.front().id, "server:s100");
  EXPECT_EQ(menu[4].children.back().label, "○ web-249 — not connected");
}

TEST(Tray, HeaderCounts) {
  TempDir dir;
  store::Server one;
  one.id = "a";
  one.name = "a";
  for (auto servers : {std::vector<store::Server>{}, std::vector<store::Server>{one}}) {
    Harness h(dir.path(), {}, servers);
    h.services.app_state->sessions =
        std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 15);
    // Only a total of exactly one takes the singular; zero stays plural.
    EXPECT_EQ(app::fleet_tray_summary(h.context).header,
              servers.empty() ? "0 of 0 servers online" : "0 of 1 server online");
  }
}

}  // namespace
}  // namespace quarn::test
