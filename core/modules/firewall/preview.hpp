#pragma once
// Previews judged on the kept reading of a server, without any remote work: the ufw commands of
// rules to add with their descriptions, the first validation problem and lock-out warnings.
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/firewall/cache.hpp"
#include "core/modules/firewall/records.hpp"

namespace quarn::firewall {

struct RulePreview {
  std::vector<std::string> commands;
  std::vector<std::string> descriptions;
  std::optional<std::string> problem;
  std::optional<std::string> lockout;
};

// `entry` is the server's cache entry, or null when it has none.
RulePreview preview_rules(const FirewallCacheEntry* entry, const std::vector<FirewallRule>& rules,
                          bool prepend);

std::optional<std::string> defaults_lockout(const FirewallCacheEntry* entry, UfwPolicy incoming);

json::Document preview_to_json(const RulePreview& preview);

}  // namespace quarn::firewall
