#pragma once
// Reader of the user's OpenSSH client configuration (~/.ssh/config and its includes), listing
// every concrete host alias with the settings OpenSSH would apply to it. Read only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ssh_config {

struct SshConfigBlock {
  std::vector<std::string> patterns;           // empty for a "match" section
  std::map<std::string, std::string> options;  // lower-cased keyword -> first value
};

struct SshConfigHost {
  std::string alias;
  std::string host;
  uint16_t port = 22;
  std::optional<std::string> user;
  std::optional<std::string> key_path;
  std::optional<std::string> jump_host;
};

// Never fails: a missing or unreadable file gives an empty list.
std::vector<SshConfigHost> load_ssh_config_hosts(const std::filesystem::path& path);

// Appends the blocks of one file's text; includes are followed up to depth 4 and only when
// there is a base folder for relative paths.
void parse_ssh_config_file(std::string_view text, std::vector<SshConfigBlock>& blocks,
                           const std::optional<std::filesystem::path>& base, int depth);

// The files an include path stands for ("*" and "?" in the file name only), sorted by name.
std::vector<std::filesystem::path> expand_include_pattern(const std::filesystem::path& path);

// "*" any run, "?" one character, all else literal and case-sensitive; the whole text must match.
bool wildcard_match(std::string_view pattern, std::string_view text);

std::vector<SshConfigHost> list_hosts(const std::vector<SshConfigBlock>& blocks);

// {"alias","host","port","user","keyPath","jumpHost"} in that order; absent values are null.
nlohmann::ordered_json to_json(const SshConfigHost& host);

}  // namespace quarn::ssh_config
