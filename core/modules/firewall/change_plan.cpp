/*
 * Turns a requested change into a shell command with its flags, or into a refusal, and runs
 * nothing itself. plan_change works out the SSH port to protect, then dispatches on the type of
 * the operation: ufw's switches, logging and default policies are planned here, while rule edits
 * and most firewalld changes go to planners declared in the header. The planners here that can cut
 * SSH first judge access on the given status and return a lockout refusal in place of a command.
 * They keep no state, so a plan is only as current as the status passed in.
 */
#include "core/modules/firewall/change_plan.hpp"

#include "core/ssh/script_text.hpp"

#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/text_parts.hpp"

namespace quarn::firewall {

namespace {

Refusal problem(std::string message) { return {Refusal::Kind::problem, std::move(message), {}}; }
Refusal nothing(std::string message) { return {Refusal::Kind::nothing, std::move(message), {}}; }
Refusal lockout(std::string title, std::string reason) {
  return {Refusal::Kind::lockout, std::move(reason), std::move(title)};
}

// Only ufw commands come through here, so the firewalld flag is fixed to false. active_before
// stays true unless the caller says otherwise, as enabling does.
RunPlan ufw_plan(std::string title, std::string command, bool guarded, bool active_before = true) {
  return {std::move(title), std::move(command), guarded, false, active_before};
}

ChangePlan plan_enable(const FirewallStatus& status, const std::optional<SessionPath>& session,
                       std::uint16_t ssh_port) {
  // Judged on the stored rules and incoming policy, since those take force the moment ufw starts.
  // Even an allowed verdict still gives a guarded plan, and active_before is false because this
  // change is what turns the firewall on.
  const auto verdict = judge_ssh_access(status, session, status.rules, status.status.incoming);
  if (!verdict.allowed)
    return lockout("Enabling the firewall now would lock you out",
                   ssh::fill("{} New SSH logins on port {} would be dropped as soon as the "
                               "firewall starts.",
                               verdict.reason, ssh_port));
  return ufw_plan("Enable firewall", "ufw --force enable", true, false);
}

ChangePlan plan_reload(const FirewallStatus& status, const std::optional<SessionPath>& session) {
  const bool active = status.status.active;
  // An inactive ufw filters nothing that a reload could change, so the reload is then planned
  // without a verdict and without the guard.
  if (active) {
    const auto verdict = judge_ssh_access(status, session, status.rules, status.status.incoming);
    if (!verdict.allowed) return lockout("Reloading would lock you out", verdict.reason);
  }
  return ufw_plan("Reload firewall", "ufw reload", active);
}

ChangePlan plan_logging(const op::SetLogging& op) {
  // The level is pasted unquoted into the shell command, so only these exact words may pass; "Low"
  // or an empty level is refused.
  static constexpr std::string_view levels[] = {"off", "low", "medium", "high", "full"};
  bool known = false;
  for (auto level : levels) known = known || op.level == level;
  if (!known) return problem("Unknown logging level.");
  return ufw_plan("Set logging to " + op.level, "ufw logging " + op.level, false);
}

ChangePlan plan_defaults(const FirewallStatus& status, const std::optional<SessionPath>& session,
                         const op::SetDefaults& op) {
  // For incoming and outgoing, disabled is refused; for routed it means that the policy is left as
  // it is.
  if (op.incoming == UfwPolicy::disabled || op.outgoing == UfwPolicy::disabled)
    return problem("Incoming and outgoing traffic need allow, deny or reject.");
  // Only policies that differ from the current ones give a command. If incoming and outgoing
  // differ and routed is disabled, two commands are joined with "&&", so the second runs only when
  // the first succeeded.
  std::vector<std::string> commands;
  const auto& now = status.status;
  if (op.incoming != now.incoming)
    commands.push_back(ssh::fill("ufw default {} incoming", policy_name(op.incoming)));
  if (op.outgoing != now.outgoing)
    commands.push_back(ssh::fill("ufw default {} outgoing", policy_name(op.outgoing)));
  if (op.routed != UfwPolicy::disabled && op.routed != now.routed)
    commands.push_back(ssh::fill("ufw default {} routed", policy_name(op.routed)));
  if (commands.empty()) return nothing("Nothing to change.");
  // Judged after the empty check, so a request that changes nothing is told so and not refused as
  // a lockout. The requested incoming policy is what counts, even when only outgoing or routed
  // differs.
  if (auto warning = default_policy_lockout(status, session, op.incoming))
    return lockout("This default policy would lock you out",
                   ssh::fill("With incoming traffic set to \u201c{}\u201d, SSH needs its own "
                               "allow rule. {}",
                               policy_name(op.incoming), *warning));
  return ufw_plan("Change default policies", join(commands, " && "), now.active);
}

ChangePlan plan_allow_ssh_first(const FirewallStatus& status,
                                const std::optional<SessionPath>& session, std::uint16_t ssh_port) {
  if (status.has_ufw) {
    // With both managers installed, firewalld gets the rule only when it runs and ufw is inactive.
    // If both are inactive, or both active, ufw gets it.
    if (status.status.active || !status.has_firewalld || !status.firewalld_running)
      return plan_allow_ssh(status, session, ssh_port);
    return plan_firewalld_allow_ssh(status, session, ssh_port);
  }
  if (status.has_firewalld) return plan_firewalld_allow_ssh(status, session, ssh_port);
  return nothing("No firewall manager is installed.");
}

}  // namespace

ChangePlan plan_change(const Op& op, const FirewallStatus& status,
                       const std::optional<SessionPath>& session) {
  const std::uint16_t port = protected_ssh_port(status, session);
  return std::visit(
      [&](const auto& o) -> ChangePlan {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::EnableUfw>) {
          return plan_enable(status, session, port);
        } else if constexpr (std::is_same_v<T, op::DisableUfw>) {
          return ufw_plan("Disable firewall", "ufw disable", false);
        } else if constexpr (std::is_same_v<T, op::ReloadUfw>) {
          return plan_reload(status, session);
        } else if constexpr (std::is_same_v<T, op::ResetUfw>) {
          // A ufw reset also switches the firewall off, so like disabling it is planned without an
          // SSH verdict or a guard.
          return ufw_plan("Reset firewall", "ufw --force reset", false);
        } else if constexpr (std::is_same_v<T, op::SetLogging>) {
          return plan_logging(o);
        } else if constexpr (std::is_same_v<T, op::SetDefaults>) {
          return plan_defaults(status, session, o);
        } else if constexpr (std::is_same_v<T, op::AddRules>) {
          return plan_add_rules(status, session, port, o.rules, o.prepend,
                                o.title.value_or("Add rule"));
        } else if constexpr (std::is_same_v<T, op::AllowSsh>) {
          return plan_allow_ssh(status, session, port);
        } else if constexpr (std::is_same_v<T, op::AllowPort>) {
          return plan_allow_port(status, session, port, o);
        } else if constexpr (std::is_same_v<T, op::EditComment>) {
          return plan_edit_comment(status, o);
        } else if constexpr (std::is_same_v<T, op::Delete>) {
          return plan_delete(status, session, port, o);
        } else if constexpr (std::is_same_v<T, op::AllowSshFirst>) {
          return plan_allow_ssh_first(status, session, port);
        } else if constexpr (std::is_same_v<T, op::FirewalldAllowSsh>) {
          return plan_firewalld_allow_ssh(status, session, port);
        } else if constexpr (std::is_same_v<T, op::FirewalldEnable>) {
          return plan_firewalld_enable(status, session, port);
        } else if constexpr (std::is_same_v<T, op::FirewalldDisable>) {
          return RunPlan{"Disable firewalld", "systemctl disable --now firewalld", false, false,
                         true};
        } else if constexpr (std::is_same_v<T, op::FirewalldReload>) {
          return plan_firewalld_reload(status, session);
        } else if constexpr (std::is_same_v<T, op::FirewalldAdd>) {
          return plan_firewalld_add(status, session, o);
        } else {
          // The last branch names its type, so a kind added to Op without a branch of its own
          // stops the build here and is not planned as a removal.
          static_assert(std::is_same_v<T, op::FirewalldRemove>);
          return plan_firewalld_remove(status, session, o);
        }
      },
      op);
}

}  // namespace quarn::firewall
