/*
 * Expands a leading tilde with the home folder that the store layer finds from the current
 * environment.
 */
#include "core/text/home_path.hpp"

#include <filesystem>

#include "core/store/data_dir.hpp"

namespace quarn::text {

std::string expand_tilde(std::string_view path) {
  if (path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\'))
    return std::string(path);
  auto home = store::home_dir(store::current_data_dir_environment());
  // With no home folder found, the tilde stays in the path.
  if (!home) return std::string(path);
  return (*home / std::filesystem::path(std::string(path.substr(2)))).string();
}

}  // namespace quarn::text
