#pragma once
// The users scripts print "@@NAME" headers, each followed by one tool's raw output; these helpers
// cut such output into named sections and give a section's usable lines.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::users {

// Section name -> its lines joined by line feeds. A header with an argument ("@@B arg") also
// stores the argument under "B#arg".
using ScriptSections = std::map<std::string, std::string>;

ScriptSections split_script_sections(std::string_view output);

// The sections of a script that prints each one as a record "SEC|NAME|base64 of its text", and
// "END|1" last. "END" is there (empty) only when the end record came and every section read.
ScriptSections read_section_records(std::string_view output);

// The lines of a section that are not blank, untrimmed; nothing for an absent section.
std::vector<std::string_view> section_lines(const std::string* section);

// The section's text, or null when the script never printed its header.
const std::string* find_section(const ScriptSections& sections, std::string_view name);

// The standard start of every users script: sbin folders on PATH and the C locale, since the
// output is parsed.
inline constexpr std::string_view kScriptPrefix =
    R"(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"; export PATH; LC_ALL=C; export LC_ALL; )";

}  // namespace quarn::users
