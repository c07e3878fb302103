// The shell facilities that need a window in real use (file dialogs, restart), driven against a
// recording shell: what the page's arguments become, and what the page gets back.
#include "app/commands/facilities.hpp"
#include "app/quit.hpp"
#include "app_harness.hpp"
#include "core/store/data_dir.hpp"
#include "platform/access_policy.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

using nlohmann::json;

// Each case pairs the paths a user would pick with the JSON the page should get. Picking nothing
// gives null, even with "multiple" on, where an empty array might be expected. Without "multiple",
// only the first path is answered: /k/a.pem and /k/b.key picked gives "/k/a.pem".
TEST(Facilities, FileDialogsAnswerThePickedPathsOrNull) {
  struct Case {
    const char* facility;
    json args;
    std::vector<std::string> picked;
    json expected;
  };
  // Two of the three entries are malformed on purpose. They must not make the request fail, so the
  // first case still expects a picked path.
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
    // A fresh folder and harness for each case keep the shell's recorded dialogs apart. The count
    // of one at the end of the loop would otherwise grow with every case.
    TempDir dir;
    Harness h(dir.path());
    h.shell.picked = c.picked;
    const ipc::Command* facility = app::find_facility(c.facility);
    // ASSERT rather than EXPECT, because the pointer is dereferenced on the next line.
    ASSERT_NE(facility, nullptr) << c.facility;
    h.run_facility(++id, *facility, c.args);
    auto reply = h.front_end.wait_reply(id);
    ASSERT_TRUE(reply) << c.facility << " " << c.args;
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, c.expected) << c.facility << " " << c.args;
    EXPECT_EQ(h.shell.dialogs.size(), 1u);
  }
}

// Follows the dialog options from the page's JSON into the platform::FileDialog that the shell
// records. Wrongly typed values are dropped or read as off instead of failing the call.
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
  // The reply has to be waited for before the recorded dialogs are read, since it shows that the
  // request has been carried through.
  ASSERT_TRUE(h.front_end.wait_reply(1));
  ASSERT_EQ(h.shell.dialogs.size(), 1u);
  const platform::FileDialog& dialog = h.shell.dialogs[0];
  EXPECT_EQ(dialog.title, "Choose a key");
  EXPECT_EQ(dialog.default_path, "/home/u/.ssh");
  EXPECT_TRUE(dialog.directory);
  EXPECT_FALSE(dialog.multiple);
  using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // An extension such as "pem" becomes the pattern "*.pem". The "broken" entry is gone for want of
  // extensions, while the last one stays with an empty name and loses the 7, which is not a
  // string.
  EXPECT_EQ(dialog.filters, (Filters{{"Keys", {"*.pem", "*.key"}}, {"", {"*.ppk"}}}));
}

TEST(Facilities, RestartMarksTheQuitAsAskedAndRestartsTheShell) {
  TempDir dir;
  Harness h(dir.path());
  h.run_facility(1, *app::find_facility("plugin:process|restart"));
  auto reply = h.front_end.wait_reply(1);
  ASSERT_TRUE(reply);
  // The page gets null as its answer, so the restart call still completes from its point of view.
  EXPECT_EQ(reply->value, nullptr);
  EXPECT_EQ(h.shell.restarts.load(), 1);
  // The window closes for the restart without asking the page first.
  EXPECT_TRUE(app::quit_gate(h.context));
  // Read after quit_gate has run, so an event sent by the gate would be counted as well as one
  // sent by the restart itself.
  EXPECT_TRUE(h.front_end.events_named("quit-requested").empty());
}

// One facility call and its reply.
struct Answer {
  // A default Answer is a failure with a null value, which is what call() returns when the
  // facility or its reply is missing.
  bool ok = false;
  json value;
};

// Looks the facility up by key, runs it and waits for its reply, so the tests below read as plain
// question and answer. The default argument is an empty object, not null.
Answer call(Harness& h, std::string_view key, json args = json::object()) {
  // Static, so ids keep rising across calls and tests and no two calls wait on the same one. The
  // first id used is 1001, clear of the small ids passed to run_facility directly.
  static std::uint64_t id = 1000;
  const ipc::Command* facility = app::find_facility(key);
  // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
  // returns Answer. Hence an EXPECT to record the failure, then an explicit return.
  EXPECT_NE(facility, nullptr) << key;
  if (!facility) return {};
  h.run_facility(++id, *facility, args);
  auto reply = h.front_end.wait_reply(id);
  EXPECT_TRUE(reply) << key;
  if (!reply) return {};
  // The trip through text gives the value the types a parser would choose: a non-negative integer
  // comes back unsigned, whatever integer type the handler stored.
  return {reply->ok, json::parse(reply->value.dump())};
}

TEST(Facilities, EveryAdmittedOperationIsAnswered) {
  TempDir dir;
  Harness h(dir.path());
  // Pins the size of the access policy's list, so admitting or removing an operation means
  // changing this number too. The loop then checks that each admitted key has a handler, without
  // running it.
  ASSERT_EQ(platform::allowed_operations().size(), 107u);
  for (const auto& key : platform::allowed_operations()) {
    const ipc::Command* facility = app::find_facility(key);
    ASSERT_NE(facility, nullptr) << key;
    EXPECT_TRUE(facility->sync || facility->async) << key;
  }
  // Without a window the window's queries say so; the rest never claim to be missing.
  for (std::string_view key : {"plugin:window|is_maximized", "plugin:window|inner_size",
                               "plugin:webview|webview_size", "plugin:window|title"}) {
    // The harness was given no window state, so these queries fail with a readable message instead
    // of made-up values.
    auto answer = call(h, key);
    EXPECT_FALSE(answer.ok) << key;
    EXPECT_EQ(answer.value, "The Quarn window is not open.") << key;
  }
  // Listing windows is different from asking about one: with no window open the answer is an empty
  // list, not an error.
  EXPECT_EQ(call(h, "plugin:window|get_all_windows").value, json::array());
}

TEST(Facilities, AppIdentity) {
  TempDir dir;
  Harness h(dir.path());
  EXPECT_EQ(call(h, "plugin:app|name").value, "Quarn");
  EXPECT_EQ(call(h, "plugin:app|identifier").value, "com.quarn.app");
  EXPECT_EQ(call(h, "plugin:app|bundle_type").value, "deb");
  EXPECT_EQ(call(h, "plugin:app|version").value, "1.0.0");
  EXPECT_EQ(call(h, "plugin:app|shell_version").value, "1.0.0");
  EXPECT_EQ(call(h, "plugin:app|supports_multiple_windows").value, false);
  for (std::string_view key : {"plugin:app|register_listener", "plugin:app|remove_listener",
                               "plugin:window|activity_name", "plugin:window|scene_identifier",
                               "plugin:menu|set_as_help_menu_for_nsapp",
                               "plugin:tray|set_icon_as_template"}) {
    // The same arguments go to all six keys, though they mention an event only. The refusal is
    // expected whatever the arguments say.
    auto answer = call(h, key, {{"event", "back-button"}});
    EXPECT_FALSE(answer.ok) << key;
    EXPECT_NE(answer.value.get<std::string>().find("no meaning on Linux"), std::string::npos)
        << key << ": " << answer.value;
  }
  auto menu = call(h, "plugin:menu|new", {{"kind", "Menu"}});
  EXPECT_FALSE(menu.ok);
  EXPECT_NE(menu.value.get<std::string>().find("menus itself"), std::string::npos);
}

TEST(Facilities, EventsListenedToAndSent) {
  TempDir dir;
  Harness h(dir.path());
  auto first = call(h, "plugin:event|listen", {{"event", "menu-action"}, {"handler", 3}});
  auto second = call(h, "plugin:event|listen", {{"event", "menu-action"}, {"handler", 4}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_TRUE(first.value.is_number_unsigned());
  // Two listeners on the same event get separate ids, so that unlisten can remove one and leave
  // the other, as the counts of 2 and then 1 show.
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(h.services.shell_resources.listeners.size(), 2u);
  EXPECT_TRUE(call(h, "plugin:event|unlisten", {{"event", "menu-action"}, {"eventId", first.value}}).ok);
  EXPECT_EQ(h.services.shell_resources.listeners.size(), 1u);

  EXPECT_TRUE(call(h, "plugin:event|emit", {{"event", "page/saved"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(call(h, "plugin:event|emit_to",
                   {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "to-main"}})
                  .ok);
  // A target label that matches no window is not an error: the call succeeds and the event is
  // dropped, which the check on "lost" confirms below.
  EXPECT_TRUE(call(h, "plugin:event|emit_to",
                   {{"target", {{"kind", "Window"}, {"label", "other"}}}, {"event", "lost"}})
                  .ok);
  // A space makes the event name invalid, while the slash in "page/saved" is accepted. The refused
  // event must not reach the page either.
  auto bad = call(h, "plugin:event|emit", {{"event", "has space"}});
  EXPECT_FALSE(bad.ok);
  ASSERT_EQ(h.front_end.events_named("page/saved").size(), 1u);
  EXPECT_EQ(h.front_end.events_named("page/saved")[0].payload.dump(), R"({"n":1})");
  EXPECT_EQ(h.front_end.events_named("to-main").size(), 1u);
  EXPECT_TRUE(h.front_end.events_named("lost").empty());
  EXPECT_TRUE(h.front_end.events_named("has space").empty());
}

TEST(Facilities, PathHelpers) {
  TempDir dir;
  // The app's folder is the process's data folder: never the user's own during a test.
  setenv("QUARN_DATA_DIR", (dir.path() + "/data").c_str(), 0);
  // Built after the variable is set, so nothing in the harness can look up the data folder first.
  // The final 0 given to setenv keeps a value that is already in the environment.
  Harness h(dir.path());
  struct Case {
    const char* key;
    json args;
    bool ok;
    // The expected result when ok is true, otherwise the exact error text.
    json value;
  };
  // Joining is lexical and an absolute part starts over: "/srv", "www/", "../logs", "./x" gives
  // /srv/www/../logs/x and so /srv/logs/x, but "/srv", "/etc" gives "/etc". Normalizing drops a
  // trailing slash and turns an empty path into ".".
  const std::vector<Case> cases = {
      {"plugin:path|basename", {{"path", "/a/b/report.tar.gz"}}, true, "report.tar.gz"},
      {"plugin:path|basename", {{"path", "/a/b/report.tar.gz"}, {"ext", ".gz"}}, true, "report.tar"},
      {"plugin:path|basename", {{"path", "/a/b/"}}, true, "b"},
      {"plugin:path|basename", {{"path", "/"}}, false, "The path has no file name: /"},
      {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, true, "/a/b"},
      {"plugin:path|dirname", {{"path", "c.txt"}}, false, "The path has no parent folder: c.txt"},
      {"plugin:path|extname", {{"path", "/a/b/c.txt"}}, true, "txt"},
      {"plugin:path|extname", {{"path", "/a/b/Makefile"}}, false, "The path has no extension: /a/b/Makefile"},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true, true},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, true, false},
      {"plugin:path|join", {{"paths", {"/srv", "www/", "../logs", "./x"}}}, true, "/srv/logs/x"},
      {"plugin:path|join", {{"paths", {"/srv", "/etc"}}}, true, "/etc"},
      {"plugin:path|normalize", {{"path", "a/./b/../c/"}}, true, "a/c"},
      {"plugin:path|normalize", {{"path", ""}}, true, "."},
      {"plugin:path|resolve", {{"paths", {"/tmp", "x/.."}}}, true, "/tmp"},
      {"plugin:path|resolve_directory", {{"directory", "Resource"}}, false,
       "Quarn's resources are built into the program; there is no resource folder."},
      {"plugin:path|resolve_directory", {{"directory", 14}, {"path", "/etc"}}, false,
       "The path inside a folder must be relative."},
      {"plugin:path|resolve_directory", {{"directory", "Nowhere"}}, false,
       "There is no folder called Nowhere."},
  };
  for (const auto& c : cases) {
    auto answer = call(h, c.key, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.key << " " << c.args << ": " << answer.value;
    EXPECT_EQ(answer.value, c.value) << c.key << " " << c.args;
  }
  // The app's folders are its data folder; the user's follow XDG.
  auto data = call(h, "plugin:path|resolve_directory", {{"directory", 14}, {"path", "x/../y"}});
  // Compared with data_dir() rather than the temporary folder, because an existing QUARN_DATA_DIR
  // is kept. The inner path "x/../y" is normalized to "y" before the comparison.
  EXPECT_EQ(data.value, (store::data_dir() / "y").string());
  // Overwrites with 1, so the expected path does not depend on the environment the tests run in.
  // The app's name is added below the XDG folder.
  setenv("XDG_CACHE_HOME", "/var/cache/u", 1);
  EXPECT_EQ(call(h, "plugin:path|resolve_directory", {{"directory", "AppCache"}}).value,
            "/var/cache/u/Quarn");
  // The environment belongs to the whole process, so the made-up cache folder is removed before
  // other tests run.
  unsetenv("XDG_CACHE_HOME");
}

TEST(Facilities, PicturesLiveUntilClosed) {
  TempDir dir;
  Harness h(dir.path());
  // RGBA takes four bytes a pixel, so 2 x 1 pixels need exactly these 8 bytes. The later 1 x 1
  // picture with 3 bytes is one short and is refused.
  auto made = call(h, "plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(call(h, "plugin:image|size", {{"rid", made.value}}).value,
            json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(call(h, "plugin:image|rgba", {{"rid", made.value}}).value,
            json::array({1, 2, 3, 4, 5, 6, 7, 8}));
  auto wrong = call(h, "plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}});
  EXPECT_FALSE(wrong.ok);

  // The recording shell has no decoded picture set yet, so decoding fails. The bytes must still
  // have reached it unchanged, including 137, which is above the ASCII range.
  auto unreadable = call(h, "plugin:image|from_bytes", {{"bytes", {137, 80, 78, 71}}});
  EXPECT_EQ(unreadable.value, "These bytes are not a picture Quarn can read.");
  ASSERT_EQ(h.shell.decoded_bytes.size(), 1u);
  EXPECT_EQ(h.shell.decoded_bytes[0], "\x89PNG");
  // From here the shell answers with this one pixel. The same four bytes now succeed, because the
  // outcome comes from the shell and not from their content.
  h.shell.decoded = platform::RgbaImage{{10, 11, 12, 255}, 1, 1};
  auto decoded = call(h, "plugin:image|from_bytes", {{"bytes", {137, 80, 78, 71}}});
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(call(h, "plugin:image|rgba", {{"rid", decoded.value}}).value,
            json::array({10, 11, 12, 255}));
  auto missing = call(h, "plugin:image|from_path", {{"path", dir.path() + "/none.png"}});
  EXPECT_FALSE(missing.ok);

  EXPECT_TRUE(call(h, "plugin:resources|close", {{"rid", made.value}}).ok);
  const std::string rid = std::to_string(made.value.get<std::uint64_t>());
  // After closing, the id is unknown to both facilities, each with its own wording. A second close
  // is reported as an error, not ignored.
  EXPECT_EQ(call(h, "plugin:image|size", {{"rid", made.value}}).value, "There is no picture " + rid + ".");
  EXPECT_EQ(call(h, "plugin:resources|close", {{"rid", made.value}}).value,
            "There is no resource " + rid + ".");
}

TEST(Facilities, WindowQueriesReadTheWindow) {
  TempDir dir;
  Harness h(dir.path());
  platform::WindowState w;
  w.title = "Quarn";
  // Inner, outer and view measures are mostly different numbers, so a query that reads the wrong
  // field shows up.
  w.inner_x = 20, w.inner_y = 60, w.inner_width = 1280, w.inner_height = 820;
  w.outer_x = 10, w.outer_y = 30, w.outer_width = 1300, w.outer_height = 860;
  w.view_width = 1280, w.view_height = 820;
  w.focused = w.visible = w.decorated = w.resizable = w.enabled = w.closable = true;
  w.dark = true;
  // Each monitor lists its name, its area, its work area and its scale. The first has a work area
  // 40 pixels shorter than its 1080 height; the second has no name, which the page sees as null.
  w.monitors = {{"A", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1},
                {"", 1920, 0, 2560, 1440, 1920, 0, 2560, 1440, 1}};
  // Both are indexes into monitors: the window is on the second one while the first is primary, so
  // mixing them up fails the test.
  w.current_monitor = 1;
  w.primary_monitor = 0;
  w.cursor_x = 5, w.cursor_y = 6;
  // Assigned once the state is complete, since the shell gets its own copy and later changes to w
  // would not reach it.
  h.shell.window = w;

  struct Case {
    const char* key;
    json value;
  };
  const json second = {{"name", nullptr},
                       {"size", {{"width", 2560}, {"height", 1440}}},
                       {"position", {{"x", 1920}, {"y", 0}}},
                       {"workArea",
                        {{"position", {{"x", 1920}, {"y", 0}}},
                         {"size", {{"width", 2560}, {"height", 1440}}}}},
                       {"scaleFactor", 1.0}};
  const std::vector<Case> cases = {
      {"plugin:window|title", "Quarn"},
      {"plugin:window|inner_position", {{"x", 20}, {"y", 60}}},
      {"plugin:window|outer_position", {{"x", 10}, {"y", 30}}},
      {"plugin:window|inner_size", {{"width", 1280}, {"height", 820}}},
      {"plugin:window|outer_size", {{"width", 1300}, {"height", 860}}},
      {"plugin:window|is_maximized", false},
      {"plugin:window|is_minimized", false},
      {"plugin:window|is_fullscreen", false},
      {"plugin:window|is_focused", true},
      {"plugin:window|is_visible", true},
      {"plugin:window|is_decorated", true},
      {"plugin:window|is_resizable", true},
      {"plugin:window|is_maximizable", true},
      {"plugin:window|is_minimizable", true},
      {"plugin:window|is_closable", true},
      {"plugin:window|is_enabled", true},
      {"plugin:window|is_always_on_top", false},
      {"plugin:window|scale_factor", 1.0},
      {"plugin:window|theme", "dark"},
      {"plugin:window|cursor_position", {{"x", 5}, {"y", 6}}},
      {"plugin:window|current_monitor", second},
      {"plugin:window|primary_monitor", call(h, "plugin:window|available_monitors").value[0]},
      {"plugin:window|get_all_windows", json::array({"main"})},
      {"plugin:webview|get_all_webviews", json::array({{{"windowLabel", "main"}, {"label", "main"}}})},
      {"plugin:webview|webview_position", {{"x", 0}, {"y", 0}}},
      {"plugin:webview|webview_size", {{"width", 1280}, {"height", 820}}},
  };
  for (const auto& c : cases) {
    auto answer = call(h, c.key);
    EXPECT_TRUE(answer.ok) << c.key << ": " << answer.value;
    EXPECT_EQ(answer.value, c.value) << c.key;
  }
  EXPECT_EQ(call(h, "plugin:window|available_monitors").value.size(), 2u);
  EXPECT_EQ(call(h, "plugin:window|primary_monitor").value["name"], "A");
  // x = 2000 lies in the second monitor's span from 1920 up to 4480, and a fractional y is
  // accepted. A point left of both monitors gives null, whereas a missing coordinate is an error.
  EXPECT_EQ(call(h, "plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10.5}}).value, second);
  EXPECT_EQ(call(h, "plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}).value, nullptr);
  EXPECT_FALSE(call(h, "plugin:window|monitor_from_point", {{"x", 1}}).ok);

  EXPECT_TRUE(call(h, "plugin:window|internal_toggle_maximize").ok);
  // Asked through a separate query, which shows that the toggle changed the window's state and
  // that a second toggle restores it.
  EXPECT_EQ(call(h, "plugin:window|is_maximized").value, true);
  EXPECT_TRUE(call(h, "plugin:window|internal_toggle_maximize").ok);
  EXPECT_EQ(call(h, "plugin:window|is_maximized").value, false);
  EXPECT_FALSE(call(h, "plugin:webview|internal_toggle_devtools").ok);
}

// The updater works in order: check, download, install. Nothing was checked for here, so both
// later steps refuse, and each message names the step that is lacking.
TEST(Facilities, UpdaterStepsInTurn) {
  TempDir dir;
  Harness h(dir.path());
  auto install = call(h, "plugin:updater|install");
  EXPECT_EQ(install.value, "There is no downloaded update to install.");
  auto download = call(h, "plugin:updater|download", {{"onEvent", {{"$channel", 9}}}});
  EXPECT_EQ(download.value, "There is no update to install. Check for updates first.");
}

}  // namespace
}  // namespace quarn::test
