#include "core/modules/users/sections.hpp"

#include "core/modules/users/text_reading.hpp"
#include "core/text/record.hpp"
#include "core/text/record_text.hpp"
#include "core/text/utf8.hpp"

namespace quarn::users {

ScriptSections split_script_sections(std::string_view output) {
  ScriptSections sections;
  std::optional<std::string> current;
  std::string collected;
  bool first_line = true;
  auto store = [&] {
    if (current) sections.insert_or_assign(*current, collected);
  };
  for (auto line : split_keep(output, '\n')) {
    if (line.size() >= 2 && line.starts_with("@@")) {
      store();
      std::string_view rest = line.substr(2);
      const size_t space = rest.find(' ');
      if (space == std::string_view::npos) {
        current = std::string(rest);
      } else {
        current = std::string(rest.substr(0, space));
        const auto arg = rest.substr(space + 1);
        if (!arg.empty()) sections.insert_or_assign(*current + "#arg", std::string(arg));
      }
      collected.clear();
      first_line = true;
      continue;
    }
    // The line feed goes in front of every line but the first, so a body does not begin with one.
    if (!first_line) collected += '\n';
    collected += line;
    first_line = false;
  }
  store();
  return sections;
}

ScriptSections read_section_records(std::string_view output) {
  ScriptSections sections;
  // A section goes to the page: a name in it that is not UTF-8 (useradd takes such bytes) is read
  // as U+FFFD, which the page's JSON can carry.
  const auto records = text::read_text_records(output, "SEC", "pb");
  for (const auto& r : records.rows) sections.insert_or_assign(r[0], r[1]);
  if (!records.refused && !text::read_records(output, "END", "p").rows.empty())
    sections.insert_or_assign("END", std::string());
  return sections;
}

// The views point into the section's own string, so the map holding it must outlive them.
std::vector<std::string_view> section_lines(const std::string* section) {
  std::vector<std::string_view> lines;
  if (!section) return lines;
  for (auto line : split_keep(*section, '\n'))
    if (!text::trim_unicode(line).empty()) lines.push_back(line);
  return lines;
}

// The pointer refers to the map's entry and is valid while that entry exists.
const std::string* find_section(const ScriptSections& sections, std::string_view name) {
  auto it = sections.find(std::string(name));
  return it == sections.end() ? nullptr : &it->second;
}

}  // namespace quarn::users
