/*
 * Decides whether a call may run from its name, its origin and its window label, and refuses
 * whatever no rule admits. The table of facilities is flattened at first use into sorted operation
 * keys, kept until the program ends. admit_call looks facility calls up in that list, while other
 * names need only a local origin. admit_opener_url is a separate check of the address by glob
 * patterns: admit_call does not run it, so passing one says nothing about the other.
 */
#include "platform/access_policy.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quarn::platform {
namespace {

using Ops = std::vector<std::string_view>;

// Facility by facility, the operations granted to the window "main" on local pages. Everything
// that changes a window or webview, exits the program, writes images or secrets to the clipboard,
// registers schemes or shows notifications is left out on purpose.
const std::array<std::pair<std::string_view, Ops>, 15> granted = {{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"clipboard-manager", {"clear", "read_text", "write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "start_dragging",
      "theme",
      "title"}},
}};

std::vector<std::string> build_allowed() {
  std::vector<std::string> keys;
  for (const auto& [facility, ops] : granted) {
    // The key has the form of the call's name, such as "plugin:dialog|open", so that admit_call
    // can compare whole names.
    for (auto op : ops) keys.push_back("plugin:" + std::string(facility) + "|" + std::string(op));
  }
  // admit_call uses a binary search, which would miss granted keys in an unsorted list; sorting
  // here lets the table stand in any order.
  std::ranges::sort(keys);
  return keys;
}

// A glob whose only wildcard is "*", which also spans "/"; case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the place of the last "*" met, npos before the first, and resume is the text position
  // up to which that star has taken characters.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching starts again behind it.
      // For "a*c" and "abc", "c" fails against "b", so resume goes from 1 to 2 and "c" then
      // matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over may stand for nothing, so "tel:*" matches "tel:"; other pattern characters
  // left over mean that the text ended too soon.
  return p == pattern.size();
}

}  // namespace

bool is_local_origin(std::string_view origin) {
  constexpr std::string_view app = "quarn://app";
  return origin == app || (origin.starts_with(app) && origin.substr(app.size()).starts_with('/'));
}

const std::vector<std::string>& allowed_operations() {
  // Initialised once, even with several threads calling, so the returned reference stays valid
  // until the program ends.
  static const std::vector<std::string> keys = build_allowed();
  return keys;
}

std::expected<void, std::string> admit_call(std::string_view name, std::string_view origin,
                                            std::string_view window_label) {
  const bool local = is_local_origin(origin);
  if (!name.starts_with("plugin:")) {
    // The window label plays no part for application commands.
    if (local) return {};
  } else if (local && window_label == main_window_label &&
             std::ranges::binary_search(allowed_operations(), name)) {
    return {};
  }
  // Each refusal ends here, with a text that does not tell which condition failed.
  return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
}

std::expected<void, std::string> admit_opener_url(std::string_view url, std::string_view program) {
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    if (glob_match(pattern, url)) return {};
  }
  std::string message = "Not allowed to open url " + std::string(url);
  if (!program.empty()) message += " with " + std::string(program);
  return std::unexpected(message);
}

}  // namespace quarn::platform
