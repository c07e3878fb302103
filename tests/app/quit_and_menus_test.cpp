#include "app/menu_events.hpp"
#include "app/quit.hpp"
#include "app/state/fleet.hpp"
#include "app_harness.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarn::test {
namespace {

TEST(Quit, CloseAsksThePageUntilAppQuit) {
  TempDir dir;
  Harness h(dir.path());
  EXPECT_FALSE(app::quit_gate(h.context));
  EXPECT_FALSE(app::quit_gate(h.context));
  EXPECT_EQ(h.front_end.events_named("quit-requested").size(), 2u);
  EXPECT_EQ(h.shell.shown, 2);
  EXPECT_TRUE(h.shell.exit_codes.empty());

  ASSERT_TRUE(h.dispatch(1, "app_quit"));
  EXPECT_EQ(h.front_end.replies.at(0).value, nullptr);
  EXPECT_EQ(h.shell.exit_codes, std::vector<int>{0});
  EXPECT_TRUE(app::quit_gate(h.context));
  EXPECT_EQ(h.front_end.events_named("quit-requested").size(), 2u);
}

TEST(Quit, ExitFlushWritesEachServersMetricsAndSkipsFailures) {
  TempDir dir;
  Harness h(dir.path());
  std::filesystem::path folder = std::filesystem::path(dir.path()) / "metrics";
  app::write_fleet_metrics(h.services.fleet, folder);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "no entry, no folder";

  h.services.fleet.metrics["a"] = {store::MetricSample{60, 1.25, 2, 3, 4, 5, 6, 7}};
  h.services.fleet.metrics["b"] = {};
  h.services.fleet.metrics["../escape"] = {store::MetricSample{}};
  std::filesystem::create_directories(folder / "b.json");  // a directory cannot be replaced
  app::write_fleet_metrics(h.services.fleet, folder);

  std::ifstream a(folder / "a.json");
  std::string text((std::istreambuf_iterator<char>(a)), {});
  EXPECT_EQ(text, store::metrics_samples_to_json(h.services.fleet.metrics["a"]));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "b.json"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "escape.json"));
  EXPECT_EQ(h.services.fleet.last_metrics_write.count("a"), 1u);
  EXPECT_EQ(h.services.fleet.last_metrics_write.count("../escape"), 0u);
}

TEST(MenuEvents, IdsAndTheirEffects) {
  struct Case {
    bool tray;
    const char* id;
    int shown;
    const char* event;  // null: none
    nlohmann::json payload;
  };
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
  for (const auto& c : cases) {
    TempDir dir;
    Harness h(dir.path());
    if (c.tray)
      app::on_tray_menu_event(h.context, c.id);
    else
      app::on_menu_event(h.context, c.id);
    EXPECT_EQ(h.shell.shown, c.shown) << c.id;
    ASSERT_EQ(h.front_end.events.size(), c.event ? 1u : 0u) << c.id;
    if (c.event) {
      EXPECT_EQ(h.front_end.events[0].event, c.event) << c.id;
      EXPECT_EQ(h.front_end.events[0].payload, c.payload) << c.id;
    }
  }
}

TEST(Tray, MenuFollowsTheLockAndTheSetting) {
  TempDir dir;
  store::AppSettings settings;
  settings.show_menu_bar_extra = true;
  store::Server server;
  server.id = "s1";
  server.name = "web";
  Harness h(dir.path(), settings, {server});
  app::sync_tray_icon(h.context);
  ASSERT_EQ(h.shell.tray_calls.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& item : h.shell.tray_calls[0].second) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"server:s1", "open", "quit"}));

  h.services.lock.locked = true;
  app::refresh_tray(h.context);
  ASSERT_EQ(h.shell.tray_calls.size(), 2u);
  const auto& locked = h.shell.tray_calls[1].second;
  ASSERT_EQ(locked.size(), 3u);
  EXPECT_EQ(locked[0].label, "Quarn is locked");
  EXPECT_FALSE(locked[0].enabled);
  EXPECT_EQ(locked[1].label, "Unlock…");
  EXPECT_EQ(locked[2].id, "quit");
  app::refresh_tray(h.context);
  EXPECT_EQ(h.shell.tray_calls.size(), 2u) << "no change, no rebuild";
}

}  // namespace
}  // namespace quarn::test
