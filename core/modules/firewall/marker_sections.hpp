#pragma once
// Probe output in sections, each one record: "@@NAME", then the argument and the body in base64
// (the shell function qn_sec of kSectionShell), or "@@NAME" alone for an empty one. The firewall
// and fail2ban probes print their topics this way: a tool's output, a rule's comment or a jail's
// name is never read as a header.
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

// Shell: `qn_sec NAME ARGUMENT BODY` prints one section (after text::kRecordShell).
inline constexpr std::string_view kSectionShell =
    "qn_sec() { qr_rec \"@@$1\" \"$(qr_b64 \"$2\")\" \"$(qr_b64 \"$3\")\"; }\n";

// The sections in order; lines that are no section are dropped. A "@@" line that does not read
// as a section ends the list (so no end marker after it counts).
std::vector<MarkerSection> parse_marker_sections(std::string_view output);

// Name to body; a later section of the same name wins.
using SectionMap = std::map<std::string, std::string, std::less<>>;
SectionMap section_map(std::string_view output);

// The named section's lines, trimmed of Unicode white space, empty ones dropped.
std::vector<std::string> section_lines(const SectionMap& sections, std::string_view name);

// The named section's body, empty when absent.
std::string_view section_body(const SectionMap& sections, std::string_view name);

}  // namespace quarn::firewall
