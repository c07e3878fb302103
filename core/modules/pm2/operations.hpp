#pragma once
// The checks and command lines of the PM2 changes: start, boot start, save, scale, the per-app
// actions, log follow and PM2's installation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/pm2/discovery.hpp"

namespace quarn::pm2 {

struct StartRequest {
  std::string script;
  std::string name;
  std::uint32_t instances = 1;
  std::string cwd;
};

// Each answers the sentence for the user when a value is refused, nothing otherwise.
std::optional<std::string> check_start(const StartRequest& request);
std::optional<std::string> check_scale(std::string_view name, std::uint32_t instances);
std::optional<std::string> check_action(std::string_view verb, std::string_view name);
std::optional<std::string> check_log_path(std::string_view path);

std::string start_title(const StartRequest& request);
// Start, then save, both as the owner; the save runs only when the start succeeded.
std::string start_command(const Pm2Context& context, const StartRequest& request);
std::string scale_command(const Pm2Context& context, std::string_view name,
                          std::uint32_t instances);
// Whether pm2 takes the name for an app's name: it reads "-lead" as an option, "all" as every app
// and "/x/" as a pattern.
bool pm2_reads_as_name(std::string_view name);
// The verb on the app by its name, or by its processes' ids where pm2 would read the name as
// something else. (The name itself otherwise: pm2 reads a name of digits as that app's, before
// any id.)
std::string action_command(const Pm2Context& context, std::string_view verb, std::string_view name,
                           const std::vector<std::int64_t>& ids);
std::string log_follow_command(std::string_view path);

// Boot start, run as root: a fixed systemd unit for the owner (no owner program runs as root),
// then the owner's own "pm2 save". Refused for an owner or path of unsafe characters.
std::expected<std::string, std::string> enable_boot_command(const Pm2Context& context);
std::string boot_unit_text(const Pm2Context& context);

// Runs as root: npm is used only when it and its folders belong to root and are not writable
// by others; the exit status is npm's, with the last 20 lines of its output.
extern const std::string_view kPm2InstallScript;

}  // namespace quarn::pm2
