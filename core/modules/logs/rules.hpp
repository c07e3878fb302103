#pragma once
// logrotate rule files: which paths may be read and written, the text of a new rule block, the
// dry run that checks a text, and the save that keeps a copy of the file it replaces.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::logs {

// "/etc/logrotate.conf", or a plain name directly in /etc/logrotate.d.
bool logrotate_rule_path_allowed(std::string_view path);

struct RuleParams {
  std::vector<std::string> paths;
  std::string frequency;
  std::uint32_t keep = 0;
  bool compress = false;
  std::string maxsize;
  bool copytruncate = false;
};

// The first failed check's sentence, or the settings with `maxsize` trimmed.
std::expected<RuleParams, std::string> logrotate_rule_params(RuleParams params);
std::string logrotate_rule_text(const RuleParams& params);

std::string logrotate_read_command(std::string_view path);

// Takes the new text on standard input; exits 0 when logrotate's dry run found no error, and
// otherwise prints why.
std::string_view rule_check_script();

// Takes the new text (`bytes` long) on standard input; copies the old file to the backup folder
// under its base name and `stamp` first (a copy that fails does not stop the save), then puts the
// whole text in place through a link.
std::string rule_save_script(std::string_view path, std::int64_t stamp, std::uint64_t bytes);

}  // namespace quarn::logs
