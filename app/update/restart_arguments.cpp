/*
 * Copies a command line without the arguments that start with "quarn:", but keeps the first entry
 * whatever it holds.
 */
#include "app/update/restart_arguments.hpp"

namespace quarn::update {

std::vector<std::string> restart_arguments(const std::vector<std::string>& first_command_line) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < first_command_line.size(); ++i)
    if (i == 0 || !first_command_line[i].starts_with("quarn:")) kept.push_back(first_command_line[i]);
  return kept;
}

}  // namespace quarn::update
