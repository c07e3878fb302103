/*
 * Builds the shell text that switches a PHP module, reads the state of a line's FPM service or
 * acts on its unit, and interprets what each of them prints. Requests pass as pairs: a function
 * that makes the script and one that reads its output, tied together by markers such as STATE|,
 * PROP| and END. The functions keep no state and run nothing themselves, so the caller carries the
 * output, and for a module switch the exit code, from one to the other.
 */
#include "core/modules/runtimes/php_service.hpp"

#include "core/modules/runtimes/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/record_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

namespace {

// Under set -e a failing phpenmod or phpdismod ends the script before a STATE line is printed. A
// failing reload does not, since it stands left of &&; only the "Reloaded" line is then missing.
// The state is read back from the conf.d folders, where a file such as 20-redis.ini under one SAPI
// is enough for "enabled".
constexpr std::string_view kModuleScript = R"SH(set -eu
export PATH=@SYS@
X=@X@; M=@M@
@CMD@ -v "$X" "$M"
if systemctl is-active --quiet "php$X-fpm" 2>/dev/null; then systemctl reload "php$X-fpm" && printf '%s\n' "Reloaded php$X-fpm"; fi
if ls /etc/php/"$X"/*/conf.d/*-"$M".ini >/dev/null 2>&1; then echo "STATE|enabled"; else echo "STATE|disabled"; fi

)SH";

// A pool's name, its listen, user and pm values, and the journal's lines are outside text: each is
// a base64 field of its own record, and the end is a record of its own kind.
constexpr std::string_view kFpmStatusScript = R"SH(export LC_ALL=C
X=@X@
systemctl show "php$X-fpm" -p LoadState -p ActiveState -p SubState -p UnitFileState -p MainPID -p ActiveEnterTimestamp -p MemoryCurrent -p Result 2>/dev/null | sed 's/^/PROP|/'
for f in /etc/php/"$X"/fpm/pool.d/*.conf; do
  [ -f "$f" ] || continue
  n=${f##*/}; n=${n%.conf}
  qr_rec POOL "$(qr_b64 "$n")" "$(qr_b64 "$(sed -n 's/^listen *= *//p' "$f" | head -n1)")" "$(qr_b64 "$(sed -n 's/^user *= *//p' "$f" | head -n1)")" "$(qr_b64 "$(sed -n 's/^pm *= *//p' "$f" | head -n1)")"
done
journalctl -u "php$X-fpm" -n 25 --no-pager -o short-iso 2>/dev/null | while IFS= read -r l; do qr_rec LOG "$(qr_b64 "$l")"; done
qr_rec END ok
)SH";

// An empty line counts as blank too, and so does a lone carriage return left over from a CRLF
// ending.
bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> php_module_script(std::string_view line,
                                                          std::string_view module, bool enable) {
  if (!matches_php_line(line)) return std::unexpected("Invalid PHP version.");
  if (!matches_package_name(module)) return std::unexpected("Invalid module.");
  std::string s = fill_placeholder(std::string(kModuleScript), "@SYS@", SYSTEM_PATH);
  s = fill_placeholder(std::move(s), "@X@", text::shell_single_quote(line));
  s = fill_placeholder(std::move(s), "@M@", text::shell_single_quote(module));
  // The command goes in unquoted because it is one of two fixed words, unlike the line and module
  // above.
  return fill_placeholder(std::move(s), "@CMD@", enable ? "phpenmod" : "phpdismod");
}

std::string php_module_answer(std::string_view module, bool enable, int exit_code,
                              std::string_view out) {
  // Exit code 0 is not enough: the state read back must also match the request. Enabling redis
  // with "Reloaded php8.3-fpm" and "STATE|enabled" in the output gives "redis enabled, FPM
  // reloaded".
  if (exit_code != 0) return {};
  if (out.find(enable ? "STATE|enabled" : "STATE|disabled") == std::string_view::npos) return {};
  return std::string(module) + (enable ? " enabled" : " disabled") +
         (out.find("Reloaded") != std::string_view::npos ? ", FPM reloaded" : "");
}

std::string php_fpm_status_script(std::string_view line) {
  // kRecordShell has to come first: the script calls qr_rec and qr_b64 without defining them.
  return std::string(text::kRecordShell) +
         fill_placeholder(std::string(kFpmStatusScript), "@X@", text::shell_single_quote(line));
}

PhpFpmStatus parse_php_fpm_status(std::string_view text) {
  PhpFpmStatus s;
  for (const std::string_view line : text::split_lines(text)) {
    if (!line.starts_with("PROP|")) continue;
    const std::string_view rest = line.substr(5);
    // Only the first "=" splits, so a value may contain more of them. "PROP|MainPID=812" becomes
    // the key MainPID with the value 812.
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    s.props[std::string(rest.substr(0, eq))] = std::string(rest.substr(eq + 1));
  }
  // The four base64 fields are the pool's name, listen, user and pm, in the order the script
  // writes them. to_json passes the rows on as they are, so readers of the JSON rely on that order
  // as well.
  auto pools = text::read_text_records(text, "POOL", "bbbb");
  s.pools = std::move(pools.rows);
  auto log = text::read_text_records(text, "LOG", "b");
  for (auto& row : log.rows) s.log.push_back(std::move(row[0]));
  const auto end = text::read_records(text, "END", "p");
  // The test for empty rows must precede the index. A status that is not complete still carries
  // the properties, pools and log lines that could be read.
  s.complete = !pools.refused && !log.refused && !end.refused && !end.rows.empty() && end.rows[0][0] == "ok";
  return s;
}

json::Document to_json(const PhpFpmStatus& s) {
  json::Document props = json::Document::object();
  for (const auto& [k, v] : s.props) props[k] = v;
  json::Document out = json::Document::object();
  out["props"] = std::move(props);
  out["pools"] = s.pools;
  out["log"] = s.log;
  out["complete"] = s.complete;
  return out;
}

std::expected<std::string, std::string> php_fpm_action_command(std::string_view line,
                                                               std::string_view action) {
  if (!matches_php_line(line)) return std::unexpected("Invalid PHP version.");
  if (action != "start" && action != "stop" && action != "restart" && action != "reload" &&
      action != "enable" && action != "disable")
    return std::unexpected("Unknown action.");
  const std::string unit = text::shell_single_quote("php" + std::string(line) + "-fpm");
  // The action's status is saved in rc at once, because the systemctl queries and printf that
  // follow would replace it. Its error output is merged into standard output, which is where
  // php_fpm_action_error looks for the message.
  return text::fill(
      "systemctl {} {} 2>&1; rc=$?; printf '%s\\n' \"STATE|$(systemctl is-active {} 2>/dev/null)|$(systemctl "
      "is-enabled {} 2>/dev/null)\"; exit $rc",
      text::shell_single_quote(action), unit, unit, unit);
}

std::string php_fpm_action_error(std::string_view out) {
  const auto lines = text::split_lines(out);
  // The search runs backwards because the STATE| line is printed last, after the message. "Job for
  // php8.3-fpm.service failed." followed by "STATE|failed|enabled" gives the first of the two.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!blank(*it) && !it->starts_with("STATE|")) return std::string(*it);
  return {};
}

}  // namespace quarn::runtimes
