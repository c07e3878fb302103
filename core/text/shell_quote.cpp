#include "core/text/shell_quote.hpp"

namespace quarn::text {

std::string shell_single_quote(std::string_view text) {
  if (text.empty()) return "''";
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string shell_quote_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += shell_single_quote(word);
  }
  return out;
}

}  // namespace quarn::text
