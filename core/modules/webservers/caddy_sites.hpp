#pragma once
// Caddyfiles read and edited as text: their top-level site blocks, the sites they define, and
// switching a block off (every line behind the disabled-line marker), on again, or deleting it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/webservers/site.hpp"

namespace quarn::webservers {

inline constexpr std::string_view disabled_marker = "#quarn-disabled# ";

struct CaddyBlock {
  std::string header;
  std::vector<std::string> lines;  // trimmed, without comments and marker, nested lines too
  std::size_t start = 0;           // line numbers from 0: the opening line
  std::size_t end = 0;             // and the closing line
  bool disabled = false;
};

enum class BlockEdit { remove, disable, enable };

// The top-level blocks of the text, without the global options block and snippets.
std::vector<CaddyBlock> parse_config_blocks(std::string_view text);

// The new text, or nothing when the block is not there or already in the asked state.
std::optional<std::string> edit_caddy_block(std::string_view text, std::string_view header,
                                            std::size_t index, BlockEdit edit);

std::vector<Site> collect_caddy_sites(const SiteConfigFile& file);
std::vector<Site> parse_caddy_sites(const std::vector<SiteConfigFile>& files);

}  // namespace quarn::webservers
