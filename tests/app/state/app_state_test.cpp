/*
 * Tests how the app state looks up saved servers, loads them with the settings from a folder, and
 * writes them back. Each test has its own temporary folder, changes the list through
 * change_servers and then calls save_servers, since the change and the write are separate steps.
 * Results are checked on disk as well as in memory, including the refusal to save over a library
 * that failed to load.
 */
#include "app/state/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

store::Server server(std::string id, std::string name) {
  store::Server s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.host = "h";
  return s;
}

TEST(AppState, LookupByExactIdReturnsAnIndependentCopyOfTheFirstMatch) {
  test::TempDir dir;
  // Two entries share the id "a", so the lookup has to settle on the first; "B" is there for the
  // letter case check below.
  AppState state(dir.path(), {{server("a", "first"), server("a", "second"), server("B", "b")}},
                 store::app_settings_default());

  auto found = app_state_server_by_id(state, "a");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "first");
  found->name = "changed";
  EXPECT_EQ(app_state_server_by_id(state, "a")->name, "first");

  // Near misses of the stored ids: another letter case, a leading space and the empty id must all
  // fail, which rules out folding or trimming.
  for (const char* id : {"b", "A", " a", ""}) {
    auto missing = app_state_server_by_id(state, id);
    ASSERT_FALSE(missing.has_value()) << id;
    EXPECT_EQ(missing.error(), "This server is no longer in the library.");
  }
}

TEST(AppState, StartUpLoadAndSave) {
  test::TempDir dir;
  // The second entry has an id but no name or host and is dropped on load, leaving one server. The
  // stored "Connected" must come back as Disconnected.
  ASSERT_TRUE(store::write_file_plain(fs::path(dir.path()) / "servers.json",
                                      R"([{"id":"a","name":"A","host":"h","status":"Connected"},
                                          {"id":"broken"}])")
                  .has_value());
  ASSERT_TRUE(store::write_file_plain(fs::path(dir.path()) / "settings.json",
                                      R"({"sshTimeoutSeconds":1,"requireUnlock":true})")
                  .has_value());
  auto state = load_app_state(dir.path());
  EXPECT_EQ(state->settings().ssh_timeout_seconds, 1u);
  EXPECT_TRUE(state->settings().require_unlock);
  ASSERT_EQ(state->servers().size(), 1u);
  EXPECT_EQ(state->servers()[0].status, store::ConnectionStatus::Disconnected);

  state->change_servers([](auto& servers) { servers.push_back(server("c", "C")); });
  ASSERT_TRUE(save_servers(*state).has_value());
  auto reloaded = store::load_servers(state->servers_file());
  ASSERT_EQ(reloaded.servers.size(), 2u);
  EXPECT_EQ(reloaded.servers[1].id, "c");

  state->change_servers([](auto& servers) { servers.clear(); });
  ASSERT_TRUE(save_servers(*state).has_value());
  EXPECT_EQ(store::read_file(state->servers_file()).value(), "[]");
}

TEST(AppState, LibraryFileThatCouldNotBeReadIsNeverReplaced) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "servers.json";
  // A folder under the library's name exists but cannot be read as a file, which differs from a
  // library that is absent.
  fs::create_directory(file);
  auto state = load_app_state(dir.path());
  state->change_servers([](auto& servers) { servers.push_back(server("a", "A")); });
  auto result = save_servers(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "The server library file could not be read, so it was not overwritten.");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "servers.json.tmp"));
}

TEST(AppState, ConcurrentSavesEachWriteAWholeLibrary) {
  test::TempDir dir;
  AppState state(dir.path(), {}, store::app_settings_default());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      for (int i = 0; i < 5; ++i) {
        state.change_servers([&](auto& servers) {
          servers.push_back(server(std::to_string(t) + "-" + std::to_string(i), "n"));
        });
        EXPECT_TRUE(save_servers(state).has_value());
      }
    });
  }
  // All saves are done before the file is read. The 4 threads add 5 servers each, so 20 are
  // expected; an older list written last would leave fewer.
  for (auto& thread : threads) thread.join();
  auto loaded = store::load_servers(state.servers_file());
  EXPECT_EQ(loaded.servers.size(), 20u);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "servers.json.tmp"));
}

}  // namespace
}  // namespace quarn::app
