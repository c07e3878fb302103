/*
 * Reduces an installer's output to the few lines that explain a failure. A single pass collects
 * the lines that are not blank and, in a second list, those recognised as reasons; the second list
 * is used if it holds anything. Both lists are views into the caller's text, and only the joined
 * result is a copy.
 */
#include "app/update/installer_output.hpp"

#include <vector>

namespace quarn::update {

namespace {

constexpr std::size_t shown_lines = 6;

// Of nine lines, `first` is 3 and the last six are kept.
std::string joined_tail(const std::vector<std::string_view>& lines) {
  std::string text;
  const std::size_t first = lines.size() > shown_lines ? lines.size() - shown_lines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!text.empty()) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string installer_reason(std::string_view output) {
  std::vector<std::string_view> reasons;
  std::vector<std::string_view> printed;
  // apt lists each unmet dependency indented below its heading, and dpkg says why below its error.
  bool details_follow = false;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto start = line.find_first_not_of(' ');
    // A blank line ends a block of details, so indented text after it is not taken for a reason.
    if (start == std::string_view::npos) {
      details_follow = false;
      continue;
    }
    const bool indented = start > 0;
    line.remove_prefix(start);
    printed.push_back(line);
    if (indented && details_follow) {
      reasons.push_back(line);
      continue;
    }
    details_follow = false;
    // The heading itself is not kept as a reason, only the indented lines below it.
    if (line.starts_with("The following packages have unmet dependencies:")) {
      details_follow = true;
    } else if (line.starts_with("dpkg: error") || line.starts_with("dpkg: dependency problems")) {
      reasons.push_back(line);
      details_follow = true;
    } else if (line.starts_with("E: ")) {
      reasons.push_back(line);
    }
  }
  return joined_tail(reasons.empty() ? printed : reasons);
}

}  // namespace quarn::update
