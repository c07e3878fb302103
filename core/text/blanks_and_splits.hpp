#pragma once
// Trimming text and cutting it at a separator, as the readers of remote output and configuration
// files take it.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::text {

// White space as those readers take it: blank, tab, carriage return, line feed, vertical tab, form
// feed.
inline constexpr std::string_view ascii_blanks = " \t\r\n\v\f";

// The text without ASCII white space at either end.
std::string_view trim_blanks(std::string_view text);

// The pieces between the separators, empty ones kept: an empty text is one empty piece, and the
// pieces joined by the separator give the text back.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The pieces (texts or views) with the separator between each two: split_at read backwards.
template <class Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace quarn::text
