/*
 * Works out where the program keeps its data and the user's ssh folder. The environment is first
 * gathered into a plain record, from which compute_data_dir and home_dir choose without reading
 * anything else, so the choice can be tried with made-up values.
 */
#include "core/store/data_dir.hpp"

#include "core/store/data_folder_lock.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace quarn::store {

namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// An empty or relative value counts as unset, and the next candidate is tried.
bool is_absolute(const std::optional<std::string>& value) {
  return value && value->starts_with('/');
}

std::optional<std::string> account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null result means that the user has no account entry. The strings found
  // lie in the buffer, hence the copy below.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

DataDirEnvironment current_data_dir_environment() {
  return DataDirEnvironment{environment_value("QUARN_DATA_DIR"), environment_value("XDG_DATA_HOME"),
                            environment_value("HOME"), account_home()};
}

std::optional<std::filesystem::path> home_dir(const DataDirEnvironment& environment) {
  if (is_absolute(environment.home)) return std::filesystem::path(*environment.home);
  if (is_absolute(environment.account_home)) {
    return std::filesystem::path(*environment.account_home);
  }
  return std::nullopt;
}

std::filesystem::path compute_data_dir(const DataDirEnvironment& environment) {
  if (is_absolute(environment.quarn_data_dir)) {
    return std::filesystem::path(*environment.quarn_data_dir);
  }
  if (is_absolute(environment.xdg_data_home)) {
    return std::filesystem::path(*environment.xdg_data_home) / "Quarn";
  }
  if (auto home = home_dir(environment)) return *home / ".local" / "share" / "Quarn";
  return std::filesystem::path(".") / "Quarn";
}

const std::filesystem::path& data_dir() {
  static std::once_flag once;
  static std::filesystem::path chosen;
  // The folder is settled at the first call, so later changes to the variables do not move it;
  // ssh_dir reads them each time.
  std::call_once(once, [] {
    chosen = compute_data_dir(current_data_dir_environment());
    make_private_folder(chosen);
  });
  return chosen;
}

std::filesystem::path servers_file() {
  return data_dir() / "servers.json";
}

std::filesystem::path settings_file() {
  return data_dir() / "settings.json";
}

std::optional<std::filesystem::path> ssh_dir() {
  auto home = home_dir(current_data_dir_environment());
  if (!home) return std::nullopt;
  return *home / ".ssh";
}

}  // namespace quarn::store
