/*
 * Turns a small set of php.ini settings into shell scripts that read or write them, and turns the
 * scripts' output back into data; no command is run here. A read goes through php_ini_read_command
 * and parse_php_ini_output, and php_ini_build_override merges that result with the wanted values
 * into the text of the override file. php_ini_write_script installs such a text and ends by
 * printing the settings again as INI| lines, so the same parser can feed php_ini_unconfirmed_keys,
 * whose list php_ini_save_result words for the user. Both sides of a comparison go through
 * php_ini_normalize, since one setting can be spelled in several ways.
 */
#include "core/modules/runtimes/php_settings.hpp"

#include "core/modules/runtimes/frame.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/fill.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

namespace {

// Each output line carries a tag that parse_php_ini_output dispatches on. A missing override file
// is no error: it just yields no OVR| lines.
constexpr std::string_view kReadScript = R"SH(
export LC_ALL=C
BIN=@BIN@
[ -x "$BIN" ] || { printf '%s\n' "$BIN is not installed."; exit 1; }
"$BIN" -i 2>/dev/null | grep -E '^(@KEYS@|Loaded Configuration File|Scan this dir for additional \.ini files) => ' | sed 's/^/INI|/'
echo "OVERRIDE|@OVR@"
cat @OVRQ@ 2>/dev/null | sed 's/^/OVR|/'
echo "END|ok"
)SH";

// PHP's start-up diagnostics before and after the write must match, "-i" must run and, for FPM,
// the configuration test must pass; otherwise the previous file comes back. `put` writes beside
// the file's real target (a link stays a link) and renames over it only a text that arrived
// whole, so neither a cut connection nor a cancel leaves half a file for PHP to read; the file
// keeps its owner and mode.
constexpr std::string_view kWriteScript = R"SH(set -u
export PATH=@SYS@
X=@X@; S=@S@; F=@F@; BIN=@BIN@; N=@N@
[ -x "$BIN" ] || { printf '%s\n' "$BIN is not installed."; exit 1; }
[ -d "$(dirname "$F")" ] || { printf '%s\n' "$(dirname "$F") does not exist."; exit 1; }
BD=@BK@/php; mkdir -p "$BD"
bak=""
if [ -f "$F" ]; then bak="$BD/$(printf '%s\n' "$F" | tr / _).$(date +%Y%m%d-%H%M%S)"; if ! { cp -p "$F" "$bak" && cmp -s -- "$F" "$bak"; }; then rm -f -- "$bak"; printf '%s\n' "Could not back up $F"; exit 1; fi; fi
R=$(readlink -f -- "$F") || R=$F
@WHOLE@put() { qn_take "$F" "$1" && qn_put; }
diag() { "$BIN" -i 2>&1 >/dev/null | sed 's/^\[[^]]*\] *//'; }
before=$(diag)
put "$N" || { printf '%s\n' "Could not write $F"; exit 1; }
ok=1
"$BIN" -i >/dev/null 2>&1 || ok=0
after=$(diag)
[ "$after" = "$before" ] || ok=0
t=""
if [ "$S" = fpm ]; then if t=$("$BIN" -t 2>&1); then t=""; else ok=0; fi; fi
if [ $ok = 0 ]; then
  if { [ -z "$bak" ] && rm -f -- "$R"; } || { [ -n "$bak" ] && put "$(( $(wc -c < "$bak") ))" < "$bak"; }; then
    echo "PHP rejected the new configuration; the previous file was restored."
  else
    printf '%s\n' "PHP rejected the new configuration, and the previous file could not be put back: its copy is $bak."
  fi
  if [ -n "$after" ]; then printf '%s\n' "$after" | sort -u; fi
  if [ -n "$t" ]; then printf '%s\n' "$t"; fi
  exit 1
fi
printf '%s\n' "BACKUP|${bak:-none (new file)}"
if [ "$S" = fpm ] && systemctl is-active --quiet "php$X-fpm" 2>/dev/null; then
  if systemctl reload "php$X-fpm"; then printf '%s\n' "RELOADED|php$X-fpm"; else printf '%s\n' "RELOADFAIL|php$X-fpm"; fi
fi
"$BIN" -i 2>/dev/null | grep -E '^(@KEYS@) => ' | sed 's/^/INI|/'

)SH";

// These three groups decide how a key is normalized and checked; date.timezone belongs to none of
// them and has its own rule.
bool is_switch(std::string_view key) { return key == "display_errors" || key == "opcache.enable"; }
bool is_size(std::string_view key) {
  return key == "upload_max_filesize" || key == "post_max_size" || key == "memory_limit";
}
bool is_integer(std::string_view key) {
  return key == "max_execution_time" || key == "max_input_vars";
}

// "^\s*KEY\s*=".
bool sets_key(std::string_view line, std::string_view key) {
  // On a blank line the search gives npos, which substr would reject with an exception; the clamp
  // to size() makes it an empty view instead.
  line = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r\n\f\v")));
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  line = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r\n\f\v")));
  // Requiring "=" right after the key and its blanks keeps longer names apart: for memory_limit,
  // "memory_limit = 1G" leaves "= 1G" and matches, while "memory_limit_x = 1G" leaves "_x = 1G"
  // and does not. A line commented out with ";" already failed at the key.
  return line.starts_with('=');
}

}  // namespace

// Edited, current and read-back values all pass through here, so "1", "yes" and "On" compare as
// equal for a switch. An empty or unknown switch value becomes "Off", never an empty string.
std::string php_ini_normalize(std::string_view key, std::string_view raw) {
  const std::string_view value = text::trim_blanks(raw);
  if (is_switch(key)) {
    std::string lower(value);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // display_errors also accepts stdout and stderr as targets, and both mean that errors are
    // shown, so they count as on.
    for (const char* on : {"1", "on", "yes", "true", "stdout", "stderr"})
      if (lower == on) return "On";
    return "Off";
  }
  // PHP prints "no value" for an empty setting; mapping it to an empty string makes it equal to a
  // key that was not reported.
  if (value == "no value") return {};
  return std::string(value);
}

// Expects a value that php_ini_normalize has already trimmed. Switches have no rule here because
// normalizing leaves them only "On" or "Off".
std::string php_ini_check(std::string_view key, std::string_view value) {
  if (is_size(key) && !matches_ini_size(value))
    return text::fill("{}: use a size such as 64M, 1G or -1", key);
  if (is_integer(key) && !matches_ini_integer(value)) return text::fill("{}: use a whole number", key);
  if (key == "date.timezone" && !matches_ini_timezone(value))
    return "date.timezone: use a name such as Europe/Berlin";
  return {};
}

// The result goes into grep -E patterns, where a bare dot would match any character, so
// date.timezone becomes date\.timezone.
std::string php_ini_key_alternation() {
  std::string out;
  for (const auto key : PHP_INI_KEYS) {
    if (!out.empty()) out += '|';
    for (const char c : key) {
      if (c == '.') out += '\\';
      out += c;
    }
  }
  return out;
}

std::string php_executable(std::string_view line, std::string_view sapi) {
  return (sapi == "fpm" ? "/usr/sbin/php-fpm" : "/usr/bin/php") + std::string(line);
}

// PHP reads conf.d after php.ini and in name order, and a later value wins, so the 99 prefix puts
// this file behind ones such as 20-opcache.ini.
std::string php_override_file(std::string_view line, std::string_view sapi) {
  return text::fill("/etc/php/{}/{}/conf.d/99-quarn.ini", line, sapi);
}

std::string php_ini_read_command(std::string_view line, std::string_view sapi) {
  std::string s = fill_placeholder(std::string(kReadScript), "@BIN@",
                                   text::shell_single_quote(php_executable(line, sapi)));
  s = fill_placeholder(std::move(s), "@KEYS@", php_ini_key_alternation());
  s = fill_placeholder(std::move(s), "@OVR@", php_override_file(line, sapi));
  // The path is needed twice: as plain text inside an echoed string for @OVR@, and as a quoted
  // shell argument to cat for @OVRQ@.
  s = fill_placeholder(std::move(s), "@OVRQ@", text::shell_single_quote(php_override_file(line, sapi)));
  return sh_command(s);
}

// Lines without a known tag, such as END|ok, are ignored, and fields whose line never came stay
// empty.
PhpIniSettings parse_php_ini_output(std::string_view sapi, std::string_view text) {
  PhpIniSettings s;
  s.sapi = std::string(sapi);
  for (const std::string_view line : text::split_at(text, '\n')) {
    if (line.starts_with("INI|")) {
      std::vector<std::string_view> parts;
      std::string_view rest = line.substr(4);
      // PHP prints a setting as name, local value, master value. "memory_limit => 256M => 128M"
      // gives three parts, and parts[1], the local 256M, is the one in effect.
      while (true) {
        const size_t at = rest.find(" => ");
        parts.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 4);
      }
      if (parts.size() < 2) continue;
      if (parts[0] == "Loaded Configuration File")
        s.loaded_file = std::string(parts[1]);
      else if (parts[0] == "Scan this dir for additional .ini files")
        s.scan_dir = std::string(parts[1]);
      else
        s.values[std::string(parts[0])] = std::string(parts[1]);
    } else if (line.starts_with("OVERRIDE|")) {
      s.override_file = std::string(line.substr(9));
    } else if (line.starts_with("OVR|")) {
      // Comments, blank lines and unrelated settings are kept in order, so that a rebuilt override
      // file still contains them.
      s.override_lines.emplace_back(line.substr(4));
    }
  }
  return s;
}

json::Document to_json(const PhpIniSettings& s) {
  json::Document values = json::Document::object();
  for (const auto& [k, v] : s.values) values[k] = v;
  json::Document out = json::Document::object();
  out["sapi"] = s.sapi;
  out["values"] = std::move(values);
  out["loadedFile"] = s.loaded_file;
  out["scanDir"] = s.scan_dir;
  out["overrideFile"] = s.override_file;
  out["overrideLines"] = s.override_lines;
  return out;
}

// Only the keys in PHP_INI_KEYS are considered. A key absent from `edit` counts as empty rather
// than unchanged, so a caller must pass the current value of each setting it wants to keep; an
// absent switch becomes "Off".
std::expected<PhpIniOverride, std::string> php_ini_build_override(
    const PhpIniSettings& current, const std::map<std::string, std::string>& edit) {
  std::vector<std::string> lines = current.override_lines;
  bool all_blank = true;
  // An override file that is missing, empty or blank starts afresh with a header line; otherwise
  // the existing lines are edited in place.
  for (const auto& l : lines) all_blank = all_blank && text::trim_blanks(l).empty();
  if (all_blank)
    lines = {text::fill("; Managed by Quarn. Values in this file override php.ini for the {} SAPI.",
                        current.sapi)};
  PhpIniOverride out;
  for (const auto key_view : PHP_INI_KEYS) {
    const std::string key(key_view);
    const auto e = edit.find(key);
    const auto c = current.values.find(key);
    const std::string next = php_ini_normalize(key, e == edit.end() ? "" : e->second);
    const std::string old = php_ini_normalize(key, c == current.values.end() ? "" : c->second);
    // The iterator is looked up anew for each key, because the erase or push_back of an earlier
    // round may have invalidated it.
    auto match = lines.end();
    for (auto it = lines.begin(); it != lines.end(); ++it)
      if (sets_key(*it, key)) {
        match = it;
        break;
      }
    // A value that already applies and has no line here is left to the ini file it comes from. If
    // memory_limit is 128M and stays 128M, no line is added; if the override already has a line,
    // it is rewritten and counted as written.
    if (next == old && match == lines.end()) continue;
    // Checked after the skip above, so an untouched value that breaks the rule does not block a
    // change to another key.
    if (auto refusal = php_ini_check(key, next); !refusal.empty()) return std::unexpected(refusal);
    // Clearing the time zone removes its line, which lets an earlier ini file decide again. It is
    // not entered in `written`, as there is no definite value to confirm later.
    if (key == "date.timezone" && next.empty()) {
      if (match != lines.end()) lines.erase(match);
      continue;
    }
    const std::string line = key == "date.timezone" ? text::fill("{} = \"{}\"", key, next)
                                                    : text::fill("{} = {}", key, next);
    if (match != lines.end())
      *match = line;
    else
      lines.push_back(line);
    // Stored in normalized form, which is what php_ini_unconfirmed_keys compares against.
    out.written[key] = next;
  }
  for (const auto& l : lines) out.text += l + "\n";
  return out;
}

// `size` has to be the byte count of the text sent on standard input, since the script uses it to
// tell whether everything arrived. `sapi` picks the binary that judges the file, and "fpm" also
// adds the configuration test and the reload of a running service.
std::string php_ini_write_script(std::string_view line, std::string_view sapi,
                                 std::string_view file, std::size_t size) {
  std::string s = fill_placeholder(std::string(kWriteScript), "@WHOLE@", ssh::whole_write_functions());
  s = fill_placeholder(std::move(s), "@SYS@", SYSTEM_PATH);
  s = fill_placeholder(std::move(s), "@X@", text::shell_single_quote(line));
  s = fill_placeholder(std::move(s), "@S@", text::shell_single_quote(sapi));
  s = fill_placeholder(std::move(s), "@F@", text::shell_single_quote(file));
  s = fill_placeholder(std::move(s), "@BIN@", text::shell_single_quote(php_executable(line, sapi)));
  s = fill_placeholder(std::move(s), "@N@", std::to_string(size));
  s = fill_placeholder(std::move(s), "@BK@", PHP_BACKUP_ROOT);
  return fill_placeholder(std::move(s), "@KEYS@", php_ini_key_alternation());
}

std::vector<std::string> php_ini_unconfirmed_keys(std::string_view sapi,
                                                  const std::map<std::string, std::string>& written,
                                                  const std::map<std::string, std::string>& read) {
  std::vector<std::string> out;
  for (const auto& [key, value] : written) {
    // The PHP command line forces max_execution_time to 0 whatever the ini files say, so a written
    // 60 would be reported as a mismatch every time.
    if (sapi == "cli" && key == "max_execution_time") continue;
    const auto r = read.find(key);
    // A key missing from the read-back counts as empty, so it is listed unless the written value
    // was "Off" for a switch.
    if (php_ini_normalize(key, r == read.end() ? "" : r->second) != value) out.push_back(key);
  }
  return out;
}

PhpIniSaveResult php_ini_save_result(std::string_view line, std::string_view out,
                                     const std::vector<std::string>& unconfirmed) {
  // A failed reload is reported ahead of differing values, because the running service has then
  // not taken up the file.
  if (out.find("RELOADFAIL|") != std::string_view::npos)
    return {text::fill("Saved, but php{}-fpm could not be reloaded.", line), "warn"};
  if (!unconfirmed.empty()) {
    std::string keys;
    for (const auto& k : unconfirmed) keys += (keys.empty() ? "" : ", ") + k;
    return {text::fill("Saved, but {} still report{} a different value (set in a later ini file or a pool).",
                       keys, unconfirmed.size() == 1 ? "s" : ""),
            "warn"};
  }
  // The RELOADED| tag is printed only for an FPM service that was active, so a CLI save or a
  // stopped service gets the shorter message.
  return {text::fill("Settings saved and verified{}.",
                     out.find("RELOADED|") != std::string_view::npos ? ", FPM reloaded" : ""),
          "ok"};
}

bool php_ini_path_allowed(std::string_view line, std::string_view path) {
  return is_safe_path(path) &&
         path.starts_with("/etc/php/" + std::string(line) + "/") && path.size() > 4 &&
         path.ends_with(".ini");
}

}  // namespace quarn::runtimes
