#pragma once
// The firewall probes' section records, written in tests as lines: each "@@NAME argument" header
// line and the lines after it up to the next header become one section record, as qn_sec prints
// it ("@@NAME" alone when the argument and the body are empty).
#include <string>
#include <string_view>

#include "core/ssh/host_keys.hpp"

namespace quarn::test {

inline std::string section_records(std::string_view lines) {
  std::string out, name, argument, body;
  bool open = false, first = true;
  const auto close = [&] {
    if (!open) return;
    out += "@@" + name;
    if (!argument.empty() || !body.empty()) out += "|" + ssh::base64_encode(argument) + "|" + ssh::base64_encode(body);
    out += "\n";
  };
  std::size_t at = 0;
  while (at <= lines.size()) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    const std::string_view line = lines.substr(at, end - at);
    if (line.starts_with("@@")) {
      close();
      const std::string_view header = line.substr(2);
      const std::size_t blank = header.find(' ');
      name = std::string(header.substr(0, blank));
      argument = blank == std::string_view::npos ? "" : std::string(header.substr(blank + 1));
      body.clear();
      open = true;
      first = true;
    } else if (open) {
      body += (first ? "" : "\n") + std::string(line);
      first = false;
    }
    at = end + 1;
  }
  close();
  return out;
}

}  // namespace quarn::test
