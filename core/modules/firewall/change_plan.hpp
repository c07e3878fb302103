#pragma once
// Deciding what one requested firewall change runs on the server, under which title and whether
// it needs the server-side rollback, or refusing it before anything runs. Pure: it judges only on
// the reading that the same change's pre-flight has just made.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/modules/firewall/op.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct RunPlan {
  std::string title;
  std::string command;
  bool guarded = false;
  bool firewalld = false;
  bool active_before = true;

  bool operator==(const RunPlan&) const = default;
};

// ufw rules deleted one at a time by their position in a fresh numbered listing.
struct NumberedDelete {
  std::vector<FirewallRule> targets;  // highest number first
  std::string title = "Delete rule";
  bool guarded = false;
  bool firewalld = false;
  bool active_before = true;

  bool operator==(const NumberedDelete&) const = default;
};

struct Refusal {
  enum class Kind { problem, nothing, lockout };
  Kind kind = Kind::problem;
  std::string message;  // problem and nothing: the message; lockout: the reason
  std::string title;    // lockout only
  std::string offer;    // lockout only: the op kind that would make the change safe, if one does

  bool operator==(const Refusal&) const = default;
};

using ChangePlan = std::variant<RunPlan, NumberedDelete, Refusal>;

ChangePlan plan_change(const Op& op, const FirewallStatus& status,
                       const std::optional<SessionPath>& session);

// The rule-changing kinds, shared by the dispatch above.
ChangePlan plan_add_rules(const FirewallStatus& status, const std::optional<SessionPath>& session,
                          std::uint16_t ssh_port, const std::vector<FirewallRule>& rules,
                          bool prepend, const std::string& title);
ChangePlan plan_allow_ssh(const FirewallStatus& status, const std::optional<SessionPath>& session,
                          std::uint16_t ssh_port);
ChangePlan plan_allow_port(const FirewallStatus& status, const std::optional<SessionPath>& session,
                           std::uint16_t ssh_port, const op::AllowPort& op);
ChangePlan plan_edit_comment(const FirewallStatus& status, const op::EditComment& op);
ChangePlan plan_delete(const FirewallStatus& status, const std::optional<SessionPath>& session,
                       std::uint16_t ssh_port, const op::Delete& op);

// The firewalld kinds.
std::string firewalld_change_command(const std::string& zone_option,
                                     const std::string& change_option);
bool valid_firewalld_item(const FirewalldItem& item);
ChangePlan plan_firewalld_allow_ssh(const FirewallStatus& status,
                                    const std::optional<SessionPath>& session,
                                    std::uint16_t ssh_port);
ChangePlan plan_firewalld_enable(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session, std::uint16_t ssh_port);
ChangePlan plan_firewalld_reload(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session);
ChangePlan plan_firewalld_add(const FirewallStatus& status,
                              const std::optional<SessionPath>& session,
                              const op::FirewalldAdd& op);
ChangePlan plan_firewalld_remove(const FirewallStatus& status,
                                 const std::optional<SessionPath>& session,
                                 const op::FirewalldRemove& op);

}  // namespace quarn::firewall
