/*
 * Cuts views out of the caller's text without copying, so the results are valid only as long as
 * its storage.
 */
#include "core/text/blanks_and_splits.hpp"

namespace quarn::text {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(ascii_blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ascii_blanks) - first + 1);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    // For "a," start becomes 2, the size, and substr(2) then gives the empty last piece.
    start = end + 1;
  }
}

}  // namespace quarn::text
