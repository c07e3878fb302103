#pragma once
// A deploy app as the server keeps it (/etc/quarn/deploy/<id>.json), the status each deploy leaves
// behind, their rules, the built-in command presets and the names of the app's files on the server.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"

namespace quarn::deploy {

struct App {
  std::string id;
  std::string name;
  std::string repo;
  std::string branch;
  std::string path;
  std::string user;
  std::string commands;
  bool auto_deploy = false;
};

// One deploy that ran; separate from the backup plans' status record of the same name.
struct Status {
  std::string status;
  double started = 0;
  double finished = 0;
  std::string commit;
  std::string message;
  std::string error;
};

// All eight keys are required; unknown keys are ignored.
std::expected<App, std::string> app_from_json(const json::Document& value);
json::Document app_to_json(const App& app);
std::expected<Status, std::string> status_from_json(const json::Document& value);
json::Document status_to_json(const Status& status);

// The message of the first rule the app breaks, or none. Nothing is trimmed or corrected.
std::optional<std::string> validate_deploy_app(const App& app);

// "^[a-z0-9-]{1,36}$": ids that paths and crontab markers may carry unquoted.
bool is_valid_app_id(std::string_view id);

// "git@…" and "ssh://…" repositories get a deploy key of their own.
bool is_ssh_repo(std::string_view repo);

// Eight lower-case hexadecimal digits from a random version 4 UUID.
std::string new_deploy_app_id();

// Name and commands of each built-in preset, in the order the editor offers them.
const std::array<std::pair<std::string_view, std::string_view>, 5>& deploy_presets();

std::string app_record_path(std::string_view id);
std::string app_key_path(std::string_view id);
std::string app_runner_path(std::string_view id);
std::string app_user_script_path(std::string_view id);
std::string app_state_folder(std::string_view id);
std::string app_lock_path(std::string_view id);
std::string app_cron_marker(std::string_view id);

}  // namespace quarn::deploy
