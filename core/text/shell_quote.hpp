#pragma once
// The one quoting helper for values placed in shell scripts.
#include <string>
#include <string_view>
#include <vector>

namespace quarn::text {

// POSIX single quoting of one shell word: '' for the empty text, else the text between single
// quotes with each ' written as '\''.
std::string shell_single_quote(std::string_view text);
// The words each quoted so, one space between them ("" for none).
std::string shell_quote_words(const std::vector<std::string>& words);

}  // namespace quarn::text
