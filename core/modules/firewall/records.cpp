/*
 * Turns the firewall records into JSON documents and their enum values into fixed words.
 * view_to_json is the outermost step: it calls the converters for status, session, verdict and
 * rule pairs, which reach down to single rules and zones. An absent optional value becomes null
 * instead of dropping its key, so each kind of object has the same keys whatever the server
 * reported. Nothing is judged here; verdicts and flags are copied as they stand in the view.
 */
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

namespace {

// Null marks an absent value, which keeps it apart from a text that is present but empty.
json::Document optional_text(const std::optional<std::string>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}

// Starting from an array document means an empty vector gives an empty array, not null, so a
// reader can loop over it without a check. Element order is kept. It serves both texts and port
// numbers.
template <class T>
json::Document list(const std::vector<T>& values) {
  json::Document out = json::Document::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

json::Document ufw_status_to_json(const UfwStatus& status) {
  json::Document out = json::Document::object();
  out["active"] = status.active;
  out["incoming"] = policy_name(status.incoming);
  out["outgoing"] = policy_name(status.outgoing);
  out["routed"] = policy_name(status.routed);
  out["logging"] = status.logging;
  out["policiesKnown"] = status.policies_known;
  return out;
}

}  // namespace

// These words go into the JSON and also into the sentence judge_ssh_access writes when no rule
// decides, so changing one alters both.
std::string_view policy_name(UfwPolicy policy) {
  switch (policy) {
    case UfwPolicy::allow: return "allow";
    case UfwPolicy::deny: return "deny";
    case UfwPolicy::reject: return "reject";
    case UfwPolicy::disabled: return "disabled";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler with switch warnings on can point out an enumerator that was added without a word
  // here; the other name functions are built the same way.
  return "deny";
}

std::string_view action_name(RuleAction action) {
  switch (action) {
    case RuleAction::allow: return "allow";
    case RuleAction::deny: return "deny";
    case RuleAction::reject: return "reject";
    case RuleAction::limit: return "limit";
  }
  return "allow";
}

std::string_view direction_name(RuleDirection direction) {
  switch (direction) {
    case RuleDirection::in: return "in";
    case RuleDirection::out: return "out";
    case RuleDirection::fwd: return "fwd";
  }
  return "in";
}

std::string_view family_name(RuleFamily family) {
  switch (family) {
    case RuleFamily::v4: return "v4";
    case RuleFamily::v6: return "v6";
    case RuleFamily::both: return "both";
  }
  return "both";
}

std::string_view backend_name(FirewallBackend backend) {
  switch (backend) {
    case FirewallBackend::ufw: return "ufw";
    case FirewallBackend::firewalld: return "firewalld";
    case FirewallBackend::none: return "none";
  }
  return "none";
}

// Two ways of saying "no restriction" meet here: protocol, addresses and ports are stored as
// texts, where "any" means unrestricted, while applications and interfaces are optional and become
// null.
json::Document rule_to_json(const FirewallRule& rule) {
  json::Document out = json::Document::object();
  out["action"] = action_name(rule.action);
  out["direction"] = direction_name(rule.direction);
  out["proto"] = rule.proto;
  out["toAddr"] = rule.to_addr;
  out["toPorts"] = rule.to_ports;
  out["fromAddr"] = rule.from_addr;
  out["fromPorts"] = rule.from_ports;
  out["toApp"] = optional_text(rule.to_app);
  out["fromApp"] = optional_text(rule.from_app);
  out["ifaceIn"] = optional_text(rule.iface_in);
  out["ifaceOut"] = optional_text(rule.iface_out);
  out["logging"] = rule.logging;
  out["comment"] = rule.comment;
  out["family"] = family_name(rule.family);
  // optional_text takes only strings, so the optional number needs its own null case.
  out["number"] = rule.number ? json::Document(*rule.number) : json::Document(nullptr);
  out["displayTo"] = rule.display_to;
  out["displayFrom"] = rule.display_from;
  out["exact"] = rule.exact;
  return out;
}

json::Document zone_to_json(const FirewalldZone& zone) {
  json::Document out = json::Document::object();
  out["name"] = zone.name;
  out["active"] = zone.active;
  out["isDefault"] = zone.is_default;
  out["target"] = zone.target;
  out["interfaces"] = list(zone.interfaces);
  out["sources"] = list(zone.sources);
  out["services"] = list(zone.services);
  out["ports"] = list(zone.ports);
  out["richRules"] = list(zone.rich_rules);
  return out;
}

// Nested arrays are built as locals and moved into the result, which avoids copying them; a local
// must not be used again after its move.
json::Document status_to_json(const FirewallStatus& status) {
  json::Document out = json::Document::object();
  out["tools"] = list(status.tools);
  out["sshdPorts"] = list(status.sshd_ports);
  out["hasUfw"] = status.has_ufw;
  out["ufwError"] = optional_text(status.ufw_error);
  out["status"] = ufw_status_to_json(status.status);
  json::Document rules = json::Document::array();
  // The order of the rules carries meaning, because the first match decides in judge_ssh_access,
  // so they are written exactly in list order.
  for (const auto& rule : status.rules) rules.push_back(rule_to_json(rule));
  out["rules"] = std::move(rules);
  out["apps"] = list(status.apps);
  // Profiles become an array of objects, not one object keyed by name, so their order and any
  // repeated names survive.
  json::Document profiles = json::Document::array();
  for (const auto& profile : status.app_ports) {
    json::Document one = json::Document::object();
    one["name"] = profile.name;
    one["ports"] = list(profile.ports);
    profiles.push_back(std::move(one));
  }
  out["appPorts"] = std::move(profiles);
  out["hasFirewalld"] = status.has_firewalld;
  out["firewalldRunning"] = status.firewalld_running;
  out["firewalldEnabled"] = status.firewalld_enabled;
  out["defaultZone"] = status.default_zone;
  json::Document zones = json::Document::array();
  for (const auto& zone : status.zones) zones.push_back(zone_to_json(zone));
  out["zones"] = std::move(zones);
  // Permanent zones have the same shape as the zones above, so the two lists can be compared.
  // While firewalld is stopped, judge_firewalld_reload takes `zones` as the saved configuration
  // and does not read this list.
  json::Document permanent = json::Document::array();
  for (const auto& zone : status.permanent_zones) permanent.push_back(zone_to_json(zone));
  out["permanentZones"] = std::move(permanent);
  out["firewalldServices"] = list(status.firewalld_services);
  out["firewalldSshPorts"] = list(status.firewalld_ssh_ports);
  out["complete"] = status.complete;
  return out;
}

// An unknown session is null as a whole; a known session whose interface could not be told is an
// object with a null "iface".
json::Document session_to_json(const std::optional<SessionPath>& session) {
  if (!session) return json::Document(nullptr);
  json::Document out = json::Document::object();
  out["clientIp"] = session->client_ip;
  out["serverIp"] = session->server_ip;
  out["port"] = session->port;
  out["iface"] = optional_text(session->iface);
  return out;
}

json::Document verdict_to_json(const SshVerdict& verdict) {
  json::Document out = json::Document::object();
  out["allowed"] = verdict.allowed;
  out["reason"] = verdict.reason;
  return out;
}

// A rule without a counterpart has a null "twin". The commands and descriptions are copied as
// stored, not built again from the two rules, so whoever changes a rule in a pair must renew these
// texts too.
json::Document pair_to_json(const RulePair& pair) {
  json::Document out = json::Document::object();
  out["id"] = pair.id;
  out["primary"] = rule_to_json(pair.primary);
  out["twin"] = pair.twin ? rule_to_json(*pair.twin) : json::Document(nullptr);
  out["description"] = pair.description;
  out["technical"] = pair.technical;
  out["addCommand"] = pair.add_command;
  out["deleteCommand"] = pair.delete_command;
  out["touchesSsh"] = pair.touches_ssh;
  return out;
}

// The whole status is nested under "snapshot", while the results drawn from it stand beside it at
// the top level.
json::Document view_to_json(const FirewallView& view) {
  json::Document out = json::Document::object();
  out["snapshot"] = status_to_json(view.snapshot);
  out["session"] = session_to_json(view.session);
  out["backend"] = backend_name(view.backend);
  out["sshPort"] = view.ssh_port;
  out["sshPorts"] = list(view.ssh_ports);
  out["verdict"] = verdict_to_json(view.verdict);
  out["sshOpenToAll"] = view.ssh_open_to_all;
  out["httpOpen"] = view.http_open;
  out["httpsOpen"] = view.https_open;
  json::Document pairs = json::Document::array();
  for (const auto& pair : view.pairs) pairs.push_back(pair_to_json(pair));
  out["pairs"] = std::move(pairs);
  out["sessionZone"] = optional_text(view.session_zone);
  out["firewalldSshAllowed"] = view.firewalld_ssh_allowed;
  out["firewalldSshPermanent"] = view.firewalld_ssh_permanent;
  return out;
}

}  // namespace quarn::firewall
