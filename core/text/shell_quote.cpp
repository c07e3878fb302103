/*
 * Quotes words for the shell and words the refusal of a NUL; the two are separate steps, and
 * quoting does not call the check.
 */
#include "core/text/shell_quote.hpp"

namespace quarn::text {

std::string shell_single_quote(std::string_view text) {
  if (text.empty()) return "''";
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quoted run is closed, an escaped quote
    // added and a new run opened.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string nul_refusal(std::string_view what) {
  std::string text(what);
  text += " holds a NUL character, which a server command cannot carry.";
  return text;
}

std::optional<std::string> command_refusal(std::string_view command) {
  if (holds_nul(command)) return nul_refusal("A value of this command");
  return std::nullopt;
}

std::string shell_quote_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    // An empty first word still leaves '' in out, so its space is kept.
    if (!out.empty()) out += ' ';
    out += shell_single_quote(word);
  }
  return out;
}

}  // namespace quarn::text
