#pragma once
// The global npm packages of one Node.js install, listed by that install's own npm, which runs
// only when it belongs to root or the login user.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::runtimes {

inline constexpr std::string_view kOtherUsersNode =
    "This Node.js belongs to another user, so Quarn does not run it.";

// "Invalid folder." unless the folder is an absolute path of safe characters without "..".
std::optional<std::string> check_bin_dir(std::string_view bin_dir);
// The command line: the ownership check on the server, then "npm ls -g --depth=0" with the
// folder first on the PATH.
std::string npm_globals_command(std::string_view bin_dir);

}  // namespace quarn::runtimes
