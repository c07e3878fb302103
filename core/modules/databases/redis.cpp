/*
 * Builds the shell scripts that query and reconfigure a Redis server, and reads their output back;
 * nothing is run here. The status and command scripts start with the same prelude, which takes the
 * connection data from the server's config file and defines the shell function `rc` as the client
 * call. Status output is parsed into a struct and then turned into JSON. For a settings change,
 * the decoded request becomes four lines of standard input, the settings script consumes them in
 * that order, and its output is searched for the backup path that proves the file was written.
 */
#include "core/modules/databases/redis.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/json/fields.hpp"
#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/service.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

namespace {

using text::fill;
using text::shell_single_quote;

// Lower-case spellings only: is_redis_policy compares exactly, so "AllKeys-LRU" is refused.
constexpr std::array<std::string_view, 8> policies{"noeviction",   "allkeys-lru",    "allkeys-lfu",
                                                  "allkeys-random", "volatile-lru", "volatile-lfu",
                                                  "volatile-random", "volatile-ttl"};

// The whole text must be digits after at most one plus sign; a minus sign, trailing text or
// overflow gives none. As uint32, "+7" gives 7 and "4294967296" gives none.
template <class T>
std::optional<T> unsigned_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Turns an unreadable counter into 0, so one odd line does not spoil the whole status.
std::uint64_t u64_or_zero(std::string_view text) { return unsigned_value<std::uint64_t>(text).value_or(0); }

double float_or_zero(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", hence the isfinite test; partly numeric text such as
  // "12abc" counts as 0 too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

// Zero and negative times mean "no time" and become none, which redis_info_to_json writes as null.
std::optional<std::int64_t> positive_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative char values, which bytes above
  // 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Every script that uses `rc` must begin with this text. It sets the shell variables conf, pw,
// port and host, and replaces the positional parameters when it picks a bind address.
std::string redis_cli_prelude(const DbEngineRecord& record) {
  const std::string conf =
      shell_single_quote(record.config_files.empty() ? "/etc/redis/redis.conf" : record.config_files.front());
  const std::string cli = record.client.empty() ? "redis-cli" : record.client;
  std::string s;
  s += "conf=" + conf + "\n";
  // `cv` prints the last value of a directive, so later lines override earlier ones. Its argument
  // must be lower case, since only the file's side is folded. Clearing $1 makes awk rejoin the
  // fields with single blanks.
  s += "cv() { awk -v k=\"$1\" 'tolower($1)==k { $1=\"\"; sub(/^[ \\t]+/, \"\"); v=$0 } END { print v }' \"$conf\" "
       "2>/dev/null; }\n";
  // Strips one pair of surrounding quotes, double or single, so that "secret" written with quotes
  // in the file is sent without them.
  s += "pw=$(cv requirepass); case \"$pw\" in \\\"*\\\") pw=${pw#\\\"}; pw=${pw%\\\"};; \\'*\\') pw=${pw#\\'}; "
       "pw=${pw%\\'};; esac\n";
  s += "port=$(cv port); [ -n \"$port\" ] || port=6379\n";
  s += "host=127.0.0.1; b=$(cv bind)\n";
  s += "case \" $b \" in \"  \"|*\" 127.0.0.1 \"*|*\" * \"*|*\" 0.0.0.0 \"*) ;; *) set -- $b; host=${1#-};; esac\n";
  // The password travels in REDISCLI_AUTH, not as an argument, so it does not show in the process
  // list. The client name is filled in twice, once per branch.
  s += fill("rc() { if [ -n \"$pw\" ]; then REDISCLI_AUTH=\"$pw\" {} -h \"$host\" -p \"$port\" --no-auth-warning \"$@\"; "
            "else {} -h \"$host\" -p \"$port\" \"$@\"; fi; }\n",
            cli, cli);
  return s;
}

// `config get` prints the name and then the value, so `tail -n 1` keeps the value. The cfg_ prefix
// gives lines such as "cfg_dir:/var/lib/redis", which the parser splits like the INFO lines.
std::string redis_info_script(const DbEngineRecord& record) {
  return redis_cli_prelude(record) +
         "rc info 2>&1; echo '# QuarnConfig'; for k in dir dbfilename maxmemory maxmemory-policy; do printf 'cfg_%s:' "
         "\"$k\"; rc config get \"$k\" 2>/dev/null | tail -n 1; done";
}

std::optional<RedisInfo> parse_redis_info(std::string_view text) {
  // Without a version line the text is an error message or a refused login, not a status, so the
  // result is none instead of a struct of zeros.
  if (text.find("redis_version:") == std::string_view::npos && text.find("valkey_version:") == std::string_view::npos)
    return std::nullopt;
  RedisInfo info;
  for (std::string_view line : lines_of(text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    auto colon = line.find(':');
    // Section headings and blank lines have no colon and are skipped. Splitting at the first colon
    // keeps later colons in the value.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim_space(line.substr(colon + 1));
    if (key == "redis_version") info.version = value;
    else if (key == "redis_mode") info.mode = value;
    else if (key == "role") info.role = value;
    else if (key == "uptime_in_seconds") info.uptime_seconds = u64_or_zero(value);
    else if (key == "connected_clients") info.connected_clients = u64_or_zero(value);
    else if (key == "used_memory") info.used_memory = float_or_zero(value);
    else if (key == "used_memory_peak") info.peak_memory = float_or_zero(value);
    else if (key == "maxmemory") info.max_memory = float_or_zero(value);
    else if (key == "maxmemory_policy") info.policy = value;
    else if (key == "instantaneous_ops_per_sec") info.ops_per_sec = u64_or_zero(value);
    else if (key == "total_commands_processed") info.total_commands = u64_or_zero(value);
    else if (key == "rdb_last_save_time") info.last_save = positive_time(value);
    else if (key == "rdb_last_bgsave_status") info.last_save_ok = value == "ok";
    else if (key == "rdb_bgsave_in_progress") info.save_in_progress = value == "1";
    else if (key == "aof_enabled") info.aof_enabled = value == "1";
    else if (key == "cfg_dir") info.dir = value;
    else if (key == "cfg_dbfilename") info.db_filename = value;
    else if (key.starts_with("db")) {
      // Only "db" followed by a number is a keyspace line. "db0:keys=12,expires=3" becomes
      // database 0 with 12 keys, 3 of them expiring; other parts of the value are ignored.
      auto number = unsigned_value<std::uint32_t>(key.substr(2));
      if (!number) continue;
      RedisKeyspace entry{*number, 0, 0};
      std::size_t start = 0;
      // The last part sets start to size + 1, which ends the loop; an empty value still makes one
      // harmless pass.
      while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view part = value.substr(start, end - start);
        auto eq = part.find('=');
        if (eq != std::string_view::npos) {
          if (part.substr(0, eq) == "keys") entry.keys = u64_or_zero(part.substr(eq + 1));
          else if (part.substr(0, eq) == "expires") entry.expires = u64_or_zero(part.substr(eq + 1));
        }
        start = end + 1;
      }
      info.keyspace.push_back(entry);
    }
  }
  // Summed after the loop, once all databases are known: 12 keys in db0 and 5 in db1 give 17.
  for (const auto& entry : info.keyspace) info.total_keys += entry.keys;
  return info;
}

json::Document redis_info_to_json(const RedisInfo& info) {
  json::Document out = json::Document::object();
  out["version"] = info.version;
  out["mode"] = info.mode;
  out["role"] = info.role;
  out["uptimeSeconds"] = info.uptime_seconds;
  out["connectedClients"] = info.connected_clients;
  out["usedMemory"] = info.used_memory;
  out["peakMemory"] = info.peak_memory;
  out["maxMemory"] = info.max_memory;
  out["policy"] = info.policy;
  out["opsPerSec"] = info.ops_per_sec;
  out["totalCommands"] = info.total_commands;
  out["lastSave"] = info.last_save ? json::Document(*info.last_save) : json::Document(nullptr);
  out["lastSaveOk"] = info.last_save_ok;
  out["saveInProgress"] = info.save_in_progress;
  out["aofEnabled"] = info.aof_enabled;
  json::Document keyspace = json::Document::array();
  for (const auto& entry : info.keyspace) {
    json::Document item = json::Document::object();
    item["db"] = entry.db;
    item["keys"] = entry.keys;
    item["expires"] = entry.expires;
    keyspace.push_back(std::move(item));
  }
  out["keyspace"] = std::move(keyspace);
  out["dir"] = info.dir;
  out["dbFilename"] = info.db_filename;
  out["totalKeys"] = info.total_keys;
  return out;
}

// Each argument is quoted on its own, so blanks or shell signs inside one stay part of it. Error
// output joins standard output, which puts client errors in the text that is returned.
std::string redis_admin_command_text(const DbEngineRecord& record, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += shell_single_quote(arg);
  }
  return fill("{}rc {} 2>&1", redis_cli_prelude(record), joined);
}

// Both tests are needed, since redis-cli can exit with 0 although the server replied with an
// error. Case and outer blanks are ignored: "OK\n" matches "ok".
bool redis_reply_matches(std::string_view output, int exit_code, std::string_view expected) {
  return exit_code == 0 && lower(trim_space(output)).starts_with(lower(expected));
}

// Accepts {"kind":"set","value":"..."} or the array form ["set","..."]. A value beside keep or
// clear is ignored, and other object fields are skipped. The password's content is not judged
// here; redis_password_problem does that.
std::expected<RedisPasswordChange, std::string> decode_redis_password_change(const json::Document& value) {
  constexpr std::array<std::string_view, 3> kinds{"keep", "clear", "set"};
  const json::Document* kind = nullptr;
  const json::Document* content = nullptr;
  if (value.is_array()) {
    if (value.size() == 0 || value.size() > 2) return std::unexpected(json::invalid_type(value, "adjacently tagged enum RedisPasswordChange"));
    kind = &value[0];
    if (value.size() == 2) content = &value[1];
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "kind") kind = &it.value();
      else if (it.key() == "value") content = &it.value();
    }
    if (!kind) return std::unexpected(json::missing_field("kind"));
  } else {
    return std::unexpected(json::invalid_type(value, "adjacently tagged enum RedisPasswordChange"));
  }
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));
  const std::string name = kind->get<std::string>();
  RedisPasswordChange change;
  if (name == "keep") change.mode = RedisPasswordMode::keep;
  else if (name == "clear") change.mode = RedisPasswordMode::clear;
  else if (name == "set") {
    change.mode = RedisPasswordMode::set;
    if (!content) return std::unexpected(json::missing_field("value"));
    if (!content->is_string()) return std::unexpected(json::invalid_type(*content, "a string"));
    change.value = content->get<std::string>();
  } else {
    return std::unexpected(json::unknown_variant(name, kinds));
  }
  return change;
}

std::optional<std::string> redis_password_problem(std::string_view password) {
  if (password.empty()) return "Enter a password.";
  // Length in characters: continuation bytes do not count.
  std::size_t chars = 0;
  for (char c : password)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars < 8) return "Use at least 8 characters; Redis passwords can be guessed very quickly.";
  for (char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    // The settings script writes the password unquoted into a config line, where blanks and quotes
    // would change its meaning. Non-ASCII letters pass the length count above but are refused
    // here.
    if (byte < '!' || byte > '~' || c == '"' || c == '#' || c == '\'' || c == '\\')
      return "Use printable ASCII without spaces, quotes, backslashes or #.";
  }
  return std::nullopt;
}

// Digits with an optional unit in either case: "256MB" passes, while "1.5gb", "10 mb" and an empty
// text do not. The size of the number is not checked.
bool check_redis_size(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  const std::string unit = lower(text.substr(digits));
  return unit.empty() || unit == "k" || unit == "m" || unit == "g" || unit == "kb" || unit == "mb" || unit == "gb";
}

bool is_redis_policy(std::string_view text) {
  for (auto policy : policies)
    if (policy == text) return true;
  return false;
}

// Standard input must be the four lines of redis_settings_input. The order is backup, edited copy,
// overwrite, restart, so a failure before the overwrite leaves the config as it was.
std::string redis_settings_script(std::string_view config_file, std::string_view unit, std::string_view init) {
  const std::string restart = fill(init == "openrc" ? "PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service {} restart" : "systemctl restart {}",
                                   shell_single_quote(unit));
  std::string s;
  s += "conf=" + shell_single_quote(config_file) + "\n";
  s += "IFS= read -r mode; IFS= read -r npw; IFS= read -r mm; IFS= read -r pol\n";
  s += "[ -f \"$conf\" ] || { printf '%s\\n' \"Config file not found: $conf\"; exit 1; }\n";
  s += "bak=\"$conf.quarn-bak-$(date +%Y%m%d-%H%M%S)-$$\"\n";
  s += "cp -p -- \"$conf\" \"$bak\" || { printf '%s\\n' \"Could not back up $conf\"; exit 1; }\n";
  s += "umask 077; tmp=$(mktemp \"$conf.XXXXXX\") || exit 1\n";
  s += "keys=\"\"\n";
  // `keys` lists the directives to drop. With mode clear, 256mb and no policy, the requirepass and
  // maxmemory lines go and only "maxmemory 256mb" is appended. An empty size or policy leaves its
  // directive alone.
  s += "[ \"$mode\" = keep ] || keys=\"$keys requirepass\"\n";
  s += "[ -z \"$mm\" ] || keys=\"$keys maxmemory\"\n";
  s += "[ -z \"$pol\" ] || keys=\"$keys maxmemory-policy\"\n";
  s += "awk -v keys=\"$keys\" 'BEGIN { n = split(keys, a, \" \"); for (i = 1; i <= n; i++) drop[a[i]] = 1 } { if "
       "(tolower($1) in drop) next; print }' \"$conf\" > \"$tmp\" || { rm -f \"$tmp\"; exit 1; }\n";
  // A directive that could not be appended (a full disk) must not leave the file without it: the
  // old requirepass lines are already dropped from the copy.
  const std::string unwritten = " || { rm -f \"$tmp\"; printf '%s\\n' \"Could not write $conf\"; exit 1; }\n";
  // An `if` whose test is false returns 0, so the failure branch runs only when the append itself
  // fails.
  s += "if [ \"$mode\" = set ]; then printf 'requirepass %s\\n' \"$npw\" >> \"$tmp\"; fi" + unwritten;
  s += "if [ -n \"$mm\" ]; then printf 'maxmemory %s\\n' \"$mm\" >> \"$tmp\"; fi" + unwritten;
  s += "if [ -n \"$pol\" ]; then printf 'maxmemory-policy %s\\n' \"$pol\" >> \"$tmp\"; fi" + unwritten;
  // Writing through `cat` instead of moving the copy keeps the config's owner and mode. The status
  // is saved before `rm` can replace it.
  s += "cat \"$tmp\" > \"$conf\"; rc=$?; rm -f \"$tmp\"\n";
  s += "if [ $rc -ne 0 ]; then cp -p -- \"$bak\" \"$conf\"; printf '%s\\n' \"Could not write $conf\"; exit 1; fi\n";
  // Printed before the restart, so the backup path is known even when the service does not come
  // back. Exit code 0 therefore speaks for the written file; restart messages follow as text.
  s += "printf '%s\\n' \"QUARN_BAK=$bak\"\n";
  s += restart + " 2>&1\n";
  s += "exit 0";
  return s;
}

// A valid marker path, not the exit code, decides success. The script prints its own messages to
// standard output, so that text is the reason unless it is blank.
std::expected<std::string, std::string> redis_settings_backup(const ssh::ExecOutput& run) {
  std::string backup = read_marker_value(run.stdout_text, "QUARN_BAK");
  if (is_config_backup_path(backup)) return backup;
  const std::string why = trim_space(run.stdout_text).empty() ? ssh::exec_output_error_text(run)
                                                              : output_without_markers(run.stdout_text);
  return std::unexpected("The config was not changed: " + why);
}

std::string redis_settings_input(const RedisPasswordChange& change, std::string_view max_memory, std::string_view policy) {
  const std::string_view mode = change.mode == RedisPasswordMode::keep    ? "keep"
                                : change.mode == RedisPasswordMode::clear ? "clear"
                                                                          : "set";
  // The password line is sent empty for keep and clear, because a left-out line would shift the
  // size and policy. Setting "Abcdefg1" with 256mb and no policy gives "set", "Abcdefg1", "256mb"
  // and an empty line.
  const std::string password = change.mode == RedisPasswordMode::set ? change.value : std::string();
  return fill("{}\n{}\n{}\n{}\n", mode, password, max_memory, policy);
}

}  // namespace quarn::databases
