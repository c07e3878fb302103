#pragma once
// The versions of Node.js, Go and Bun that their vendors publish, fetched on the server with
// curl, newest first, with the release lines offered for selection.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/runtimes/frame.hpp"

namespace quarn::runtimes {

// The outside hosts: built-in https bases, each overridable by its QUARN_<NAME>_URL when the
// override matches ^https?://[A-Za-z0-9.:_/-]+$.
std::string nodejs_base_url();      // QUARN_NODEJS_URL
std::string go_base_url();          // QUARN_GO_URL
std::string github_api_base_url();  // QUARN_GITHUB_API_URL
std::string npm_registry_url();     // QUARN_NPM_REGISTRY_URL
bool is_override_url(std::string_view url);
// The variable's value when it passes is_override_url, else the built-in base; no trailing "/".
std::string base_url(const char* variable, std::string_view built_in);
// The host part of a base ("nodejs.org").
std::string url_host(std::string_view url);

struct AvailableVersions {
  std::vector<std::string> versions;
  std::vector<std::pair<std::string, std::string>> lines;
};

// The command line of the kind's release list (node as it is, go and bun as "sh -c '...'").
std::string available_command(RuntimeKind kind);

// The list read from the command's stdout; `arch` narrows Node.js releases to that build.
std::expected<AvailableVersions, std::string> parse_available(
    RuntimeKind kind, std::string_view stdout_text, const std::optional<std::string>& arch);

json::Document to_json(const AvailableVersions& available);

}  // namespace quarn::runtimes
