#pragma once
// nvm for the server's login user: the command line that loads nvm in a bash login shell, and the
// checks and command lines of installing, switching the default of and removing a version.
#include <optional>
#include <string>
#include <string_view>

namespace quarn::runtimes {

// "Invalid version." unless the version passes VERSION_PATTERN.
std::optional<std::string> check_nvm_version(std::string_view version);

// "bash -lc '...'": nvm loaded without switching to a version, then the command line when
// loading worked.
std::string nvm_command(std::string_view command_line);

std::string nvm_install_command(std::string_view version, bool make_default);
std::string nvm_set_default_command(std::string_view version);
std::string nvm_uninstall_command(std::string_view version);

}  // namespace quarn::runtimes
