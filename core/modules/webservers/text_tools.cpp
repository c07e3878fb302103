/*
 * Edits text that is taken by value or copied first, so the caller's own string keeps its content.
 */
#include "core/modules/webservers/text_tools.hpp"

namespace quarn::webservers {

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // Stepping past the inserted text lets `with` contain `what`: "a" to "aa" turns "aba" into
  // "aabaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quarn::webservers
