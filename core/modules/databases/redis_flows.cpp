/*
 * Runs Redis administration through root commands on the server: reading figures, flushing,
 * background saves and settings changes. Each public flow first resolves a RedisTarget and builds
 * its commands from that record. Single commands go through redis_admin_command, which judges the
 * reply text, while figures come from read_info. A settings change keeps a fixed order: check the
 * values, rewrite the file and restart, wait for PONG, and without one read the service state
 * before the backup is put back.
 */
#include "core/modules/databases/redis_flows.hpp"

#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/service.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::databases {

namespace {

using std::chrono::seconds;
using namespace std::chrono_literals;

// Resolved once at the start of a flow, so its later steps use the same server, engine record and
// init system even when detection runs again at the end.
struct RedisTarget {
  store::Server server;
  DbEngineRecord record;
  std::string init;
};

// Kept alive by the caller: id.
runtime::Task<std::expected<RedisTarget, std::string>> redis_record_for_admin(
    DbAccess access, const std::string& id) {
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) {
    // The missing-rights error is recognised by its text, and only that one gains the sentence
    // about the config file; other errors pass through unchanged.
    if (target.error() == admin_message)
      co_return std::unexpected(
          std::string(admin_message) +
          " Redis's config file (which holds the port and password) is only readable by root.");
    co_return std::unexpected(target.error());
  }
  // Only the server member is moved out, so detection can still be read by the two initialisers
  // that follow.
  co_return RedisTarget{std::move(target->server), engine_record_in(target->detection, DbServerEngine::redis),
                        target->detection.host.init_system};
}

// Kept alive by the caller: target.
runtime::Task<std::expected<void, std::string>> redis_admin_command(DbAccess access,
                                                                    const RedisTarget& target,
                                                                    std::vector<std::string> args,
                                                                    std::string expected) {
  // The argument after the command is its standard input, which these commands do not use.
  auto run = run_db_root(access, target.server, redis_admin_command_text(target.record, args),
                         std::nullopt, seconds(120));
  const ssh::ExecOutput output = co_await std::move(run);
  // redis-cli can print an error reply and still exit 0, so the reply itself must match as well.
  if (redis_reply_matches(output.stdout_text, output.exit_code, expected))
    co_return std::expected<void, std::string>{};
  // The command sends its error stream to standard output, so the reason is normally found there.
  // save_redis searches this text, and a silent failure falls back to the general error
  // description.
  const std::string said(trim_space(output.stdout_text));
  co_return std::unexpected(said.empty() ? ssh::exec_output_error_text(output) : said);
}

// Kept alive by the caller: target.
runtime::Task<bool> redis_wait_for_pong(DbAccess access, const RedisTarget& target) {
  // Twelve pings with 700 ms after each failed one give Redis at least 8.4 s to come up, plus the
  // time the pings take.
  for (int attempt = 0; attempt < 12; ++attempt) {
    // The client prelude reads the password from the config file on the server, so the same target
    // works with the new password after a rewrite and with the old one after a restore.
    auto ping = redis_admin_command(access, target, {"ping"}, "PONG");
    if (auto pong = co_await std::move(ping); pong) co_return true;
    auto pause = runtime::sleep_for(700ms);
    co_await std::move(pause);
  }
  co_return false;
}

// Kept alive by the caller: target.
runtime::Task<std::pair<std::optional<RedisInfo>, ssh::ExecOutput>> read_info(
    DbAccess access, const RedisTarget& target) {
  auto run = run_db_root(access, target.server, redis_info_script(target.record), std::nullopt,
                         seconds(20));
  ssh::ExecOutput output = co_await std::move(run);
  // Parsing has to come before the output is moved into the pair. The raw output travels along so
  // that read_redis can quote it when there are no figures.
  auto info = parse_redis_info(output.stdout_text);
  co_return std::pair{std::move(info), std::move(output)};
}

}  // namespace

runtime::Task<std::expected<json::Document, std::string>> read_redis(DbAccess access,
                                                                     std::string id) {
  auto find = redis_record_for_admin(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto read = read_info(access, *target);
  auto [info, output] = co_await std::move(read);
  if (info) co_return redis_info_to_json(*info);
  // Without a line break find gives npos and substr takes the whole text. A run that exits 0 but
  // yields no figures has its first line shown as the error, such as a refusal printed by the
  // client.
  const auto first = output.stdout_text.substr(0, output.stdout_text.find('\n'));
  if (output.exit_code == 0 && !first.empty()) co_return std::unexpected(first);
  co_return std::unexpected(ssh::exec_output_error_text(output));
}

runtime::Task<std::expected<void, std::string>> flush_redis(DbAccess access, std::string id,
                                                            std::optional<std::uint32_t> db) {
  auto find = redis_record_for_admin(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  // The test is whether a number was given, not its value: 0 runs "-n 0 flushdb" and touches only
  // database 0, while no number runs flushall.
  std::vector<std::string> args =
      db ? std::vector<std::string>{"-n", std::to_string(*db), "flushdb"}
         : std::vector<std::string>{"flushall"};
  auto flush = redis_admin_command(access, *target, std::move(args), "OK");
  if (auto done = co_await std::move(flush); !done) co_return std::unexpected(done.error());
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<json::Document, std::string>> save_redis(DbAccess access,
                                                                     std::string id) {
  auto find = redis_record_for_admin(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto before_read = read_info(access, *target);
  auto before = co_await std::move(before_read);
  // Stays empty when the first reading fails or has no save time; the comparison after the save is
  // then skipped.
  const std::optional<std::int64_t> earlier = before.first ? before.first->last_save : std::nullopt;
  // BGSAVE answers as soon as the save has begun, so its completion has to be learned from the
  // INFO readings below.
  auto start = redis_admin_command(access, *target, {"bgsave"}, "Background saving started");
  if (auto started = co_await std::move(start); !started) {
    std::string lowered = started.error();
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A save that is already running is not an error here: the loop waits for that one instead.
    // The reply is lowered first so that its letter case does not matter.
    if (lowered.find("already in progress") == std::string::npos)
      co_return std::unexpected(started.error());
  }
  // 120 polls with 500 ms before each wait at least 60 s, plus the time of the readings
  // themselves.
  for (int poll = 0; poll < 120; ++poll) {
    auto pause = runtime::sleep_for(500ms);
    co_await std::move(pause);
    auto reading = read_info(access, *target);
    auto now = co_await std::move(reading);
    // A reading that could not be parsed counts as not finished, so one failed read does not end
    // the wait.
    if (!now.first || now.first->save_in_progress) continue;
    // Looked at only once no save is running, because until then the status still describes the
    // previous save.
    if (!now.first->last_save_ok)
      co_return std::unexpected(std::string("The background save failed. Check the Redis log."));
    if (earlier && now.first->last_save && *now.first->last_save < *earlier)
      co_return std::unexpected(std::string("The save did not complete."));
    co_return redis_info_to_json(*now.first);
  }
  co_return std::unexpected(
      std::string("The background save is still running. Try again in a moment."));
}

runtime::Task<std::expected<void, std::string>> apply_redis_settings(
    DbAccess access, std::string id, RedisPasswordChange change,
    std::optional<std::string> max_memory, std::optional<std::string> policy) {
  // The values are checked before the server is contacted, so a refused one changes nothing there.
  // Only the set mode carries a password to check.
  if (change.mode == RedisPasswordMode::set)
    if (auto problem = redis_password_problem(change.value)) co_return std::unexpected(*problem);
  std::string memory;
  if (max_memory) {
    // " 256MB " becomes "256mb" before the check. Without a limit the text stays empty and the
    // script gets an empty line, which differs from an explicit 0.
    memory = std::string(trim_space(*max_memory));
    for (char& c : memory) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!check_redis_size(memory))
      co_return std::unexpected(std::string("Enter a size such as 256mb, 1gb, or 0 for no limit."));
  }
  if (policy && !is_redis_policy(*policy))
    co_return std::unexpected(std::string("Choose an eviction policy from the list."));
  auto find = redis_record_for_admin(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  // front() on an empty list would be undefined behaviour, so this check must stay ahead of it.
  if (target->record.config_files.empty())
    co_return std::unexpected(std::string("Redis's config file was not found."));
  const std::string conf = target->record.config_files.front();
  // The password and the other values go in through standard input and are not part of the script
  // text.
  auto apply = run_db_root(access, target->server,
                           redis_settings_script(conf, target->record.unit, target->init),
                           redis_settings_input(change, memory, policy.value_or("")),
                           seconds(60));
  const ssh::ExecOutput applied = co_await std::move(apply);
  // A run cut off in the restart (its time limit) has rewritten the file all the same: it is then
  // judged by Redis's answer and rolled back like any other.
  auto written = redis_settings_backup(applied);
  if (!written) co_return std::unexpected(written.error());
  const std::string backup = *written;
  auto wait = redis_wait_for_pong(access, *target);
  if (co_await std::move(wait)) {
    // The result is ignored, so a failing detection does not turn settings that already work into
    // an error.
    auto detect = detect_db_engines(access, id);
    (void)co_await std::move(detect);
    co_return std::expected<void, std::string>{};
  }
  // Read before the restore, since the restart there would replace the failed state that the
  // message has to explain.
  auto check = run_db_root(access, target->server,
                           engine_state_check_script(target->record.unit, target->init),
                           std::nullopt, seconds(30));
  const ssh::ExecOutput state = co_await std::move(check);
  // With && the restart runs only if the file was put back, and a failure of either step shows in
  // the exit code.
  auto restore = run_db_root(access, target->server,
                             restore_file_command(backup, conf) + " && " +
                                 engine_restart_command(target->record.unit, target->init),
                             std::nullopt, seconds(90));
  const ssh::ExecOutput restored = co_await std::move(restore);
  auto again = redis_wait_for_pong(access, *target);
  const bool back = co_await std::move(again);
  auto detect = detect_db_engines(access, id);
  (void)co_await std::move(detect);
  // The end of the text is kept because the journal prints its newest lines last.
  const std::string details = tail_chars(output_without_markers(state.stdout_text), 400);
  // Both signs are needed: the restart command can exit 0 while Redis still does not answer a
  // ping.
  if (restored.exit_code != 0 || !back)
    co_return std::unexpected(text::fill(
        "Redis did not come back with the new settings, and restoring the previous config ({}) "
        "did not bring it back either. {}\n{}",
        backup, ssh::exec_output_error_text(restored), details));
  co_return std::unexpected(
      "Redis did not come back with the new settings, so the previous config was restored and "
      "Redis is running again.\n" +
      details);
}

}  // namespace quarn::databases
