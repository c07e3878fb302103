#pragma once
// Paths the user writes relative to the home folder.
#include <string>
#include <string_view>

namespace quarn::text {

// "~/rest" (or "~\rest") becomes the home folder joined with rest; anything else is unchanged.
std::string expand_tilde(std::string_view path);

}  // namespace quarn::text
