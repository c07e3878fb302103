// Changing a server's firewall: the one change command with its lock, pre-flight, planner and
// guarded apply, and the watch that confirms a server-side rollback.
#include "app/commands/firewall.hpp"
#include "app/commands/library_state.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/guarded_apply.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::app {

namespace {

std::chrono::seconds login_limit(ipc::Call& call) {
  return std::chrono::seconds(std::max<std::uint64_t>(session_pool(call).connect_timeout_secs, 3));
}

// Holds the application's one firewall change lock until it goes out of scope.
class ChangeLockHold {
 public:
  explicit ChangeLockHold(FirewallChangeLock& lock) : lock_(lock) {}
  ChangeLockHold(const ChangeLockHold&) = delete;
  ChangeLockHold& operator=(const ChangeLockHold&) = delete;
  ~ChangeLockHold() { lock_.unlock(); }

 private:
  FirewallChangeLock& lock_;
};

}  // namespace

runtime::Task<ipc::CommandReply> fw_apply(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto op = args.record<firewall::Op>(
      "op", [](const json::Document& v) { return firewall::op_from_json(v); });
  if (!op) co_return std::unexpected(op.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());

  Firewall& state = call.app.services.firewall;
  if (!state.change_lock.try_lock())
    co_return std::unexpected(ipc::Json("Another firewall change is still running."));
  ChangeLockHold hold(state.change_lock);
  const std::uint64_t now = firewall::epoch_millis_now();
  if (auto until = state.pending_rollbacks.until(*id, now))
    co_return std::unexpected(ipc::Json(
        firewall::rollback_pending_text(static_cast<std::int64_t>((*until - now + 999) / 1000))));

  auto probe = firewall::firewall_preflight(session_pool(call), *server, state.firewall_cache);
  auto reading = co_await std::move(probe);
  if (!reading) co_return std::unexpected(reading.error());

  const auto plan = firewall::plan_change(*op, reading->status, reading->session);
  if (const auto* refusal = std::get_if<firewall::Refusal>(&plan)) {
    using K = firewall::Refusal::Kind;
    if (refusal->kind == K::problem) co_return std::unexpected(ipc::Json(refusal->message));
    const auto outcome = refusal->kind == K::nothing
                             ? firewall::ApplyOutcome::nothing(refusal->message)
                             : firewall::ApplyOutcome::lockout(refusal->title, refusal->message);
    ipc::Json reply = firewall::outcome_to_json(outcome);
    co_return reply;
  }

  ipc::FrontEnd& front_end = call.app.front_end;
  const std::string server_id = *id;
  firewall::ApplyContext context{
      session_pool(call), credentials(call), login_limit(call),
      [&front_end, server_id](const std::string& text) {
        try {
          front_end.emit("fw-progress", ipc::Json{{"serverId", server_id}, {"text", text}});
        } catch (...) {
        }
      }};
  firewall::ApplyOutcome outcome;
  bool refresh = true;
  if (const auto* run = std::get_if<firewall::RunPlan>(&plan)) {
    auto applying = firewall::apply_change(context, *server, *run);
    outcome = co_await std::move(applying);
  } else {
    auto deleting =
        firewall::delete_by_number(context, *server, std::get<firewall::NumberedDelete>(plan));
    outcome = co_await std::move(deleting);
    // A list that no longer matched is left for the user to review; it is not read again here.
    refresh = !(outcome.kind == firewall::ApplyOutcome::Kind::failed &&
                outcome.title == "Delete rule");
  }
  if (outcome.kind == firewall::ApplyOutcome::Kind::reverting)
    state.pending_rollbacks.armed(server_id, outcome.deadline);
  if (refresh) {
    auto again = firewall::firewall_preflight(session_pool(call), *server, state.firewall_cache);
    co_await std::move(again);
  }
  ipc::Json reply = firewall::outcome_to_json(outcome);
  co_return reply;
}

runtime::Task<ipc::CommandReply> fw_rollback_watch(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto rollback_id = args.text("rollbackId");
  if (!rollback_id) co_return std::unexpected(rollback_id.error());
  auto deadline = args.record<std::uint64_t>(
      "deadline", [](const json::Document& v) -> std::expected<std::uint64_t, std::string> {
        if (!v.is_number_unsigned()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) + ", expected u64");
        return v.get<std::uint64_t>();
      });
  if (!deadline) co_return std::unexpected(deadline.error());
  if (!firewall::valid_rollback_id(*rollback_id))
    co_return std::unexpected(ipc::Json("Invalid rollback."));
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  firewall::ApplyContext context{session_pool(call), credentials(call), login_limit(call),
                                 [](const std::string&) {}};
  auto watch = firewall::rollback_watch(context, std::move(*server), std::move(*rollback_id),
                                        *deadline);
  const auto outcome = co_await std::move(watch);
  ipc::Json reply = firewall::outcome_to_json(outcome);
  co_return reply;
}

}  // namespace quarn::app
