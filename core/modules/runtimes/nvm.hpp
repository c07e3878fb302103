#pragma once
// nvm for the server's login user: the command line that loads nvm in a bash login shell, and the
// checks and command lines of installing, switching the default of and removing a version.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::runtimes {

// The nvm release that Quarn installs and the SHA-256 of that release's install.sh, one pair: a
// new release needs the digest of its own script. The front end shows the same number.
inline constexpr std::string_view NVM_VERSION = "0.40.6";
inline constexpr std::string_view NVM_INSTALL_SCRIPT_SHA256 =
    "2ef7e8d4373c1ffd70daa55f919f629e98a619543ffc0a8d892d77a5247e50e4";

// The raw-file host of nvm's install script: a built-in https base, overridable by
// QUARN_NVM_URL like the download sites.
std::string nvm_base_url();
// The install script of NVM_VERSION on that host.
std::string nvm_install_script_url();
// The SHA-256 (64 lower-case hex digits) that the install script must have: QUARN_NVM_SHA256
// when it holds such a digest (for a stand-in script beside QUARN_NVM_URL), else the built-in one.
std::string nvm_install_script_sha256();

// "Invalid version." unless the version passes VERSION_PATTERN.
std::optional<std::string> check_nvm_version(std::string_view version);

// "bash -lc '...'": nvm loaded without switching to a version, then the command line when
// loading worked.
std::string nvm_command(std::string_view command_line);

std::string nvm_install_command(std::string_view version, bool make_default);
std::string nvm_set_default_command(std::string_view version);
std::string nvm_uninstall_command(std::string_view version);

// The command line that downloads the install script and runs it only when it has `sha256`;
// refused when `sha256` is not a digest, since the script would then run unchecked.
std::expected<std::string, std::string> nvm_install_self_command(std::string_view url,
                                                                 std::string_view sha256);

}  // namespace quarn::runtimes
