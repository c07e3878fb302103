/*
 * Splits probe output in one pass over its lines, collecting body lines until the next header or
 * the end closes the section. The map and the lookups build on that parse, and a missing section
 * reads the same as an empty one. section_body returns a view into the map, so the map must
 * outlive it.
 */
#include "core/modules/firewall/marker_sections.hpp"

#include "core/modules/firewall/text_parts.hpp"
#include "core/text/utf8.hpp"

namespace quarn::firewall {

std::vector<MarkerSection> parse_marker_sections(std::string_view output) {
  std::vector<MarkerSection> sections;
  std::vector<std::string_view> body;
  bool open = false;
  // Does nothing before the first header, when there is no last section to write to.
  auto close = [&] {
    if (!open) return;
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
      if (i > 0) text += '\n';
      text += body[i];
    }
    sections.back().body = std::move(text);
    body.clear();
  };
  for (std::string_view line : split_at(output, '\n')) {
    if (line.size() >= 2 && line.starts_with("@@")) {
      close();
      std::string_view header = line.substr(2);
      const size_t blank = header.find(' ');
      MarkerSection section;
      // "@@RULES v4" gives the name RULES and the argument v4; without a blank, npos makes substr
      // take the whole header.
      section.name = std::string(header.substr(0, blank));
      if (blank != std::string_view::npos) section.argument = std::string(header.substr(blank + 1));
      sections.push_back(std::move(section));
      open = true;
    } else if (open) {
      body.push_back(line);
    }
  }
  // No header follows the last section, so it is closed here.
  close();
  return sections;
}

SectionMap section_map(std::string_view output) {
  SectionMap map;
  for (auto& section : parse_marker_sections(output))
    map.insert_or_assign(std::move(section.name), std::move(section.body));
  return map;
}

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
