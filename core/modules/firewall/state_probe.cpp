#include "core/modules/firewall/state_probe.hpp"

#include <algorithm>

#include "core/modules/firewall/firewalld_state.hpp"
#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/modules/firewall/ufw_numbered.hpp"
#include "core/modules/firewall/ufw_rules.hpp"
#include "core/modules/firewall/ufw_status.hpp"
#include "core/text/record.hpp"

namespace quarn::firewall {

namespace {

// Each topic is one section record (marker_sections.hpp): a rule's comment, an application
// profile's name or a zone's text is never read as a header. ss prints each process's short name
// as it is, so a socket counts as sshd's only when its whole process column names sshd alone, in
// the sixth and last column: a name with a quote, a blank or a line break (a login's process that
// calls itself 'x","sshd') cannot make that column, and 15 bytes hold no whole forged line.
constexpr std::string_view kStateScript = R"sh(
qn_sec TOOLS "" "$(for c in ufw firewall-cmd fail2ban-client iptables ip6tables nft systemd-run apt-get dnf yum apk; do command -v "$c" >/dev/null 2>&1 && printf '%s\n' "$c"; done)"
qn_sec SSHD "" "$(sshd -T 2>/dev/null | awk '$1=="port"{print $2}')"
qn_sec SS "" "$(ss -H -tlnp 2>/dev/null | awk 'NF == 6 && $6 ~ /^users:\(\("sshd",pid=[0-9]+,fd=[0-9]+\)(,\("sshd",pid=[0-9]+,fd=[0-9]+\))*\)$/ { n = split($4, a, ":"); print a[n] }' | sort -u)"
if command -v ufw >/dev/null 2>&1; then
  qn_sec UFW_STATUS "" "$(ufw status numbered 2>&1)"
  qn_sec UFW_VERBOSE "" "$(ufw status verbose 2>&1 | head -8)"
  qn_sec UFW_DEFAULTS "" "$(grep -E '^(DEFAULT_(INPUT|OUTPUT|FORWARD)_POLICY)=' /etc/default/ufw 2>/dev/null; grep -E '^LOGLEVEL=' /etc/ufw/ufw.conf 2>/dev/null)"
  R=/etc/ufw; [ -f "$R/user.rules" ] || R=/lib/ufw
  qn_sec UFW_TUPLES4 "" "$(grep '^### tuple ###' "$R/user.rules" 2>/dev/null)"
  qn_sec UFW_TUPLES6 "" "$(grep '^### tuple ###' "$R/user6.rules" 2>/dev/null)"
  qn_sec UFW_APPS "" "$(ufw app list 2>/dev/null)"
  qn_sec UFW_APPINFO "" "$(ufw app info all 2>/dev/null)"
fi
if command -v firewall-cmd >/dev/null 2>&1; then
  qn_sec FWD_STATE "" "$(firewall-cmd --state 2>&1 | head -1)"
  qn_sec FWD_ENABLED "" "$(systemctl is-enabled firewalld 2>/dev/null | head -1)"
  if firewall-cmd --state >/dev/null 2>&1; then F=firewall-cmd; P="firewall-cmd --permanent"; else F=firewall-offline-cmd; P=firewall-offline-cmd; fi
  qn_sec FWD_DEFAULT "" "$($F --get-default-zone 2>/dev/null)"
  qn_sec FWD_ZONES "" "$($F --list-all-zones 2>&1)"
  if [ "$F" = firewall-cmd ]; then qn_sec FWD_PERMANENT "" "$($P --list-all-zones 2>&1)"; fi
  qn_sec FWD_SERVICES "" "$($F --get-services 2>/dev/null)"
  qn_sec FWD_SSHPORTS "" "$($P --service=ssh --get-ports 2>/dev/null)"
fi
qr_rec @@END
)sh";

// Skips lines that are not port numbers; the 65535 bound keeps the cast from losing digits.
std::vector<std::uint16_t> ports_of(const std::vector<std::string>& lines) {
  std::vector<std::uint16_t> ports;
  for (const auto& line : lines)
    if (auto port = parse_unsigned(line, 65535)) ports.push_back(static_cast<std::uint16_t>(*port));
  return ports;
}

}  // namespace

std::string_view firewall_state_script() {
  static const std::string script =
      "\n" + std::string(text::kRecordShell) + std::string(kSectionShell) + std::string(kStateScript.substr(1));
  return script;
}

FirewallStatus parse_firewall_status(std::string_view output) {
  const SectionMap sections = section_map(output);
  FirewallStatus status;
  status.tools = section_lines(sections, "TOOLS");
  // std::unique removes only neighbouring duplicates, hence the sort before it.
  std::sort(status.tools.begin(), status.tools.end());
  status.tools.erase(std::unique(status.tools.begin(), status.tools.end()), status.tools.end());
  auto ports = ports_of(section_lines(sections, "SSHD"));
  // Listening sockets stand in when sshd's own configuration dump gave no port.
  if (ports.empty()) ports = ports_of(section_lines(sections, "SS"));
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  status.sshd_ports = std::move(ports);
  status.complete = sections.contains("END");
  status.has_ufw = std::ranges::find(status.tools, "ufw") != status.tools.end();
  if (status.has_ufw) {
    read_ufw_status(sections, status);
    // Depends on the active flag, so read_ufw_status has to fill the record first.
    status.rules = ufw_rule_list(parse_ufw_numbered(section_body(sections, "UFW_STATUS")),
                                 section_body(sections, "UFW_TUPLES4"),
                                 section_body(sections, "UFW_TUPLES6"), status.status.active);
  }
  status.has_firewalld = std::ranges::find(status.tools, "firewall-cmd") != status.tools.end();
  if (status.has_firewalld) read_firewalld_state(sections, status);
  return status;
}

}  // namespace quarn::firewall
