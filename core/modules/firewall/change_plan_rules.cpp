// Planning the changes that add, comment or delete ufw rules.
#include <algorithm>
#include "core/ssh/script_text.hpp"
#include <set>

#include <re2/re2.h>

#include "core/modules/firewall/address_spec.hpp"
#include "core/modules/firewall/change_plan.hpp"
#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/rule_text.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/modules/firewall/ufw_command.hpp"

namespace quarn::firewall {

namespace {

const std::string kGone = "That rule no longer exists; the list was refreshed.";

// Marks input that is wrong in itself; nothing() below is for a well-formed request that leaves no
// change to make.
Refusal problem(std::string message) { return {Refusal::Kind::problem, std::move(message), {}}; }
Refusal nothing(std::string message) { return {Refusal::Kind::nothing, std::move(message), {}}; }

FirewallRule tcp_allow(std::uint16_t port, std::string comment) {
  FirewallRule rule = default_rule();
  rule.proto = "tcp";
  rule.to_ports = std::to_string(port);
  rule.comment = std::move(comment);
  return rule;
}

}  // namespace

// Every rule is checked before a command is built, so one bad rule refuses the whole list instead
// of leaving half of it applied. plan_allow_ssh and plan_allow_port finish here, so the rules they
// build pass the same validation and lockout test.
ChangePlan plan_add_rules(const FirewallStatus& status, const std::optional<SessionPath>& session,
                          std::uint16_t ssh_port, const std::vector<FirewallRule>& rules,
                          bool prepend, const std::string& title) {
  if (rules.empty()) return nothing("No rule to add.");
  for (const auto& rule : rules) {
    if (auto message = validate_rule(rule)) return problem(std::move(*message));
    if (rule.to_app &&
        std::find(status.apps.begin(), status.apps.end(), *rule.to_app) == status.apps.end())
      return problem("ufw has no application profile \u201c" + *rule.to_app + "\u201d.");
  }
  bool guarded = false;
  // While ufw is inactive its rules filter nothing, so the lockout test is skipped and the plan
  // stays unguarded.
  if (status.status.active) {
    if (auto text = add_rules_lockout(status, session, rules, prepend))
      return Refusal{Refusal::Kind::lockout, std::move(*text),
                     "This rule would block your own SSH connection"};
    // An application rule opens its profile's ports, or every port when they are not known.
    const auto judged = resolve_app_rules(status, rules);
    // Marks a plan that passed the lockout test but still touches the SSH port with something
    // other than a plain allow. With ssh_port 22, a limit rule on 22 sets the flag, while an allow
    // on 22 does not.
    guarded = std::any_of(judged.begin(), judged.end(), [&](const FirewallRule& rule) {
      return rule.action != RuleAction::allow && rule_opens_tcp_port(rule, ssh_port);
    });
  }
  std::vector<std::string> commands;
  const std::optional<std::string_view> extra =
      prepend ? std::optional<std::string_view>("prepend") : std::nullopt;
  for (const auto& rule : rules) {
    std::vector<std::string> trailing;
    if (!rule.comment.empty()) trailing = {"comment", rule.comment};
    commands.push_back(ufw_rule_command(rule, extra, trailing));
  }
  // Chaining with "&&" stops at the first rule ufw rejects: if the second of three fails, the
  // third is not tried, but the first stays added.
  return RunPlan{title, join(commands, " && "), guarded, false, true};
}

ChangePlan plan_allow_ssh(const FirewallStatus& status, const std::optional<SessionPath>& session,
                          std::uint16_t ssh_port) {
  const auto ports = ssh_port_list(status, session);
  std::vector<FirewallRule> rules;
  std::vector<std::string> names;
  for (auto port : ports) {
    names.push_back(std::to_string(port));
    // Only ports not yet open to everyone get a rule, though the title names them all. With ports
    // 22 and 2222 and 22 already open, one rule for 2222 is planned under "Allow SSH (port 22,
    // 2222)".
    if (!port_open_to_all(status.rules, port)) rules.push_back(tcp_allow(port, "SSH"));
  }
  if (rules.empty()) return nothing("SSH is already allowed from anywhere.");
  // The rules are prepended because ufw acts on the first match: appended after an existing deny
  // for the same port, they would have no effect.
  return plan_add_rules(status, session, ssh_port, rules, true,
                        "Allow SSH (port " + join(names, ", ") + ")");
}

ChangePlan plan_allow_port(const FirewallStatus& status, const std::optional<SessionPath>& session,
                           std::uint16_t ssh_port, const op::AllowPort& op) {
  static const RE2 label_shape(R"(^[A-Za-z0-9_.\-]+$)");
  // The label becomes the rule's comment, so it is held to letters, digits, "_", "." and "-";
  // "web-1" passes, while an empty label or one with a space is refused with the same message as
  // port 0.
  if (op.port == 0 || !RE2::FullMatch(op.label, label_shape)) return problem("Invalid port.");
  return plan_add_rules(status, session, ssh_port, {tcp_allow(op.port, op.label)}, false,
                        ssh::fill("Allow {} (port {})", op.label, op.port));
}

ChangePlan plan_edit_comment(const FirewallStatus& status, const op::EditComment& op) {
  // The new comment travels beside op.rule, not inside it, so validate_rule below does not see it
  // and it needs this check of its own.
  if (op.comment.find('\'') != std::string::npos)
    return problem("ufw does not accept an apostrophe in a comment.");
  if (auto message = validate_rule(op.rule)) return problem(std::move(*message));
  const auto key = rule_key(op.rule);
  const bool present = std::any_of(status.rules.begin(), status.rules.end(),
                                   [&](const FirewallRule& rule) { return rule_key(rule) == key; });
  if (!present) return nothing(kGone);
  // Giving ufw an existing rule again with another comment updates that rule in place, so nothing
  // is deleted and the rule keeps its position.
  return RunPlan{"Update comment", ufw_rule_command(op.rule, std::nullopt, {"comment", op.comment}),
                 false, false, true};
}

ChangePlan plan_delete(const FirewallStatus& status, const std::optional<SessionPath>& session,
                       std::uint16_t ssh_port, const op::Delete& op) {
  // Rules are matched by key, not by number, because numbers shift whenever the rule list changes.
  // Listed rules that share a key all land in matches, and the others form the list that would be
  // left.
  std::set<std::string> wanted;
  for (const auto& rule : op.rules) wanted.insert(rule_key(rule));
  std::vector<FirewallRule> matches;
  std::vector<FirewallRule> remaining;
  for (const auto& rule : status.rules)
    (wanted.contains(rule_key(rule)) ? matches : remaining).push_back(rule);
  if (matches.empty()) return nothing(kGone);
  bool guarded = false;
  if (status.status.active) {
    const auto policy = status.status.incoming;
    const auto before = judge_ssh_access(status, session, status.rules, policy);
    const auto after = judge_ssh_access(status, session, remaining, policy);
    // Refuses only a deletion that turns access from allowed to blocked. If SSH is already judged
    // blocked beforehand, the deletion is not what causes it and may go ahead.
    if (before.allowed && !after.allowed)
      return Refusal{Refusal::Kind::lockout, after.reason, "Deleting this rule would lock you out"};
    guarded = std::any_of(matches.begin(), matches.end(), [&](const FirewallRule& rule) {
      return rule_opens_tcp_port(rule, ssh_port);
    });
  }
  if (matches.front().exact)
    return RunPlan{"Delete rule", ufw_rule_command(matches.front(), "delete", {}), guarded, false,
                   true};
  // ufw renumbers the rules after each deletion, so the highest number has to go first. With rules
  // 3 and 7, deleting 3 first would turn 7 into 6 and the second deletion would hit the wrong
  // rule. Rules without a number count as 0 and sort last.
  std::stable_sort(matches.begin(), matches.end(), [](const FirewallRule& a, const FirewallRule& b) {
    return a.number.value_or(0) > b.number.value_or(0);
  });
  return NumberedDelete{std::move(matches), "Delete rule", guarded, false, true};
}

}  // namespace quarn::firewall
