#include "core/modules/firewall/change.hpp"

#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"

namespace quarn::firewall {

namespace {

// Holds the application's one firewall change lock until it goes out of scope.
class ChangeLockHold {
 public:
  // Does not lock: the caller must already have won try_lock. Copies are forbidden, since each
  // would unlock once more.
  explicit ChangeLockHold(FirewallChangeLock& lock) : lock_(lock) {}
  ChangeLockHold(const ChangeLockHold&) = delete;
  ChangeLockHold& operator=(const ChangeLockHold&) = delete;
  ~ChangeLockHold() { lock_.unlock(); }

 private:
  FirewallChangeLock& lock_;
};

}  // namespace

runtime::Task<std::expected<ApplyOutcome, std::string>> change_firewall(ApplyContext& context,
                                                                        FirewallState& state,
                                                                        store::Server server, Op op) {
  if (!state.change_lock.try_lock())
    co_return std::unexpected(std::string("Another firewall change is still running."));
  ChangeLockHold hold(state.change_lock);
  auto server_hold =
      state.hold_server(server.id, changes::kFirewallChange, std::chrono::seconds(firewall_hold_seconds));
  if (!server_hold) co_return std::unexpected(server_hold.error());

  auto probe = firewall_preflight(context.sessions, server, state.firewall_cache, context.probe_details);
  auto reading = co_await std::move(probe);
  if (!reading) co_return std::unexpected(reading.error());

  const auto plan = plan_change(op, reading->status, reading->session);
  if (const auto* refusal = std::get_if<Refusal>(&plan)) {
    using K = Refusal::Kind;
    if (refusal->kind == K::problem) co_return std::unexpected(refusal->message);
    co_return refusal->kind == K::nothing ? ApplyOutcome::nothing(refusal->message)
                                          : ApplyOutcome::lockout(refusal->title, refusal->message, refusal->offer);
  }

  ApplyOutcome outcome;
  bool refresh = true;
  if (const auto* run = std::get_if<RunPlan>(&plan)) {
    auto applying = apply_change(context, server, *run);
    outcome = co_await std::move(applying);
  } else {
    auto deleting = delete_by_number(context, server, std::get<NumberedDelete>(plan));
    outcome = co_await std::move(deleting);
    // A list that no longer matched is left for the user to review; it is not read again here.
    refresh = !(outcome.kind == ApplyOutcome::Kind::failed && outcome.title == "Delete rule");
  }
  if (outcome.kind == ApplyOutcome::Kind::reverting)
    state.pending_rollbacks.armed(server.id, outcome.deadline);
  if (refresh) {
    auto again = firewall_preflight(context.sessions, server, state.firewall_cache);
    co_await std::move(again);
  }
  co_return outcome;
}

}  // namespace quarn::firewall
