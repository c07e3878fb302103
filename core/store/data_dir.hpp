#pragma once
// The data directory (every file of the application on this machine) and the user's SSH folder.
#include <filesystem>
#include <optional>
#include <string>

namespace quarn::store {

// The environment that decides the data directory; each value as read, absent when unset.
struct DataDirEnvironment {
  std::optional<std::string> quarn_data_dir;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // The home folder of the current user in the password database.
  std::optional<std::string> account_home;
};

DataDirEnvironment current_data_dir_environment();

// The user's home folder: HOME when it is an absolute path, else the password database entry.
std::optional<std::filesystem::path> home_dir(const DataDirEnvironment& environment);

// QUARN_DATA_DIR when it is an absolute path (exactly as set), else $XDG_DATA_HOME/Quarn when
// that is an absolute path, else <home>/.local/share/Quarn, else the relative path "./Quarn".
std::filesystem::path compute_data_dir(const DataDirEnvironment& environment);

// The data directory of this process: chosen on the first call, created with its parents and
// made private to its user (a failure shows later as the errors of the files in it), and
// unchanged for the rest of the run.
const std::filesystem::path& data_dir();

std::filesystem::path servers_file();
std::filesystem::path settings_file();

// <home>/.ssh, or nothing when the home folder cannot be found. The folder is not created.
std::optional<std::filesystem::path> ssh_dir();

}  // namespace quarn::store
