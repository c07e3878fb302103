#pragma once
// Whether `sh -n` reads a script without a syntax error; a command line's standard output.
#include <string>

namespace quarn::test {

bool shell_syntax_ok(const std::string& script);

// Runs `command` with sh (error output stays the test's) and gives what it printed.
std::string shell_output(const std::string& command);

}  // namespace quarn::test
