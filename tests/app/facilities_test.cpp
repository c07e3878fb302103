// The shell facilities that need a window in real use (file dialogs, restart), driven against a
// recording shell: what the page's arguments become, and what the page gets back.
#include "app/commands/facilities.hpp"
#include "app/quit.hpp"
#include "app_harness.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

using nlohmann::json;

TEST(Facilities, FileDialogsAnswerThePickedPathsOrNull) {
  struct Case {
    const char* facility;
    json args;
    std::vector<std::string> picked;
    json expected;
  };
  const json filters = json::array({{{"name", "Keys"}, {"extensions", {"pem", "key"}}},
                                    {{"name", "broken"}},  // no extensions: left out
                                    "not an object"});
  const std::vector<Case> cases = {
      {"plugin:dialog|open", {{"filters", filters}}, {"/k/a.pem", "/k/b.key"}, "/k/a.pem"},
      {"plugin:dialog|open", {{"multiple", true}}, {"/a", "/b"}, json::array({"/a", "/b"})},
      {"plugin:dialog|open", {{"multiple", true}}, {}, nullptr},
      {"plugin:dialog|open", json::object(), {}, nullptr},
      {"plugin:dialog|save", {{"defaultPath", "/home/u/backup.quarn"}}, {"/x.quarn"}, "/x.quarn"},
      {"plugin:dialog|save", json::object(), {}, nullptr},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    TempDir dir;
    Harness h(dir.path());
    h.shell.picked = c.picked;
    const ipc::Command* facility = app::find_facility(c.facility);
    ASSERT_NE(facility, nullptr) << c.facility;
    h.run_facility(++id, *facility, c.args);
    auto reply = h.front_end.wait_reply(id);
    ASSERT_TRUE(reply) << c.facility << " " << c.args;
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, c.expected) << c.facility << " " << c.args;
    EXPECT_EQ(h.shell.dialogs.size(), 1u);
  }
}

TEST(Facilities, FileDialogOptionsReachTheShell) {
  TempDir dir;
  Harness h(dir.path());
  const json filters = json::array({{{"name", "Keys"}, {"extensions", {"pem", "key"}}},
                                    {{"name", "broken"}},
                                    {{"extensions", {"ppk", 7}}}});
  h.run_facility(1, *app::find_facility("plugin:dialog|open"),
                 {{"title", "Choose a key"},
                  {"defaultPath", "/home/u/.ssh"},
                  {"directory", true},
                  {"multiple", "yes"},  // not a boolean: off
                  {"filters", filters}});
  ASSERT_TRUE(h.front_end.wait_reply(1));
  ASSERT_EQ(h.shell.dialogs.size(), 1u);
  const platform::FileDialog& dialog = h.shell.dialogs[0];
  EXPECT_EQ(dialog.title, "Choose a key");
  EXPECT_EQ(dialog.default_path, "/home/u/.ssh");
  EXPECT_TRUE(dialog.directory);
  EXPECT_FALSE(dialog.multiple);
  using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(dialog.filters, (Filters{{"Keys", {"*.pem", "*.key"}}, {"", {"*.ppk"}}}));
}

TEST(Facilities, RestartMarksTheQuitAsAskedAndRestartsTheShell) {
  TempDir dir;
  Harness h(dir.path());
  h.run_facility(1, *app::find_facility("plugin:process|restart"));
  auto reply = h.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, nullptr);
  EXPECT_EQ(h.shell.restarts.load(), 1);
  // The window closes for the restart without asking the page first.
  EXPECT_TRUE(app::quit_gate(h.context));
  EXPECT_TRUE(h.front_end.events_named("quit-requested").empty());
}

}  // namespace
}  // namespace quarn::test
