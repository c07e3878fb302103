#pragma once
// How a database password reaches an engine's client: as the first line of standard input, read
// into the shell variable QN_PW and exported under the client's own variable only when it is not
// empty. It never stands on a command line or in the script text.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::databases {

// "IFS= read -r QN_PW; [ -n "$QN_PW" ] && export VARIABLE="$QN_PW"; "
std::string password_stdin_part(std::string_view variable);

// A password with a line feed, a carriage return or NUL would spill into the client's input: the
// sentence that refuses it, or none.
std::optional<std::string> check_password_input(std::string_view password);

}  // namespace quarn::databases
