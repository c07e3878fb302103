#pragma once
// The command line of the restart after an update.
#include <string>
#include <vector>

namespace quarn::update {

// The program's first command line without its quarn:// links: the first start has acted on
// them, and the restart must not open them a second time.
std::vector<std::string> restart_arguments(const std::vector<std::string>& first_command_line);

}  // namespace quarn::update
