/*
 * Finds lines and marker lines in a text, giving views into it, so the results are valid only
 * while the caller's text lives. Both cuts and has_line share one scan, cut_at, and differ in
 * whether it stops at the first match. has_line_starting goes through split_lines instead.
 */
#include "core/text/lines.hpp"

namespace quarn::text {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After a last line without a line feed, end is the size, so start passes it and the loop
    // ends.
    start = end + 1;
  }
  return lines;
}

namespace {

std::optional<std::pair<std::string_view, std::string_view>> cut_at(std::string_view text,
                                                                    std::string_view marker,
                                                                    bool last) {
  std::optional<std::pair<std::string_view, std::string_view>> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Past the line feed, or the size when there is none, so that substr(next) below stays in
    // range.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == marker) {
      // For "a\nM\nb" and the marker "M" the parts are "a\n" and "b". With last set, a later match
      // replaces this one.
      found = std::pair{text.substr(0, start), text.substr(next)};
      if (!last) break;
    }
    start = next;
  }
  return found;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> cut_at_line(std::string_view text,
                                                                         std::string_view marker) {
  return cut_at(text, marker, false);
}

std::optional<std::pair<std::string_view, std::string_view>> cut_at_last_line(std::string_view text,
                                                                              std::string_view marker) {
  return cut_at(text, marker, true);
}

bool has_line(std::string_view text, std::string_view marker) {
  return cut_at(text, marker, false).has_value();
}

bool has_line_starting(std::string_view text, std::string_view head) {
  for (const auto line : split_lines(text))
    if (line.starts_with(head)) return true;
  return false;
}

}  // namespace quarn::text
