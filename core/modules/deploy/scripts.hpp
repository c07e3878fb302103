#pragma once
// The server-side scripts of deploy apps: the save script with the runner and the user script it
// installs, the removal, the git install command and the listing of all apps with their deploys.
#include <string>
#include <string_view>

#include "core/modules/deploy/app.hpp"

namespace quarn::deploy {

// Pure; the app must have passed validate_deploy_app.
std::string build_deploy_user_script(const App& app);
std::string build_deploy_runner(const App& app);
std::string build_deploy_save_script(const App& app);
std::string build_deploy_delete_script(std::string_view id);

// What a "Deploy now" task runs: the app's runner in manual mode.
std::string build_deploy_run_command(std::string_view id);

std::string_view deploy_git_install_command();
std::string_view deploy_listing_script();

}  // namespace quarn::deploy
