// Service control of a detected engine: the action with its state markers, the watch that sees a
// started engine stay up, and a new detection afterwards so that the cache shows the new state.
#include "app/commands/databases.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/service.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

namespace {

namespace db = databases;
using std::chrono::seconds;

struct ServiceTarget {
  store::Server server;
  db::DbEngineRecord record;
  std::string init;
};

// Kept alive by the caller: id.
runtime::Task<std::expected<ServiceTarget, std::string>> service_target(AppServices& services,
                                                                         const std::string& id,
                                                                         db::DbServerEngine engine) {
  auto server = app_state_server_by_id(*services.app_state, id);
  if (!server) co_return std::unexpected(server.error());
  auto require = db::require_db_sudo(db_access(services), id);
  if (auto allowed = co_await std::move(require); !allowed) co_return std::unexpected(allowed.error());
  auto detect = db::detection_for_server(db_access(services), id);
  auto detection = co_await std::move(detect);
  if (!detection) co_return std::unexpected(detection.error());
  co_return ServiceTarget{std::move(*server), db::engine_record_in(*detection, engine),
                          detection->host.init_system};
}

// Up to eight readings 0.9 s apart; two active readings in a row pass, failed or inactive fails.
// Kept alive by the caller: server, unit, init.
runtime::Task<std::expected<void, std::string>> verify_engine_running(AppServices& services,
                                                                      const store::Server& server,
                                                                      const std::string& unit,
                                                                      const std::string& init) {
  using namespace std::chrono_literals;
  int active_in_row = 0;
  std::string last;
  for (int check = 0; check < 8; ++check) {
    auto waiting = runtime::sleep_for(900ms);
    co_await std::move(waiting);
    auto reading = db::run_db_root(db_access(services), server, db::engine_state_check_script(unit, init), std::nullopt, seconds(30));
    const ssh::ExecOutput output = co_await std::move(reading);
    last = output.stdout_text;
    switch (db::read_watch(output.stdout_text)) {
      case db::WatchReading::active:
        if (++active_in_row == 2) co_return std::expected<void, std::string>{};
        break;
      case db::WatchReading::stopped:
        co_return std::unexpected(db::tail_chars(db::output_without_markers(last), 900));
      case db::WatchReading::undecided: active_in_row = 0; break;
    }
  }
  co_return std::unexpected(db::tail_chars(db::output_without_markers(last), 900));
}

// Kept alive by the caller: id.
runtime::Task<void> refresh_detection(AppServices& services, const std::string& id) {
  auto detect = db::detect_db_engines(db_access(services), id);
  (void)co_await std::move(detect);
}

}  // namespace

runtime::Task<ipc::CommandReply> db_service(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  auto action = call.args().record<db::EngineServiceAction>(
      "action", [](const json::Document& v) { return db::decode_service_action(v); });
  if (!action) co_return std::unexpected(action.error());
  AppServices& services = call.app.services;
  auto find = service_target(services, *id, *engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  if (target->record.unit.empty())
    co_return std::unexpected(text::fill("No service unit was found for {}.", db::engine_label(*engine)));
  auto run = db::run_db_root(db_access(services), target->server,
                         db::engine_service_script(*action, target->record.unit, target->record.boot_unit,
                                                   target->init),
                         std::nullopt, seconds(120));
  const ssh::ExecOutput output = co_await std::move(run);
  bool reached = db::service_action_reached(*action, output.stdout_text, output.exit_code);
  std::string verification_failure;
  if (reached && (*action == db::EngineServiceAction::start || *action == db::EngineServiceAction::restart)) {
    auto watch = verify_engine_running(services, target->server, target->record.unit, target->init);
    auto verified = co_await std::move(watch);
    if (!verified) {
      reached = false;
      verification_failure = verified.error();
    }
  }
  auto refresh = refresh_detection(services, *id);
  co_await std::move(refresh);
  if (reached)
    co_return ipc::Json(text::fill("{} {}.", db::engine_label(*engine), db::service_action_past(*action)));
  std::string why = verification_failure;
  if (why.empty()) why = db::output_without_markers(output.stdout_text);
  if (why.empty()) why = "The service did not reach the expected state.";
  co_return std::unexpected(
      ipc::Json(text::fill("{} failed: {}", db::service_action_label(*action), db::tail_chars(why, 600))));
}

runtime::Task<ipc::CommandReply> db_restart_verify(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto engine = engine_arg(call);
  if (!engine) co_return std::unexpected(engine.error());
  AppServices& services = call.app.services;
  auto find = service_target(services, *id, *engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto run = db::run_db_root(db_access(services), target->server, db::engine_restart_command(target->record.unit, target->init),
                         std::nullopt, seconds(120));
  const ssh::ExecOutput output = co_await std::move(run);
  auto watch = verify_engine_running(services, target->server, target->record.unit, target->init);
  auto verified = co_await std::move(watch);
  auto refresh = refresh_detection(services, *id);
  co_await std::move(refresh);
  if (verified) co_return ipc::Json(nullptr);
  std::string why = verified.error();
  if (why.empty()) why = std::string(text::trim_unicode(output.stdout_text));
  if (why.empty()) why = ssh::exec_output_error_text(output);
  co_return std::unexpected(ipc::Json(db::tail_chars(why, 900)));
}

}  // namespace quarn::app
