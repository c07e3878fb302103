#pragma once
// Whether `sh -n` reads a script without a syntax error.
#include <string>

namespace quarn::test {

bool shell_syntax_ok(const std::string& script);

}  // namespace quarn::test
