// Redis on the server: its figures, a background save waited for, flushing, and the password and
// memory settings applied with a verified restart that puts the previous file back on failure.
#include "app/commands/databases.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/config_files.hpp"
#include "core/modules/databases/redis.hpp"
#include "core/modules/databases/service.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using std::chrono::seconds;
using namespace std::chrono_literals;

struct RedisTarget {
  store::Server server;
  db::DbEngineRecord record;
  std::string init;
};

// Kept alive by the caller: id.
runtime::Task<std::expected<RedisTarget, std::string>> redis_record_for_admin(AppServices& services,
                                                                               const std::string& id) {
  auto server = app_state_server_by_id(*services.app_state, id);
  if (!server) co_return std::unexpected(server.error());
  auto require = db::require_db_sudo(db_access(services), id);
  if (auto allowed = co_await std::move(require); !allowed) {
    if (allowed.error() == db::admin_message)
      co_return std::unexpected(std::string(db::admin_message) +
                                " Redis's config file (which holds the port and password) is only readable by root.");
    co_return std::unexpected(allowed.error());
  }
  auto detect = db::detection_for_server(db_access(services), id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return RedisTarget{std::move(*server), db::engine_record_in(*detection, db::DbServerEngine::redis),
                        detection->host.init_system};
}

// Kept alive by the caller: target.
runtime::Task<std::expected<void, std::string>> redis_admin_command(AppServices& services, const RedisTarget& target,
                                                                    std::vector<std::string> args,
                                                                    std::string expected) {
  auto run = db::run_db_root(db_access(services), target.server, db::redis_admin_command_text(target.record, args),
                         std::nullopt, seconds(120));
  const ssh::ExecOutput output = co_await std::move(run);
  if (db::redis_reply_matches(output.stdout_text, output.exit_code, expected))
    co_return std::expected<void, std::string>{};
  const std::string said(db::trim_space(output.stdout_text));
  co_return std::unexpected(said.empty() ? ssh::exec_output_error_text(output) : said);
}

// Kept alive by the caller: target.
runtime::Task<bool> redis_wait_for_pong(AppServices& services, const RedisTarget& target) {
  for (int attempt = 0; attempt < 12; ++attempt) {
    auto ping = redis_admin_command(services, target, {"ping"}, "PONG");
    if (auto pong = co_await std::move(ping); pong) co_return true;
    auto pause = runtime::sleep_for(700ms);
    co_await std::move(pause);
  }
  co_return false;
}

// Kept alive by the caller: target.
runtime::Task<std::pair<std::optional<db::RedisInfo>, ssh::ExecOutput>> read_info(AppServices& services,
                                                                                 const RedisTarget& target) {
  auto run = db::run_db_root(db_access(services), target.server, db::redis_info_script(target.record), std::nullopt, seconds(20));
  ssh::ExecOutput output = co_await std::move(run);
  auto info = db::parse_redis_info(output.stdout_text);
  co_return std::pair{std::move(info), std::move(output)};
}

}  // namespace

runtime::Task<ipc::CommandReply> db_redis(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppServices& services = call.app.services;
  auto find = redis_record_for_admin(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto read = read_info(services, *target);
  auto [info, output] = co_await std::move(read);
  if (info) co_return db::redis_info_to_json(*info);
  const auto first = output.stdout_text.substr(0, output.stdout_text.find('\n'));
  if (output.exit_code == 0 && !first.empty()) co_return std::unexpected(ipc::Json(first));
  co_return std::unexpected(ipc::Json(ssh::exec_output_error_text(output)));
}

runtime::Task<ipc::CommandReply> db_redis_flush(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  std::optional<std::uint32_t> db_number;
  auto which = call.args().record<std::optional<std::uint32_t>>(
      "db", [](const json::Document& v) -> std::expected<std::optional<std::uint32_t>, std::string> {
        if (v.is_null()) return std::nullopt;
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
          return std::unexpected("expected a database number");
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
      });
  if (which) db_number = *which;
  else if (which.error().find("missing required key") == std::string::npos) co_return std::unexpected(which.error());
  AppServices& services = call.app.services;
  auto find = redis_record_for_admin(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  std::vector<std::string> args =
      db_number ? std::vector<std::string>{"-n", std::to_string(*db_number), "flushdb"} : std::vector<std::string>{"flushall"};
  auto flush = redis_admin_command(services, *target, std::move(args), "OK");
  if (auto done = co_await std::move(flush); !done) co_return std::unexpected(ipc::Json(done.error()));
  co_return ipc::Json(nullptr);
}

runtime::Task<ipc::CommandReply> db_redis_save(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  AppServices& services = call.app.services;
  auto find = redis_record_for_admin(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto before_read = read_info(services, *target);
  auto before = co_await std::move(before_read);
  const std::optional<std::int64_t> earlier = before.first ? before.first->last_save : std::nullopt;
  auto start = redis_admin_command(services, *target, {"bgsave"}, "Background saving started");
  if (auto started = co_await std::move(start); !started) {
    std::string lowered = started.error();
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.find("already in progress") == std::string::npos) co_return std::unexpected(ipc::Json(started.error()));
  }
  for (int poll = 0; poll < 120; ++poll) {
    auto pause = runtime::sleep_for(500ms);
    co_await std::move(pause);
    auto reading = read_info(services, *target);
    auto now = co_await std::move(reading);
    if (!now.first || now.first->save_in_progress) continue;
    if (!now.first->last_save_ok) co_return std::unexpected(ipc::Json("The background save failed. Check the Redis log."));
    if (earlier && now.first->last_save && *now.first->last_save < *earlier)
      co_return std::unexpected(ipc::Json("The save did not complete."));
    co_return db::redis_info_to_json(*now.first);
  }
  co_return std::unexpected(ipc::Json("The background save is still running. Try again in a moment."));
}

runtime::Task<ipc::CommandReply> db_redis_apply(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto change = call.args().record<db::RedisPasswordChange>(
      "password", [](const json::Document& v) { return db::decode_redis_password_change(v); });
  if (!change) co_return std::unexpected(change.error());
  auto max_memory = call.args().optional_text("maxMemory");
  if (!max_memory) co_return std::unexpected(max_memory.error());
  auto policy = call.args().optional_text("policy");
  if (!policy) co_return std::unexpected(policy.error());
  if (change->mode == db::RedisPasswordMode::set)
    if (auto problem = db::redis_password_problem(change->value)) co_return std::unexpected(ipc::Json(*problem));
  std::string memory;
  if (*max_memory) {
    memory = std::string(db::trim_space(**max_memory));
    for (char& c : memory) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!db::check_redis_size(memory))
      co_return std::unexpected(ipc::Json("Enter a size such as 256mb, 1gb, or 0 for no limit."));
  }
  if (*policy && !db::is_redis_policy(**policy))
    co_return std::unexpected(ipc::Json("Choose an eviction policy from the list."));
  AppServices& services = call.app.services;
  auto find = redis_record_for_admin(services, *id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  if (target->record.config_files.empty()) co_return std::unexpected(ipc::Json("Redis's config file was not found."));
  const std::string conf = target->record.config_files.front();
  auto apply = db::run_db_root(
      db_access(services), target->server, db::redis_settings_script(conf, target->record.unit, target->init),
      db::redis_settings_input(*change, memory, policy->value_or("")), seconds(60));
  const ssh::ExecOutput applied = co_await std::move(apply);
  // A run cut off in the restart (its time limit) has rewritten the file all the same: it is then
  // judged by Redis's answer and rolled back like any other.
  auto written = db::redis_settings_backup(applied);
  if (!written) co_return std::unexpected(ipc::Json(written.error()));
  const std::string backup = *written;
  auto wait = redis_wait_for_pong(services, *target);
  if (co_await std::move(wait)) {
    auto detect = db::detect_db_engines(db_access(services), *id);
    (void)co_await std::move(detect);
    co_return ipc::Json(nullptr);
  }
  auto check = db::run_db_root(db_access(services), target->server,
                           db::engine_state_check_script(target->record.unit, target->init),
                           std::nullopt, seconds(30));
  const ssh::ExecOutput state = co_await std::move(check);
  auto restore = db::run_db_root(db_access(services), target->server,
                             db::restore_file_command(backup, conf) + " && " +
                                 db::engine_restart_command(target->record.unit, target->init),
                             std::nullopt, seconds(90));
  const ssh::ExecOutput restored = co_await std::move(restore);
  auto again = redis_wait_for_pong(services, *target);
  const bool back = co_await std::move(again);
  auto detect = db::detect_db_engines(db_access(services), *id);
  (void)co_await std::move(detect);
  const std::string details = db::tail_chars(db::output_without_markers(state.stdout_text), 400);
  if (restored.exit_code != 0 || !back)
    co_return std::unexpected(ipc::Json(text::fill(
        "Redis did not come back with the new settings, and restoring the previous config ({}) did not bring it back "
        "either. {}\n{}",
        backup, ssh::exec_output_error_text(restored), details)));
  co_return std::unexpected(ipc::Json(
      "Redis did not come back with the new settings, so the previous config was restored and Redis is running "
      "again.\n" +
      details));
}

}  // namespace quarn::app
