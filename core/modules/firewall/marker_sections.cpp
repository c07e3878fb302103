/*
 * Parses probe output into a list of sections, then into a map from which a body or its trimmed
 * lines are looked up. The map drops each section's argument, so code that needs it must use the
 * list.
 */
#include "core/modules/firewall/marker_sections.hpp"

#include "core/modules/firewall/text_parts.hpp"
#include "core/text/record.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

std::vector<MarkerSection> parse_marker_sections(std::string_view output) {
  std::vector<MarkerSection> sections;
  for (std::string_view line : split_at(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("@@")) continue;
    // Without a '|', find gives npos and kind is the whole line: "@@ufw" becomes section "ufw"
    // with an empty argument and body.
    const std::string_view kind = line.substr(0, line.find('|'));
    if (line == kind) {
      sections.push_back({std::string(kind.substr(2)), {}, {}});
      continue;
    }
    auto fields = text::read_record(line, kind, "bb");
    // A section that does not read ends the reply here: what follows is not known to be whole.
    if (!fields) break;
    sections.push_back({std::string(kind.substr(2)), text::lossy_utf8_text((*fields)[0]),
                        text::lossy_utf8_text((*fields)[1])});
  }
  return sections;
}

SectionMap section_map(std::string_view output) {
  SectionMap map;
  for (auto& section : parse_marker_sections(output))
    map.insert_or_assign(std::move(section.name), std::move(section.body));
  return map;
}

// The view points into the map's own string, so it holds only while that entry stays unchanged; an
// absent section and an empty body look the same.
std::string_view section_body(const SectionMap& sections, std::string_view name) {
  auto found = sections.find(name);
  return found == sections.end() ? std::string_view() : std::string_view(found->second);
}

std::vector<std::string> section_lines(const SectionMap& sections, std::string_view name) {
  std::vector<std::string> lines;
  for (std::string_view line : split_at(section_body(sections, name), '\n')) {
    auto trimmed = text::trim_unicode(line);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

}  // namespace quarn::firewall
