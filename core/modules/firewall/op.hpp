/*
 * Gives each kind of change a struct with just the fields it needs and joins them in the variant
 * Op, so a value holds exactly one change. Structs without members are changes that need no
 * further input.
 */
#pragma once
// One firewall change as the front end asks for it: the choice of change and what the user
// chose for it, never a copy of the firewall's state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct FirewalldItem {
  enum class Kind { service, port };
  Kind kind = Kind::service;
  // How this text is to be read depends on kind.
  std::string value;

  bool operator==(const FirewalldItem&) const = default;
};

namespace op {
struct EnableUfw {};
struct DisableUfw {};
struct ReloadUfw {};
struct ResetUfw {};
struct SetLogging {
  std::string level;
};
// These initial values show only when the struct is built in code; op_from_json requires all three
// fields.
struct SetDefaults {
  UfwPolicy incoming = UfwPolicy::deny;
  UfwPolicy outgoing = UfwPolicy::allow;
  UfwPolicy routed = UfwPolicy::disabled;
};
// Of the three fields, title alone is optional.
struct AddRules {
  std::vector<FirewallRule> rules;
  bool prepend = false;
  std::optional<std::string> title;
};
struct AllowSsh {};
struct AllowPort {
  std::uint16_t port = 0;
  std::string label;
};
struct EditComment {
  FirewallRule rule;
  std::string comment;
};
struct Delete {
  std::vector<FirewallRule> rules;
};
struct AllowSshFirst {};
struct FirewalldAllowSsh {};
struct FirewalldEnable {};
struct FirewalldDisable {};
struct FirewalldReload {};
struct FirewalldAdd {
  std::string zone;
  FirewalldItem item;
};
struct FirewalldRemove {
  std::string zone;
  FirewalldItem item;
};
}  // namespace op

using Op = std::variant<op::EnableUfw, op::DisableUfw, op::ReloadUfw, op::ResetUfw,
                        op::SetLogging, op::SetDefaults, op::AddRules, op::AllowSsh,
                        op::AllowPort, op::EditComment, op::Delete, op::AllowSshFirst,
                        op::FirewalldAllowSsh, op::FirewalldEnable, op::FirewalldDisable,
                        op::FirewalldReload, op::FirewalldAdd, op::FirewalldRemove>;

// {"kind":"allowPort","port":8080,"label":"web"} gives an op::AllowPort. An unknown or repeated
// kind, or a field that does not decode, comes back as the error text.
std::expected<Op, std::string> op_from_json(const json::Document& value);
std::expected<FirewalldItem, std::string> firewalld_item_from_json(const json::Document& value);

}  // namespace quarn::firewall
