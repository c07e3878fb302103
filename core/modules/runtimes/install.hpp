#pragma once
// Installing an official Node.js, Go or Bun build under RUNTIMES_ROOT, pointing the commands in
// DEFAULT_LINK_DIR at one install (or handing the default back to a system package), deleting an
// install, and removing a runtime that a package manager installed.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/runtimes/frame.hpp"

namespace quarn::runtimes {

inline constexpr std::string_view DEFAULT_LINK_DIR = "/usr/local/bin";

// The download sites: built-in https bases, each overridable like the release lists'.
std::string go_download_base_url();  // QUARN_GO_DL_URL
std::string github_base_url();       // QUARN_GITHUB_URL (Bun's release downloads)

// Shell prelude of download and package scripts: strict mode, the system PATH, `need TOOL
// PACKAGE` and `dl URL FILE`; a blank line follows it.
extern const std::string_view INSTALL_PRELUDE;

std::string_view kind_title(RuntimeKind kind);  // "Node.js", "Go", "Bun"
const std::vector<std::string_view>& runtime_binaries(RuntimeKind kind);
const std::vector<std::string_view>& accepted_arches(RuntimeKind kind);
// "v22.11.0", "go1.22.1", "1.1.34": the version word that the version command prints.
std::string expected_version_text(RuntimeKind kind, std::string_view version);
// RUNTIMES_ROOT/kind/version.
std::string install_folder(RuntimeKind kind, std::string_view version);

std::string runtime_install_script(RuntimeKind kind, std::string_view version,
                                   std::string_view arch);
std::string runtime_link_script(RuntimeKind kind, std::string_view bin_dir,
                                std::string_view version);
std::string runtime_unlink_script(RuntimeKind kind, std::string_view version);
std::string runtime_uninstall_script(RuntimeKind kind, std::string_view version);

// rt_install's checks; the script (install, then the link script with makeDefault).
std::expected<std::string, std::string> install_command(RuntimeKind kind, std::string_view version,
                                                        std::string_view arch, bool make_default);
// rt_set_default's checks; the link or unlink script as "sh -c '...'".
std::expected<std::string, std::string> set_default_command(RuntimeKind kind,
                                                            std::string_view path,
                                                            std::string_view bin_dir,
                                                            std::string_view version);
// The answer of a switch that ended with status 0.
std::string set_default_answer(RuntimeKind kind, std::string_view version,
                               std::string_view stdout_text);
std::expected<std::string, std::string> uninstall_command(RuntimeKind kind,
                                                          std::string_view version);
std::expected<std::string, std::string> remove_package_command(std::string_view package,
                                                               std::string_view manager);

}  // namespace quarn::runtimes
