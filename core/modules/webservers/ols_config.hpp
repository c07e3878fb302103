#pragma once
// OpenLiteSpeed's main configuration read as lines: its top-level blocks (listeners, virtual
// hosts), the listeners with their port and secure flag, and the read of the file together with
// its SHA-256 digest, which change scripts compare before they write it back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/exec_output.hpp"

namespace quarn::webservers {

inline constexpr std::string_view ols_server_root = "/usr/local/lsws";
inline constexpr std::string_view ols_main_config_path = "/usr/local/lsws/conf/httpd_config.conf";

// One top-level block: its opening line's keyword (lower case) and name, the index of the
// opening line, and the index of the line after the closing one (the number of lines when the
// block is never closed).
struct OlsBlock {
  std::string keyword;
  std::string name;
  std::size_t first = 0;
  std::size_t end = 0;
};

struct OlsListener {
  std::string name;
  std::size_t first = 0;
  std::size_t end = 0;
  std::optional<std::uint16_t> port;
  bool secure = false;
};

struct BlockOpener {
  std::string keyword;
  std::string name;
};

struct OlsMainConfig {
  std::string text;
  std::string digest;
};

// "keyword name {" (the name optional, further words ignored); nothing for other lines.
std::optional<BlockOpener> parse_block_opener(std::string_view line);
std::vector<OlsBlock> top_level_blocks(const std::vector<std::string>& lines);
std::vector<OlsListener> ols_listeners(const std::vector<std::string>& lines);

// The text cut at every "\n"; the piece after the last one counts, also when empty.
std::vector<std::string> split_config_lines(std::string_view text);
std::string join_config_lines(const std::vector<std::string>& lines);
// Words split at runs of Unicode white space.
std::vector<std::string_view> config_words(std::string_view line);
// Full Unicode lower case.
std::string lower_text(std::string_view text);

// Sent bare: the digest, a "@@CONTENT" line, then the file.
std::string ols_main_config_script();
// The text and digest, or why it cannot be changed: unreadable, or a block never closed.
std::expected<OlsMainConfig, std::string> ols_main_config_answer(const ssh::ExecOutput& output);

}  // namespace quarn::webservers
