/*
 * Helpers for reading text output; trim_space narrows a view, so its result lives no longer than
 * the caller's text.
 */
#include "core/modules/databases/text_lines.hpp"

#include <cctype>

#include "core/text/lines.hpp"

namespace quarn::databases {

std::vector<std::string_view> lines_of(std::string_view text) { return text::split_lines(text); }

// The casts matter: isspace is undefined for negative char values.
std::string_view trim_space(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace quarn::databases
