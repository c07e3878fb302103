#pragma once
// The built-in description of the application that the window needs before anything else runs:
// identity, the one window, the content security policy of the pages, the deep-link scheme and
// the icons of the installed program. Fixed when the program is built.
#include <array>
#include <string_view>

namespace quarn::platform {

struct WindowSettings {
  std::string_view label;
  std::string_view page;  // a key of the embedded front end, without the leading slash
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct AppConfiguration {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  WindowSettings main_window;
  // Directives of the pages' policy, before the script hashes of the embedded bundle are added.
  std::string_view content_security_policy;
  std::string_view deep_link_scheme;
  std::array<std::string_view, 3> icons;  // paths below packaging/ of the installed icons
};

struct SemanticVersion {
  int major;
  int minor;
  int patch;
};

struct PackageDetails {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

const AppConfiguration& app_configuration();
const PackageDetails& package_details();

}  // namespace quarn::platform
