#pragma once
// What every runtime command shares: the failure text of a script that ends with its own
// sentence, version order, the runtime kinds, the fixed paths and the checks that values pass
// before they enter a script. Scripts run through quick_run (core/modules/quick/frame.hpp).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/exec_output.hpp"
#include "core/text/lines.hpp"

namespace quarn::runtimes {

enum class RuntimeKind { node, go, bun };

std::string_view kind_name(RuntimeKind kind);          // "node", "go", "bun"
std::string_view kind_display_name(RuntimeKind kind);  // "Node.js", "Go", "Bun"
std::expected<RuntimeKind, std::string> parse_runtime_kind(std::string_view text);

inline constexpr std::string_view SYSTEM_PATH =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr std::string_view RUNTIMES_ROOT = "/opt/quarn/runtimes";

// Whole-text matches of the value checks.
bool matches_version(std::string_view text);       // 20.11.1, 1.22
bool matches_php_line(std::string_view text);      // 8.3
bool matches_package_name(std::string_view text);  // php8.3-gd
bool matches_safe_path(std::string_view text);     // /usr/local/bin
// A path of safe characters that also holds no "..", as every path a script is given must be.
bool is_safe_path(std::string_view text);
bool matches_service_unit(std::string_view text);  // app@1.service
bool matches_cron_user(std::string_view text);     // deploy, host$
bool matches_unix_user(std::string_view text);     // deploy (no "$")
bool matches_ini_size(std::string_view text);      // -1, 128M
bool matches_ini_integer(std::string_view text);
bool matches_ini_timezone(std::string_view text);
// Every capture of `go([0-9][0-9.]*)"` and `bun-v([0-9][0-9.]*)"` in a text.
std::vector<std::string> go_tags(std::string_view text);
std::vector<std::string> bun_tags(std::string_view text);

// a < b, comparing "."-separated unsigned parts numerically (missing or unreadable parts are 0).
bool version_less(std::string_view a, std::string_view b);

// The shell function `trusted FILE...` with the login's uid in MYUID: true when every file
// belongs to root or to the login user and is not writable by every user. Only such programs are
// run: another user's (e.g. their nvm node, or one they put in a world-writable folder) would run
// their code as this login, often root. Scripts take it where "@TRUSTED@" stands.
inline constexpr std::string_view kTrustedFunction = R"SH(MYUID=$(id -u)
trusted() {
  for f in "$@"; do
    o=$(stat -c %u -- "$f" 2>/dev/null) || return 1
    [ "$o" = 0 ] || [ "$o" = "$MYUID" ] || return 1
    m=$(stat -L -c %a -- "$f" 2>/dev/null) || return 1
    case $m in *[2367]) return 1 ;; esac
  done
  return 0
})SH";

// The last non-blank line of stdout and stderr together, else exec_output_error_text.
std::string runtimes_error_text(const ssh::ExecOutput& output);

// A marker line cut at "|" into at most `at_most` fields, the last keeping any further "|".
std::vector<std::string_view> split_fields(std::string_view line, size_t at_most);
// Whether a script got to its end: a line of its own that is the record "END|ok", never those
// words inside another line.
bool ran_to_end(std::string_view text);

// Fills every "@NAME@" of the template with the value, one after another.
std::string fill_placeholder(std::string text, std::string_view placeholder,
                             std::string_view value);
// A filled script as the command line "sh -c '<script>'".
std::string sh_command(std::string_view script);

}  // namespace quarn::runtimes
