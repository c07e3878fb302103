/*
 * Fills the firewalld part of a FirewallStatus from the marker sections of a server's probe
 * output. read_firewalld_state is the entry point: it takes single-line answers through first_line
 * and hands the zone listings to parse_firewalld_zones, once for the running zones and once for
 * the permanent ones when they were printed. The zone parser works line by line and carries two
 * things between lines, the zone being filled and whether rich rules are being read.
 */
#include "core/modules/firewall/firewalld_state.hpp"

#include <algorithm>
#include <optional>

#include "core/modules/firewall/text_parts.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

namespace {

std::string first_line(const SectionMap& sections, std::string_view name) {
  auto lines = section_lines(sections, name);
  return lines.empty() ? std::string() : lines.front();
}

std::vector<std::string> words_of(std::string_view value) {
  std::vector<std::string> out;
  for (auto word : split_words(value)) out.emplace_back(word);
  return out;
}

}  // namespace

std::vector<FirewalldZone> parse_firewalld_zones(std::string_view body,
                                                 std::string_view default_zone) {
  std::vector<FirewalldZone> zones;
  std::optional<FirewalldZone> zone;
  bool rich_mode = false;
  for (std::string_view line : split_at(body, '\n')) {
    if (line.empty()) continue;
    // A line that starts without indentation opens a new zone, so the one before it is finished
    // and stored here; the last zone has no successor and is stored after the loop.
    if (line.front() != ' ' && line.front() != '\t') {
      if (zone) zones.push_back(std::move(*zone));
      zone.emplace();
      // The name ends at the first space: "public (active)" gives "public", and a header without a
      // space is taken whole.
      zone->name = std::string(line.substr(0, line.find(' ')));
      zone->active = line.find("active") != std::string_view::npos;
      zone->is_default =
          zone->name == default_zone || line.find("default") != std::string_view::npos;
      rich_mode = false;
      continue;
    }
    if (!zone) continue;
    const std::string_view trimmed = text::trim_unicode(line);
    // Rich rules follow their key on lines of their own, so they are told apart by shape. An IPv6
    // address in a rule has colons but no ": ", so the rule is still recognised and not split as a
    // key and value.
    if (rich_mode && trimmed.size() >= 4 && trimmed.starts_with("rule") &&
        !trimmed.ends_with(':') && trimmed.find(": ") == std::string_view::npos) {
      zone->rich_rules.emplace_back(trimmed);
      continue;
    }
    const size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trimmed.substr(0, colon);
    const std::string_view value = text::trim_unicode(trimmed.substr(colon + 1));
    // Any other key line ends the rich rules; only the "rich rules" branch below turns the mode on
    // again.
    rich_mode = false;
    if (key == "target") {
      std::string target(value);
      // firewalld writes some targets between percent signs, so "%%REJECT%%" is stored as
      // "REJECT".
      std::erase(target, '%');
      zone->target = std::move(target);
    } else if (key == "interfaces") {
      zone->interfaces = words_of(value);
    } else if (key == "sources") {
      zone->sources = words_of(value);
    } else if (key == "services") {
      zone->services = words_of(value);
    } else if (key == "ports") {
      zone->ports = words_of(value);
    } else if (key == "rich rules") {
      rich_mode = true;
      if (!value.empty()) zone->rich_rules.emplace_back(value);
    }
  }
  if (zone) zones.push_back(std::move(*zone));
  return zones;
}

std::vector<std::uint16_t> parse_ssh_service_port(std::string_view body) {
  std::vector<std::uint16_t> ports;
  for (std::string_view line : split_at(body, '\n')) {
    for (std::string_view word : split_words(line)) {
      // The length test drops a bare "/tcp" that has no port before it. From "22/tcp 2222/tcp
      // 22/udp" the result is 22 and 2222.
      if (word.size() <= 4 || !word.ends_with("/tcp")) continue;
      if (auto port = parse_unsigned(word.substr(0, word.size() - 4), 65535))
        ports.push_back(static_cast<std::uint16_t>(*port));
    }
  }
  if (ports.empty()) ports.push_back(22);
  return ports;
}

void read_firewalld_state(const SectionMap& sections, FirewallStatus& status) {
  status.firewalld_running = first_line(sections, "FWD_STATE") == "running";
  status.firewalld_enabled = first_line(sections, "FWD_ENABLED") == "enabled";
  // Must be set before the zones are parsed, because both parser calls below use it to mark the
  // default zone.
  status.default_zone = first_line(sections, "FWD_DEFAULT");
  status.zones = parse_firewalld_zones(section_body(sections, "FWD_ZONES"), status.default_zone);
  // Printed only while firewalld runs; a stopped one was read from its saved configuration.
  status.permanent_zones =
      sections.contains("FWD_PERMANENT")
          ? parse_firewalld_zones(section_body(sections, "FWD_PERMANENT"), status.default_zone)
          : status.zones;
  std::vector<std::string> services;
  for (const auto& line : section_lines(sections, "FWD_SERVICES"))
    for (auto word : split_words(line)) services.emplace_back(word);
  std::sort(services.begin(), services.end());
  status.firewalld_services = std::move(services);
  status.firewalld_ssh_ports = parse_ssh_service_port(section_body(sections, "FWD_SSHPORTS"));
}

}  // namespace quarn::firewall
