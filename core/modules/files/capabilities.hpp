#pragma once
// What the file manager needs to know of a server once: home, user, archive tools, package
// manager, and the names of its users and groups.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::files {

struct FilesCapabilities {
  std::string home = "/";
  std::string user;
  std::vector<std::string> tools;
  std::optional<std::string> package_manager;
  std::vector<std::string> users;
  std::vector<std::string> groups;
};

extern const std::string_view capabilities_script;

FilesCapabilities parse_capabilities(std::string_view output);

json::Document to_json(const FilesCapabilities& caps);

}  // namespace quarn::files
