/*
 * Hands a password to a shell script as one input line, and refuses what would not fit on one
 * line.
 */
#include "core/modules/databases/password_input.hpp"

namespace quarn::databases {

std::string password_stdin_part(std::string_view variable) {
  std::string out = "IFS= read -r QN_PW; [ -n \"$QN_PW\" ] && export ";
  out += variable;
  out += "=\"$QN_PW\"; ";
  return out;
}

std::optional<std::string> check_password_input(std::string_view password) {
  // The length 3 keeps the NUL in the searched set; without it the set would end before the NUL.
  if (password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos) return std::nullopt;
  return "The password cannot hold a line break or a NUL character.";
}

}  // namespace quarn::databases
