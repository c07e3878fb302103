#pragma once
// The one quoting helper for values placed in shell scripts.
#include <string>
#include <string_view>

namespace quarn::text {

// POSIX single quoting of one shell word: '' for the empty text, else the text between single
// quotes with each ' written as '\''.
std::string shell_single_quote(std::string_view text);

}  // namespace quarn::text
