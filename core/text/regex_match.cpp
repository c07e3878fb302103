/*
 * Compiles the pattern for one call and searches for it anywhere in the text.
 */
#include "core/text/regex_match.hpp"

#include <re2/re2.h>

namespace quarn::text {

bool regex_is_match(std::string_view text, std::string_view pattern) {
  RE2::Options options;
  // RE2 would otherwise log each pattern that fails to compile.
  options.set_log_errors(false);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  return re.ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace quarn::text
