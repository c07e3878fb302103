#pragma once
// The server-side scripts of backup plans: the job script each plan installs, its install and
// removal, the listing of plans with their last runs and archives, and the archive download copy.
#include <string>
#include <string_view>

#include "core/modules/backups/plan.hpp"

namespace quarn::backups {

// Pure; the plan is not validated (the preview shows scripts of unfinished plans).
std::string build_backup_script(const Plan& plan);
std::string build_install_script(const Plan& plan);
std::string build_removal_script(std::string_view id, bool remove_archives);
std::string_view backup_listing_script();

// The copy of an archive that the login may read, and its clean-up.
std::string build_download_copy_script(std::string_view path, std::string_view temporary,
                                       std::string_view login);
std::string build_download_cleanup_script(std::string_view temporary);

// The command a "Run now" task runs: the job script, then the new status line.
std::string build_run_command(std::string_view id);

}  // namespace quarn::backups
