#pragma once
// Which calls the front end may make. Application commands (snake_case names) pass from the
// app's own pages without a lookup; operations of the shell's facilities are named
// "plugin:<facility>|<operation>" and pass only when the built-in list grants them to the window
// "main" and a local page. The dispatcher asks here before it runs any call.
//
// What the page sends for the facility operations it uses (arguments are camelCase):
//   "plugin:dialog|message"  {"message","title","kind":"info"|"warning","okLabel","cancelLabel"}
//                            -> true when the confirming button was pressed
//   "plugin:clipboard-manager|write_text" {"text"} -> null; "read_text" {} -> text; "clear" {}
//   "plugin:opener|open_url" {"url"} -> null, after admit_opener_url
//   "plugin:app|version"     {} -> the version text
//   "plugin:deep-link|get_current" {} -> the links the program was started with, or null
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::platform {

// The one window of the application.
inline constexpr std::string_view main_window_label = "main";

// True for the app's own pages: origins of the quarn scheme ("quarn://app").
bool is_local_origin(std::string_view origin);

// Admits or refuses a call by its name; the refusal is "Command {name} not allowed by ACL".
std::expected<void, std::string> admit_call(std::string_view name, std::string_view origin,
                                            std::string_view window_label = main_window_label);

// The opener's own scope for "plugin:opener|open_url": mailto:, tel:, http:// and https://
// addresses only; else "Not allowed to open url {url}" (plus " with {program}" when one is named).
std::expected<void, std::string> admit_opener_url(std::string_view url,
                                                  std::string_view program = {});

// The granted facility operation keys, in byte order.
const std::vector<std::string>& allowed_operations();

}  // namespace quarn::platform
