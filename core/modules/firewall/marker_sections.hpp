#pragma once
// Cutting probe output into sections opened by "@@NAME [argument]" header lines. The firewall
// and fail2ban probes print their topics this way.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::firewall {

struct MarkerSection {
  std::string name;
  std::string argument;
  std::string body;

  bool operator==(const MarkerSection&) const = default;
};

// Lines before the first header belong to no section and are dropped; bodies keep their lines
// as they came (a "\r" before a "\n" included), joined with "\n".
std::vector<MarkerSection> parse_marker_sections(std::string_view output);

// Name to body; a later section of the same name wins.
using SectionMap = std::map<std::string, std::string, std::less<>>;
SectionMap section_map(std::string_view output);

// The named section's lines, trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> section_lines(const SectionMap& sections, std::string_view name);

// The named section's body, empty when absent.
std::string_view section_body(const SectionMap& sections, std::string_view name);

}  // namespace quarn::firewall
