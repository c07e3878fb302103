/*
 * Reads fail2ban's state from a server in one run and turns the output into a struct and then into
 * JSON. The script prints named sections; parse_fail2ban_state splits them, hands the jail
 * sections to parse_fail2ban_jail and looks the others up by name. The section names and the
 * key=value lines are a contract between the script and the parser, so both have to change
 * together. Missing or unreadable values become empty strings, zeros or false instead of errors.
 */
#include "core/modules/firewall/fail2ban_state.hpp"

#include "core/modules/firewall/marker_sections.hpp"
#include "core/modules/firewall/text_parts.hpp"
#include "core/text/record.hpp"

namespace quarn::firewall {

namespace {

// Each topic is one section record (marker_sections.hpp); a jail's name is a section's argument.
constexpr std::string_view kScript = R"sh(
qn_sec F2B_INSTALLED "" "$(command -v fail2ban-client >/dev/null 2>&1 && echo yes)"
qn_sec F2B_ACTIVE "" "$(if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then systemctl is-active fail2ban 2>/dev/null | head -1; else fail2ban-client ping >/dev/null 2>&1 && echo active || echo inactive; fi)"
if command -v fail2ban-client >/dev/null 2>&1; then
  qn_sec F2B_STATUS "" "$(fail2ban-client status 2>&1)"
  for j in $(fail2ban-client status 2>/dev/null | sed -n 's/.*Jail list:[[:space:]]*//p' | tr ',' ' '); do qn_sec F2B_JAIL "$j" "$(fail2ban-client status "$j" 2>&1)"; done
  qn_sec F2B_SSHD "" "$(for k in bantime findtime maxretry; do printf '%s\n' "$k=$(fail2ban-client get sshd $k 2>/dev/null | head -1)"; done)"
  qn_sec F2B_LOCAL "" "$(cat /etc/fail2ban/jail.d/quarn.local 2>/dev/null)"
fi
qr_rec @@END
)sh";

// Text that does not parse as a number within 32 bits counts as 0, so one odd line does not spoil
// the rest of the jail.
std::uint32_t counter(std::string_view value) {
  return static_cast<std::uint32_t>(parse_unsigned(value, 0xFFFFFFFFu).value_or(0));
}

}  // namespace

std::string_view fail2ban_state_script() {
  // Built once and kept for the life of the program, which is what keeps the returned view valid.
  // substr(1) drops the line break that the raw string opens with.
  static const std::string script =
      "\n" + std::string(text::kRecordShell) + std::string(kSectionShell) + std::string(kScript.substr(1));
  return script;
}

Fail2banJail parse_fail2ban_jail(std::string name, std::string_view body) {
  Fail2banJail jail;
  jail.name = std::move(name);
  for (std::string_view line : split_at(body, '\n')) {
    // The first colon splits the line, so the colons of IPv6 addresses in the banned list stay in
    // the value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    // fail2ban draws its status as a tree, so a key arrives with branch characters in front. "|
    // |- Currently failed: 3" has the key "|  |- Currently failed" and the value "3"; comparing
    // the end of the key skips the drawing.
    if (key.ends_with("Currently failed"))
      jail.currently_failed = counter(value);
    else if (key.ends_with("Total failed"))
      jail.total_failed = counter(value);
    else if (key.ends_with("Currently banned"))
      jail.currently_banned = counter(value);
    else if (key.ends_with("Total banned"))
      jail.total_banned = counter(value);
    else if (key.ends_with("Banned IP list")) {
      // A repeated list line replaces the earlier one instead of adding to it.
      jail.banned_ips.clear();
      for (auto ip : split_words(value, ' ')) jail.banned_ips.emplace_back(ip);
    }
  }
  return jail;
}

Fail2banState parse_fail2ban_state(std::string_view output) {
  Fail2banState state;
  SectionMap sections;
  for (auto& section : parse_marker_sections(output)) {
    // Jail sections share one name and differ by argument, so they are collected in output order.
    // In the map they would overwrite one another, as a repeated section of another name does.
    if (section.name == "F2B_JAIL")
      state.jails.push_back(parse_fail2ban_jail(section.argument, section.body));
    else
      sections.insert_or_assign(section.name, section.body);
  }
  // END is the last record the script prints, so its absence means the output was cut short and
  // the other fields may be partial.
  state.complete = sections.contains("END");
  state.installed = trim_blanks(section_body(sections, "F2B_INSTALLED")).find("yes") !=
                    std::string_view::npos;
  // An exact comparison is needed here, because "inactive" also contains "active".
  state.active = trim_blanks(section_body(sections, "F2B_ACTIVE")) == "active";
  const std::string_view status = trim_blanks(section_body(sections, "F2B_STATUS"));
  // A status without a jail list is the client's own error text. It is kept only when fail2ban is
  // installed; an empty status still sets the field, to an empty string.
  if (state.installed && status.find("Jail list") == std::string_view::npos)
    state.status_error = std::string(status);
  for (std::string_view line : split_at(trim_blanks(section_body(sections, "F2B_SSHD")), '\n')) {
    // A carriage return left at the end of a line would otherwise become part of the value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    // The settings stay text as the client printed them, and a setting it could not give is left
    // empty.
    if (key == "bantime") state.bantime = std::move(value);
    else if (key == "findtime") state.findtime = std::move(value);
    else if (key == "maxretry") state.maxretry = std::move(value);
  }
  state.managed_file = std::string(trim_blanks(section_body(sections, "F2B_LOCAL")));
  return state;
}

json::Document fail2ban_state_to_json(const Fail2banState& state) {
  json::Document out = json::Document::object();
  out["installed"] = state.installed;
  out["active"] = state.active;
  json::Document jails = json::Document::array();
  for (const auto& jail : state.jails) {
    json::Document j = json::Document::object();
    j["name"] = jail.name;
    j["currentlyFailed"] = jail.currently_failed;
    j["totalFailed"] = jail.total_failed;
    j["currentlyBanned"] = jail.currently_banned;
    j["totalBanned"] = jail.total_banned;
    j["bannedIps"] = jail.banned_ips;
    jails.push_back(std::move(j));
  }
  out["jails"] = std::move(jails);
  // Null means that no error was seen, which keeps it apart from an error with empty text.
  out["statusError"] = state.status_error ? json::Document(*state.status_error) : json::Document(nullptr);
  out["bantime"] = state.bantime;
  out["findtime"] = state.findtime;
  out["maxretry"] = state.maxretry;
  out["managedFile"] = state.managed_file;
  out["complete"] = state.complete;
  return out;
}

}  // namespace quarn::firewall
