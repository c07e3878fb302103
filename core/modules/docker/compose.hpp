#pragma once
// Compose projects: the engine's project listing, the check of an edited file, its backup and
// write, and the command lines of the project verbs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct ComposeProject {
  std::string name, status;
  std::vector<std::string> config_files;
};

inline constexpr std::string_view compose_list_command = "docker compose ls -a --format json";
inline constexpr std::string_view compose_plugin_missing =
    "The Docker Compose plugin is not installed on this server (package docker-compose-plugin).";

// The files of a project as Compose joins them (its listing's ConfigFiles, a container's
// com.docker.compose.project.config_files label): each an absolute path, after a ','. Only a ','
// before a '/' parts two of them, so that a folder such as "/srv/a,b" stays one path; a piece that
// is no absolute path is no file Compose wrote, and is left out.
std::vector<std::string> compose_file_list(std::string_view joined);

// None when the output is not one JSON array.
std::optional<std::vector<ComposeProject>> read_compose_listing(std::string_view output);
std::optional<ComposeProject> compose_project_from_json(const json::Value& element);
json::Document to_json(const std::vector<ComposeProject>& projects);

// The text before the last "/"; "/" when that is the first character; "" without a "/".
std::string parent_directory(std::string_view path);

// Reads the text on standard input (`bytes` long) into a temporary file and lets the engine check
// it with the real file's directory as the project directory; a copy that is not whole is never
// checked.
std::string compose_check_script(std::string_view path, std::size_t bytes);
// A word of the engine's message with the temporary file's path replaced by the file name.
std::string rewrite_compose_error_word(std::string_view word, std::string_view file_name);
// The message on one line, its words rewritten.
std::string compose_error_text(std::string_view message, std::string_view path);

// Compose's own rule for project names, checked before a save writes anything.
bool is_compose_project_name(std::string_view name);
inline constexpr std::string_view compose_project_name_message =
    "Project names use lowercase letters, digits, '-' and '_', and start with a letter or digit.";

// Creates the file's folder and the backup folder, and copies an existing file to the backup;
// a failed copy fails the script. The copies keep their file's mode, so a new backup folder is
// made for root alone: Compose files hold passwords, and the file's own folder may have kept
// others out.
std::string compose_backup_script(std::string_view path, std::string_view project,
                                  std::int64_t seconds);
// Puts the text from standard input over the file only when all of its bytes arrived, so that a
// transfer cut short leaves the file as it was; the file keeps its owner and mode.
std::string compose_write_script(std::string_view path, std::size_t bytes);
std::string compose_up_script(std::string_view path, std::string_view project);

// "compose -p 'name'" and " -f 'file'" for each file.
std::string compose_base_args(std::string_view project, const std::vector<std::string>& files);

struct ComposeProjectInput {
  std::string name;
  std::vector<std::string> config_files;
};
std::expected<ComposeProjectInput, std::string> compose_project_input_from_json(
    const json::Document& value);

enum class ComposeVerb { up, down, restart, pull, stop, start };
std::expected<ComposeVerb, std::string> compose_verb_from_json(const json::Document& value);
std::string_view compose_verb_word(ComposeVerb verb);
std::string compose_action_title(ComposeVerb verb, std::string_view project);
std::string compose_action_command(const ComposeProjectInput& project, ComposeVerb verb);

}  // namespace quarn::docker
