#pragma once
// Switching a site on or off and deleting it, as shell steps by engine and by where its file
// was found (a change and the undo that takes it back after a failed test), and the removal of
// an OpenLiteSpeed virtual host from the main configuration with its script.
#include <optional>
#include <string>
#include <string_view>

#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

inline constexpr std::string_view cannot_toggle_message = "This site can't be enabled or disabled here.";

struct SiteChange {
  std::string change;
  std::string undo;
};

// The part of the path after its last "/".
std::string_view site_file_name(std::string_view path);
// Apache's site id: the file name without a final ".conf" (names of five characters or more).
std::string_view apache_site_id(std::string_view file_name);

// Nothing when this site cannot be switched this way (Caddy and OpenLiteSpeed sites, nginx
// "enabled-only" sites, a conf.d file already in the asked state).
std::optional<SiteChange> toggle_change(const Site& site, bool enable);
// nginx and Apache sites: a backup, the links or Apache site state, the file removed.
SiteChange delete_change(const Site& site);

// Letters, digits, ".", "_" and "-", and not "." or "..": safe as a folder name.
bool is_plain_folder_name(std::string_view name);
// The main configuration without the virtual host `name` (its block and the blank line before
// it) and without the listeners' map lines for it.
std::string ols_text_without_site(std::string_view text, std::string_view name);
// Checks the digest, backs up the main configuration, saves the virtual host folder as a tar
// archive, writes the new text, removes the folder and restarts; all of it taken back when the
// test fails. `name` must be a plain folder name.
std::string ols_delete_script(const EngineService& service, std::string_view name, std::string_view digest,
                              std::string_view new_text);
// Script lines that write base64 text over the main configuration "$m" (beside it, then renamed);
// on failure the backup "$qn_bk" is put back, `clean_up` (shell words ending in ";", or empty)
// runs, `failure` is printed and the script stops with status 5.
std::string ols_write_main_config(std::string_view base64, std::string_view failure, std::string_view clean_up = "");
// A script that only prints the message and stops before any change.
std::string refusal_script(std::string_view message);

}  // namespace quarn::webservers
