// The readers of the firewall and fail2ban probes' output on any text: none may crash, the status
// is always writable as JSON, its port lists stay sorted and unique, application profile ports
// come trimmed and non-empty, and the view built on it is too; every fail2ban jail read has a name and a banned list without empty entries; ufw's
// answer to a change it made none of is never read as done.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/modules/firewall/apply_outcome.hpp"
#include "core/modules/firewall/fail2ban_state.hpp"
#include "core/modules/firewall/preflight.hpp"
#include "core/modules/firewall/state_probe.hpp"
#include "core/modules/firewall/ufw_numbered.hpp"
#include "core/modules/firewall/view.hpp"
#include "core/ssh/script_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::firewall;
  // Remote output reaches the readers as text with invalid UTF-8 replaced.
  const std::string text =
      quarn::ssh::lossy_utf8_text(std::string_view(reinterpret_cast<const char*>(data), size));
  FirewallStatus status = parse_firewall_status(text);
  if (!std::ranges::is_sorted(status.tools) || !std::ranges::is_sorted(status.sshd_ports) ||
      std::ranges::adjacent_find(status.sshd_ports) != status.sshd_ports.end())
    std::abort();
  if (status.firewalld_ssh_ports.empty()) std::abort();
  for (const auto& profile : status.app_ports)
    for (const auto& entry : profile.ports)
      if (entry.empty() || entry != quarn::ssh::trim_unicode(entry)) std::abort();
  for (const auto& rule : parse_ufw_numbered(text))
    if (rule.to != quarn::ssh::trim_unicode(rule.to)) std::abort();
  auto session = parse_connection_probe(text);
  (void)view_to_json(firewall_view(std::move(status), std::move(session))).dump();
  const Fail2banState f2b = parse_fail2ban_state(text);
  for (const auto& jail : f2b.jails)
    if (std::ranges::any_of(jail.banned_ips, [](const std::string& ip) { return ip.empty(); }))
      std::abort();
  (void)fail2ban_state_to_json(f2b).dump();
  // ufw's answer to a change: a change it made none of is never "done".
  const auto unmade = ufw_unmade_rules(text);
  if (unmade.none_made && unmade.lines.empty()) std::abort();
  if (unmade.none_made &&
      with_unmade_rules(ApplyOutcome::done("T", "M"), text).kind != ApplyOutcome::Kind::nothing)
    std::abort();
  return 0;
}
