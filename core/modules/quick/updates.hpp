#pragma once
// Package updates: the listing of pending updates for apt, dnf, yum and apk, the index refresh,
// the install commands (all or security only) and the switch of automatic security updates.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::quick {

struct PackageUpdate {
  std::string name;
  std::string current;
  std::string available;
  bool security = false;
};

struct UpdatesInfo {
  std::string manager;
  std::vector<PackageUpdate> packages;
  std::optional<double> checked;
  std::uint32_t security_count = 0;
  bool complete = false;
};

extern const std::string_view kQuickUpdatesScript;
extern const std::string_view kQuickRefreshCommand;

UpdatesInfo parse_updates_list(std::string_view output);

// The names that may go into an apt command line, each single-quoted, joined by blanks; empty
// when none is left.
std::string security_package_args(const std::vector<std::string>& names);

// The install command for the listing's manager; "There is nothing to install." when there is
// no known manager or no usable security name.
std::expected<std::string, std::string> install_updates_command(const UpdatesInfo& info,
                                                                bool security_only);

// "Automatic updates are supported with apt and dnf." for any other manager.
std::expected<std::string, std::string> auto_updates_command(std::string_view manager, bool on);

json::Document to_json(const UpdatesInfo& info);

}  // namespace quarn::quick
