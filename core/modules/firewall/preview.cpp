/*
 * Turns candidate rules into ufw commands, descriptions and warnings using only a cached reading,
 * leaves the lock-out judgement to the reachability functions and hands the result on as JSON.
 */
#include "core/modules/firewall/preview.hpp"

#include "core/modules/firewall/reachability.hpp"
#include "core/modules/firewall/rule_input.hpp"
#include "core/modules/firewall/rule_text.hpp"
#include "core/modules/firewall/ufw_command.hpp"

namespace quarn::firewall {

RulePreview preview_rules(const FirewallCacheEntry* entry, const std::vector<FirewallRule>& rules,
                          bool prepend) {
  RulePreview preview;
  for (const auto& rule : rules) {
    if (auto problem = validate_rule(rule)) {
      // Only the first problem is kept, and the loop below still builds a command for every rule,
      // so `commands` is filled even when `problem` is set.
      preview.problem = std::move(problem);
      break;
    }
  }
  // An inactive ufw filters nothing and a missing entry gives nothing to judge, so `lockout` stays
  // empty in both cases.
  if (entry && entry->status.status.active && !rules.empty())
    preview.lockout = add_rules_lockout(entry->status, entry->session, rules, prepend);
  const std::optional<std::string_view> extra =
      prepend ? std::optional<std::string_view>("prepend") : std::nullopt;
  for (const auto& rule : rules) {
    std::vector<std::string> trailing;
    if (!rule.comment.empty()) trailing = {"comment", rule.comment};
    preview.commands.push_back(ufw_rule_command(rule, extra, trailing));
    preview.descriptions.push_back(describe_rule(rule));
  }
  return preview;
}

std::optional<std::string> defaults_lockout(const FirewallCacheEntry* entry, UfwPolicy incoming) {
  // An empty result therefore also covers a server without a reading, not just a policy that keeps
  // SSH open.
  if (!entry) return std::nullopt;
  return default_policy_lockout(entry->status, entry->session, incoming);
}

json::Document preview_to_json(const RulePreview& preview) {
  json::Document out = json::Document::object();
  out["commands"] = preview.commands;
  out["descriptions"] = preview.descriptions;
  out["problem"] = preview.problem ? json::Document(*preview.problem) : json::Document(nullptr);
  out["lockout"] = preview.lockout ? json::Document(*preview.lockout) : json::Document(nullptr);
  return out;
}

}  // namespace quarn::firewall
