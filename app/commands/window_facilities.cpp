/*
 * Answers the page's questions about its window and web view from a single table of commands. Most
 * entries are instances of one template, which takes a snapshot of the window's state from the
 * shell and lets a small function pick out and shape one part of it. The few that need arguments,
 * act on the window or have no meaning here are written out by hand. All of them run synchronously
 * and keep no state between calls, so two queries in a row may describe different moments.
 */
#include "app/commands/window_facilities.hpp"

#include <array>
#include <cmath>

namespace quarn::app {
namespace {

using ipc::Call;
using ipc::CommandReply;
using ipc::Json;
using platform::MonitorInfo;
using platform::WindowState;

// The error for a query or maximize toggle when the shell has no window. The two listing commands
// answer with an empty list in that case instead.
constexpr std::string_view kNoWindow = "The Quarn window is not open.";

Json position(int x, int y) {
  return Json{{"x", x}, {"y", y}};
}

Json size(int width, int height) {
  return Json{{"width", width}, {"height", height}};
}

// Builds the object the page sees for a monitor. A monitor without a name gets null rather than an
// empty string, and the work area is nested with its own position and size, separate from the full
// bounds.
Json monitor_json(const MonitorInfo& m) {
  return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
              {"size", size(m.width, m.height)},
              {"position", position(m.x, m.y)},
              {"workArea",
               Json{{"position", position(m.work_x, m.work_y)},
                    {"size", size(m.work_width, m.work_height)}}},
              {"scaleFactor", m.scale_factor}};
}

// An index outside the list, such as a negative one, gives null and not an error. With two
// monitors, index 1 gives the second and index 2 gives null. The size is cast to int so the
// comparison stays signed.
Json monitor_at(const WindowState& state, int index) {
  if (index < 0 || index >= static_cast<int>(state.monitors.size())) return nullptr;
  return monitor_json(state.monitors[static_cast<std::size_t>(index)]);
}

// Each query reads the window's state once and answers one part of it.
template <Json (*Answer)(const WindowState&)>
CommandReply query(Call& call) {
  // The answering function is a template argument, not a parameter, so each instance is an
  // ordinary function taking a Call and fits straight into the table below. The state is checked
  // before use, so the answering functions can rely on having one.
  auto state = call.app.shell.window_state();
  if (!state) return std::unexpected(Json(kNoWindow));
  return Answer(*state);
}

Json title(const WindowState& s) { return s.title; }
Json inner_position(const WindowState& s) { return position(s.inner_x, s.inner_y); }
Json outer_position(const WindowState& s) { return position(s.outer_x, s.outer_y); }
Json inner_size(const WindowState& s) { return size(s.inner_width, s.inner_height); }
Json outer_size(const WindowState& s) { return size(s.outer_width, s.outer_height); }
Json scale_factor(const WindowState& s) { return s.scale_factor; }
Json is_maximized(const WindowState& s) { return s.maximized; }
Json is_minimized(const WindowState& s) { return s.minimized; }
Json is_fullscreen(const WindowState& s) { return s.fullscreen; }
Json is_focused(const WindowState& s) { return s.focused; }
Json is_visible(const WindowState& s) { return s.visible; }
Json is_decorated(const WindowState& s) { return s.decorated; }
Json is_resizable(const WindowState& s) { return s.resizable; }
Json is_always_on_top(const WindowState& s) { return s.always_on_top; }
Json is_enabled(const WindowState& s) { return s.enabled; }
Json is_closable(const WindowState& s) { return s.closable; }
// The window is made maximizable and minimizable and nothing the page may call changes that; the
// window system has no query for either.
Json is_maximizable(const WindowState& s) { return s.resizable; }
Json is_minimizable(const WindowState&) { return true; }
Json theme(const WindowState& s) { return s.dark ? "dark" : "light"; }
// The state holds an index into its monitor list, so a window that is on no known monitor is
// answered with null.
Json current_monitor(const WindowState& s) { return monitor_at(s, s.current_monitor); }
Json primary_monitor(const WindowState& s) { return monitor_at(s, s.primary_monitor); }
Json cursor_position(const WindowState& s) { return position(s.cursor_x, s.cursor_y); }
Json available_monitors(const WindowState& s) {
  // Starting from an explicit array makes the answer an empty list, not null, when there are no
  // monitors.
  Json list = Json::array();
  for (const auto& m : s.monitors) list.push_back(monitor_json(m));
  return list;
}
Json webview_position(const WindowState& s) { return position(s.view_x, s.view_y); }
Json webview_size(const WindowState& s) { return size(s.view_width, s.view_height); }

// Having no window is a valid answer to this question, so the result is an empty list. Otherwise
// it is the one label "main", which get_all_webviews repeats for both the window and its web view.
CommandReply get_all_windows(Call& call) {
  if (!call.app.shell.window_state()) return Json::array();
  return Json::array({"main"});
}

CommandReply get_all_webviews(Call& call) {
  if (!call.app.shell.window_state()) return Json::array();
  return Json::array({Json{{"windowLabel", "main"}, {"label", "main"}}});
}

// The order of the tests matters: the arguments must be an object and hold the key before
// args[key] is read, since a const document cannot create a missing entry. Whole numbers pass as
// well and are converted to double.
std::expected<double, std::string> coordinate(const json::Document& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number())
    return std::unexpected(std::string("The point needs a number for ") + key + ".");
  return args[key].get<double>();
}

// Both coordinates are checked before the window is asked, so a bad point is reported even when no
// window is open.
CommandReply monitor_from_point(Call& call) {
  auto x = coordinate(call.arguments, "x");
  if (!x) return std::unexpected(Json(x.error()));
  auto y = coordinate(call.arguments, "y");
  if (!y) return std::unexpected(Json(y.error()));
  auto state = call.app.shell.window_state();
  if (!state) return std::unexpected(Json(kNoWindow));
  // The left and top edges belong to a monitor, the right and bottom edges do not, so neighbours
  // do not both claim a point. With a 1920 wide monitor at x 0 and another at x 1920, x 1919.5 is
  // on the first and x 1920 on the second. Where monitors overlap, the first in the list wins.
  for (const auto& m : state->monitors)
    if (*x >= m.x && *x < m.x + m.width && *y >= m.y && *y < m.y + m.height)
      return monitor_json(m);
  // A point on no monitor, for instance in a gap between two of different heights, is answered
  // with null and is not an error.
  return nullptr;
}

// A false result from the shell is reported as there being no window. Success carries no value, so
// the page has to ask is_maximized for the new state.
CommandReply toggle_maximize(Call& call) {
  if (!call.app.shell.toggle_maximize()) return std::unexpected(Json(kNoWindow));
  return nullptr;
}

// This command and the two below are in the table although they cannot succeed, so the page gets a
// readable reason as the error.
CommandReply toggle_devtools(Call&) {
  return std::unexpected(
      Json("The web inspector is turned off in Quarn, so its developer tools cannot be shown."));
}

CommandReply activity_name(Call&) {
  return std::unexpected(Json("A window's Android activity has no meaning on Linux."));
}

CommandReply scene_identifier(Call&) {
  return std::unexpected(Json("A window's iOS scene has no meaning on Linux."));
}

using ipc::Mode;
// The size is written out and must match the entries: one too many does not compile, while one too
// few leaves an empty entry with a null function at the end. The names are in alphabetical order,
// and each has to equal the text the page sends.
constexpr std::array<ipc::Command, 32> operations{{
    {"plugin:webview|get_all_webviews", Mode::sync, &get_all_webviews},
    {"plugin:webview|internal_toggle_devtools", Mode::sync, &toggle_devtools},
    {"plugin:webview|webview_position", Mode::sync, &query<&webview_position>},
    {"plugin:webview|webview_size", Mode::sync, &query<&webview_size>},
    {"plugin:window|activity_name", Mode::sync, &activity_name},
    {"plugin:window|available_monitors", Mode::sync, &query<&available_monitors>},
    {"plugin:window|current_monitor", Mode::sync, &query<&current_monitor>},
    {"plugin:window|cursor_position", Mode::sync, &query<&cursor_position>},
    {"plugin:window|get_all_windows", Mode::sync, &get_all_windows},
    {"plugin:window|inner_position", Mode::sync, &query<&inner_position>},
    {"plugin:window|inner_size", Mode::sync, &query<&inner_size>},
    {"plugin:window|internal_toggle_maximize", Mode::sync, &toggle_maximize},
    {"plugin:window|is_always_on_top", Mode::sync, &query<&is_always_on_top>},
    {"plugin:window|is_closable", Mode::sync, &query<&is_closable>},
    {"plugin:window|is_decorated", Mode::sync, &query<&is_decorated>},
    {"plugin:window|is_enabled", Mode::sync, &query<&is_enabled>},
    {"plugin:window|is_focused", Mode::sync, &query<&is_focused>},
    {"plugin:window|is_fullscreen", Mode::sync, &query<&is_fullscreen>},
    {"plugin:window|is_maximizable", Mode::sync, &query<&is_maximizable>},
    {"plugin:window|is_maximized", Mode::sync, &query<&is_maximized>},
    {"plugin:window|is_minimizable", Mode::sync, &query<&is_minimizable>},
    {"plugin:window|is_minimized", Mode::sync, &query<&is_minimized>},
    {"plugin:window|is_resizable", Mode::sync, &query<&is_resizable>},
    {"plugin:window|is_visible", Mode::sync, &query<&is_visible>},
    {"plugin:window|monitor_from_point", Mode::sync, &monitor_from_point},
    {"plugin:window|outer_position", Mode::sync, &query<&outer_position>},
    {"plugin:window|outer_size", Mode::sync, &query<&outer_size>},
    {"plugin:window|primary_monitor", Mode::sync, &query<&primary_monitor>},
    {"plugin:window|scale_factor", Mode::sync, &query<&scale_factor>},
    {"plugin:window|scene_identifier", Mode::sync, &scene_identifier},
    {"plugin:window|theme", Mode::sync, &query<&theme>},
    {"plugin:window|title", Mode::sync, &query<&title>},
}};

}  // namespace

// The span points into an array that lives as long as the program, so callers may keep it.
std::span<const ipc::Command> window_facilities() {
  return operations;
}

}  // namespace quarn::app
