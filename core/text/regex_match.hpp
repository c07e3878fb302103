#pragma once
// Whether a text matches a regular expression (RE2 syntax), compiled at the call; a pattern that
// does not compile matches nothing. Anchor with "^" and "$" for a whole-text match.
#include <string_view>

namespace quarn::text {

bool regex_is_match(std::string_view text, std::string_view pattern);

}  // namespace quarn::text
