/*
 * Runs service actions on an engine's unit over root commands and turns the outcome into a
 * sentence. Both flows look the target up first, run a script built by service.hpp, and renew the
 * detection before they answer; a failed lookup returns without that renewal. A start or restart
 * counts as done only once verify_engine_running has seen the unit stay active. The helpers that
 * take references rely on the calling coroutine's frame, which holds id and the target until the
 * awaited task ends.
 */
#include "core/modules/databases/service_flows.hpp"

#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::databases {

namespace {

using std::chrono::seconds;

struct ServiceTarget {
  store::Server server;
  DbEngineRecord record;
  std::string init;
};

// Kept alive by the caller: id.
runtime::Task<std::expected<ServiceTarget, std::string>> service_target(DbAccess access,
                                                                         const std::string& id,
                                                                         DbServerEngine engine) {
  auto find = root_target(access, id);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  // The server is moved out while detection is still read; they are separate members, so detection
  // stays whole.
  co_return ServiceTarget{std::move(target->server), engine_record_in(target->detection, engine),
                          target->detection.host.init_system};
}

// Up to eight readings 0.9 s apart; two active readings in a row pass, failed or inactive fails.
// Kept alive by the caller: server, unit, init.
runtime::Task<std::expected<void, std::string>> verify_engine_running(DbAccess access,
                                                                      const store::Server& server,
                                                                      const std::string& unit,
                                                                      const std::string& init) {
  using namespace std::chrono_literals;
  // Only an unbroken pair passes: active, undecided, active, active succeeds at the fourth
  // reading, after 3.6 s of waiting plus the time the readings take.
  int active_in_row = 0;
  std::string last;
  for (int check = 0; check < 8; ++check) {
    auto waiting = runtime::sleep_for(900ms);
    co_await std::move(waiting);
    auto reading = run_db_root(access, server, engine_state_check_script(unit, init),
                               std::nullopt, seconds(30));
    const ssh::ExecOutput output = co_await std::move(reading);
    last = output.stdout_text;
    switch (read_watch(output.stdout_text)) {
      case WatchReading::active:
        if (++active_in_row == 2) co_return std::expected<void, std::string>{};
        break;
      case WatchReading::stopped:
        co_return std::unexpected(tail_chars(output_without_markers(last), 900));
      case WatchReading::undecided: active_in_row = 0; break;
    }
  }
  // Reached after eight readings without a pair, such as active and undecided by turns; the last
  // reading's text is the only explanation there is.
  co_return std::unexpected(tail_chars(output_without_markers(last), 900));
}

// Kept alive by the caller: id.
runtime::Task<void> refresh_detection(DbAccess access, const std::string& id) {
  auto detect = detect_db_engines(access, id);
  (void)co_await std::move(detect);
}

}  // namespace

runtime::Task<std::expected<std::string, std::string>> run_engine_service_action(
    DbAccess access, std::string id, DbServerEngine engine, EngineServiceAction action) {
  auto find = service_target(access, id, engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  if (target->record.unit.empty())
    co_return std::unexpected(text::fill("No service unit was found for {}.", engine_label(engine)));
  constexpr seconds limit(120);
  auto run = run_db_root(access, target->server,
                         engine_service_script(action, target->record.unit,
                                               target->record.boot_unit, target->init),
                         std::nullopt, limit);
  const ssh::ExecOutput output = co_await std::move(run);
  bool reached = service_action_reached(action, output.stdout_text, output.exit_code);
  std::string verification_failure;
  // For these two the script's success is provisional, as a unit can start and then exit; the
  // watch may turn reached back to false.
  if (reached &&
      (action == EngineServiceAction::start || action == EngineServiceAction::restart)) {
    auto watch = verify_engine_running(access, target->server, target->record.unit, target->init);
    auto verified = co_await std::move(watch);
    if (!verified) {
      reached = false;
      verification_failure = verified.error();
    }
  }
  ServiceFailure failure;
  if (!reached) {
    // An exit code of -1 alone does not count as a timeout; the error text must say so too.
    failure.timed_out = output.exit_code == -1 && output.stderr_text.starts_with("Timed out after");
    failure.limit_seconds = static_cast<int>(limit.count());
    // The watch's words are newer than the action's output and win; if the watch had none, that
    // output is used.
    failure.script_words = verification_failure.empty() ? output_without_markers(output.stdout_text)
                                                        : verification_failure;
    // systemd's answer already carries the unit's journal; a run cut at its limit, and an init
    // script, say nothing of the engine's own reason.
    failure.log_file = target->record.log_file;
    if ((failure.timed_out || target->init != "systemd") && !failure.log_file.empty()) {
      auto reading = run_db_root(access, target->server, engine_log_tail_script(failure.log_file),
                                 std::nullopt, seconds(15));
      const ssh::ExecOutput log = co_await std::move(reading);
      // A failed log read is ignored, so it cannot hide the action's own failure.
      if (log.exit_code == 0) failure.log_tail = log.stdout_text;
    }
  }
  // Runs after success and failure alike, since a failed action may still have changed the unit's
  // state. Its own result is dropped and cannot alter the answer.
  auto refresh = refresh_detection(access, id);
  co_await std::move(refresh);
  if (reached) co_return text::fill("{} {}.", engine_label(engine), service_action_past(action));
  co_return std::unexpected(text::fill("{} failed: {}", service_action_label(action),
                                       service_failure_text(engine, action, failure)));
}

runtime::Task<std::expected<void, std::string>> restart_engine_verified(DbAccess access,
                                                                        std::string id,
                                                                        DbServerEngine engine) {
  auto find = service_target(access, id, engine);
  auto target = co_await std::move(find);
  if (!target) co_return std::unexpected(target.error());
  auto run = run_db_root(access, target->server,
                         engine_restart_command(target->record.unit, target->init), std::nullopt,
                         seconds(120));
  const ssh::ExecOutput output = co_await std::move(run);
  // The restart's exit code decides nothing: the watch is the judge, and the output serves only to
  // explain a failure.
  auto watch = verify_engine_running(access, target->server, target->record.unit, target->init);
  auto verified = co_await std::move(watch);
  auto refresh = refresh_detection(access, id);
  co_await std::move(refresh);
  if (verified) co_return std::expected<void, std::string>{};
  std::string why = verified.error();
  // The first text that is not empty is reported: the watch's, then the restart's standard output,
  // then its error text.
  if (why.empty()) why = std::string(text::trim_unicode(output.stdout_text));
  if (why.empty()) why = ssh::exec_output_error_text(output);
  co_return std::unexpected(tail_chars(why, 900));
}

}  // namespace quarn::databases
