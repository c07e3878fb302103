#pragma once
// Redis (and Valkey) on the server: the client prelude that reads host, port and password from the
// configuration file on the server, the INFO reader, and the settings script.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::databases {

struct RedisKeyspace {
  std::uint32_t db = 0;
  std::uint64_t keys = 0;
  std::uint64_t expires = 0;
};

struct RedisInfo {
  std::string version;
  std::string mode;
  std::string role;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t connected_clients = 0;
  double used_memory = 0;
  double peak_memory = 0;
  double max_memory = 0;
  std::string policy;
  std::uint64_t ops_per_sec = 0;
  std::uint64_t total_commands = 0;
  std::optional<std::int64_t> last_save;
  bool last_save_ok = true;
  bool save_in_progress = false;
  bool aof_enabled = false;
  std::vector<RedisKeyspace> keyspace;
  std::string dir;
  std::string db_filename;
  std::uint64_t total_keys = 0;
};

std::string redis_cli_prelude(const DbEngineRecord& record);
// The prelude, then INFO and the CONFIG GET lines of dir, dbfilename, maxmemory and its policy.
std::string redis_info_script(const DbEngineRecord& record);
std::optional<RedisInfo> parse_redis_info(std::string_view text);
json::Document redis_info_to_json(const RedisInfo& info);

// "{prelude}rc 'arg' 'arg' 2>&1".
std::string redis_admin_command_text(const DbEngineRecord& record, const std::vector<std::string>& args);
// Exit 0 and the trimmed output starting with the expected reply, in any letter case.
bool redis_reply_matches(std::string_view output, int exit_code, std::string_view expected);

enum class RedisPasswordMode { keep, clear, set };
struct RedisPasswordChange {
  RedisPasswordMode mode = RedisPasswordMode::keep;
  std::string value;
};
std::expected<RedisPasswordChange, std::string> decode_redis_password_change(const json::Document& value);

// Empty when the password is acceptable, else the sentence for the user.
std::optional<std::string> redis_password_problem(std::string_view password);
bool check_redis_size(std::string_view text);
bool is_redis_policy(std::string_view text);

// The settings script (standard input: mode, password, maxmemory, policy, one per line).
std::string redis_settings_script(std::string_view config_file, std::string_view unit, std::string_view init);
// What a run of the settings script left: the backup path once the file was rewritten (the script
// prints it only then, so a run cut off later, in the restart, still names it), else the sentence
// that nothing was changed.
std::expected<std::string, std::string> redis_settings_backup(const ssh::ExecOutput& run);
std::string redis_settings_input(const RedisPasswordChange& change, std::string_view max_memory, std::string_view policy);

}  // namespace quarn::databases
