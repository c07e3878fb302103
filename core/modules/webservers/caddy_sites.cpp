/*
 * Scans Caddyfile text line by line into top-level blocks, and everything else here builds on that
 * scan. One path turns each block's header into domains and ports and its directives into a kind,
 * a target and TLS state. The other finds a block again by its header and its position among equal
 * headers, then rewrites the text around its first and last line. Both paths must count blocks
 * alike, so a change to what the scan keeps or drops also changes which block an edit hits.
 */
#include "core/modules/webservers/caddy_sites.hpp"

#include <re2/re2.h>

#include <map>

#include "core/modules/webservers/text_tools.hpp"

namespace quarn::webservers {

namespace {

// The marker without its final space. It catches a disabled line that has lost that space, such as
// a disabled empty line whose trailing blank was stripped.
constexpr std::string_view short_marker = "#quarn-disabled#";

// A run of separators counts as one, so no word is empty and blank text gives an empty list. The
// words are views into `text`, which must outlive them.
std::vector<std::string_view> words_of(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = text.find_first_not_of(separators, i)) != std::string_view::npos) {
    const auto end = text.find_first_of(separators, i);
    out.push_back(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

// A brace followed by a blank and more text still closes a block; a brace joined to other
// characters, as in "}x", does not.
bool is_closing(std::string_view text) {
  return text == "}" || text.starts_with("} ") || text.starts_with("}\t");
}

// The first word after the directive's name that is not a matcher.
std::optional<std::string_view> first_not_matcher(const std::vector<std::string_view>& words,
                                                  bool paths_are_matchers) {
  // Word 0 is the directive's own name, so the search starts at 1.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto w = words[i];
    // A leading slash means a path matcher for reverse_proxy, but for php_fastcgi it may begin the
    // handler's address, so the caller decides.
    if (w.starts_with("@") || w == "{" || w == "*" || (paths_are_matchers && w.starts_with("/"))) continue;
    return w;
  }
  return std::nullopt;
}

void read_address(std::string_view address, Site& site) {
  bool http = false;
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    http = address.substr(0, scheme) == "http";
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find('/'));
  std::string_view host = address;
  std::optional<std::string_view> port;
  // In a bare IPv6 address such as "[::1]" the last colon belongs to the address, so no port is
  // looked for.
  if (!address.ends_with("]")) {
    if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
      host = address.substr(0, colon);
      if (colon + 1 < address.size()) port = address.substr(colon + 1);
    }
  }
  if (!host.empty()) push_unique(site.domains, host);
  // An absent port also differs from "80", so a plain host name counts as automatic TLS.
  if (!http && !host.empty() && port != std::string_view("80")) site.tls_automatic = true;
  if (port) {
    push_unique(site.ports, *port);
  } else if (http || host.empty()) {
    push_unique(site.ports, "80");
  } else {
    push_unique(site.ports, "80");
    push_unique(site.ports, "443");
  }
}

}  // namespace

// `depth` counts open braces and `open` holds the block being filled. A block is stored once its
// closing line is met, so one still open at the end of the text is left out.
std::vector<CaddyBlock> parse_config_blocks(std::string_view text) {
  // The blank before the hash is required: a hash inside a word, as in "/a#b", stays part of the
  // line.
  static const RE2 trailing_comment(R"(\s#.*$)");
  std::vector<CaddyBlock> blocks;
  std::optional<CaddyBlock> open;
  int depth = 0;
  const auto lines = split_at(text, '\n');
  for (std::size_t number = 0; number < lines.size(); ++number) {
    std::string_view line = lines[number];
    bool disabled = false;
    if (line.starts_with(disabled_marker)) {
      line.remove_prefix(disabled_marker.size());
      disabled = true;
    } else if (line.starts_with(short_marker)) {
      line.remove_prefix(short_marker.size());
      disabled = true;
    }
    line = trim_blanks(line);
    // This runs after the marker is taken off, so a disabled line is parsed like a live one while
    // ordinary comments are skipped.
    if (line.starts_with("#")) continue;
    std::string body(line);
    RE2::Replace(&body, trailing_comment, "");
    const std::string current(trim_blanks(body));
    if (current.empty()) continue;
    const bool closing = is_closing(current);
    // Outside a block, only a line ending in an opening brace matters; the rest, such as a
    // top-level import, is passed over.
    if (depth == 0) {
      if (current.ends_with("{")) {
        CaddyBlock block;
        block.header = std::string(trim_blanks(std::string_view(current).substr(0, current.size() - 1)));
        block.start = block.end = number;
        block.disabled = disabled;
        open = std::move(block);
        depth = 1;
      }
      continue;
    }
    if (depth == 1 && closing) {
      if (open) {
        open->end = number;
        blocks.push_back(std::move(*open));
        open.reset();
      }
      // If the closing line opens another brace, depth stays 1 with no open block, so the lines up
      // to the next close are counted but not kept.
      depth = current.ends_with("{") ? 1 : 0;
      continue;
    }
    if (open) open->lines.push_back(current);
    // Close before open: a nested line that does both, such as "} {", leaves the depth as it was.
    if (closing) --depth;
    if (current.ends_with("{")) ++depth;
  }
  std::erase_if(blocks, [](const CaddyBlock& b) { return b.header.empty() || b.header.starts_with("("); });
  return blocks;
}

// `index` counts from 0 among blocks with the same header, the numbering that collect_caddy_sites
// stores in block_index.
std::optional<std::string> edit_caddy_block(std::string_view text, std::string_view header,
                                            std::size_t index, BlockEdit edit) {
  std::optional<CaddyBlock> target;
  std::size_t seen = 0;
  for (auto& block : parse_config_blocks(text)) {
    if (block.header != header) continue;
    if (seen++ == index) {
      target = std::move(block);
      break;
    }
  }
  if (!target) return std::nullopt;
  if (edit == BlockEdit::disable && target->disabled) return std::nullopt;
  if (edit == BlockEdit::enable && !target->disabled) return std::nullopt;
  // Split exactly as the parser does, so that the block's start and end index these lines too.
  const auto lines = split_at(text, '\n');
  std::string out;
  bool first = true;
  auto add = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  };
  const bool drop_blank_before = edit == BlockEdit::remove && target->start > 0 &&
                                 trim_blanks(lines[target->start - 1]).empty();
  for (std::size_t number = 0; number < lines.size(); ++number) {
    const auto line = lines[number];
    const bool in_block = number >= target->start && number <= target->end;
    if (edit == BlockEdit::remove) {
      if (in_block || (drop_blank_before && number + 1 == target->start)) continue;
      add(line);
    } else if (!in_block) {
      add(line);
    } else if (edit == BlockEdit::disable) {
      // The marker goes before the untouched line, indentation included, so enabling can restore
      // the line exactly. The full marker is tested first there, since the short one would match
      // too and leave an extra space.
      add(std::string(disabled_marker) + std::string(line));
    } else if (line.starts_with(disabled_marker)) {
      add(line.substr(disabled_marker.size()));
    } else if (line.starts_with(short_marker)) {
      add(line.substr(short_marker.size()));
    } else {
      add(line);
    }
  }
  return out;
}

// Builds one site per block, disabled ones included. Nested directives count as well, because a
// block's lines are a flat list.
std::vector<Site> collect_caddy_sites(const SiteConfigFile& file) {
  std::vector<Site> sites;
  std::map<std::string, std::uint64_t> seen;
  for (const auto& block : parse_config_blocks(file.text)) {
    Site site = site_new(WebEngine::caddy, file.path, "caddy", block.header);
    site.block_header = block.header;
    site.block_index = seen[block.header]++;
    site.enabled = !block.disabled;
    for (const auto address : words_of(block.header, ", ")) read_address(address, site);
    bool tls_off = false;
    bool tls_explicit = false;
    for (const auto& line : block.lines) {
      const auto words = words_of(line, ascii_blanks);
      if (words.empty()) continue;
      const auto name = words[0];
      if (name == "tls") {
        if (words.size() >= 3 && words[1].starts_with("/")) {
          site.cert_path = std::string(words[1]);
          tls_explicit = true;
        } else if (words.size() >= 2) {
          // "tls off" wins over other tls lines wherever it stands, as the flag is weighed after
          // the loop.
          if (words[1] == "off") tls_off = true;
          else if (words[1] == "internal") {
            site.tls_automatic = false;
            tls_explicit = true;
          }
        }
      } else if (name == "root") {
        // The path is the last word, which steps over a matcher: "root * /srv/www" gives
        // "/srv/www". The first root found is kept.
        if (words.size() >= 2 && site.root.empty() && words.back() != "{") site.root = std::string(words.back());
      } else if (name == "output") {
        if (words.size() >= 3 && words[1] == "file" && !site.access_log) site.access_log = std::string(words[2]);
      } else if (name == "php_fastcgi") {
        if (words.size() >= 2 && site.kind == SiteKind::other)
          if (auto handler = first_not_matcher(words, false)) {
            site.kind = SiteKind::php;
            site.target = std::string(*handler);
          }
      } else if (name == "reverse_proxy") {
        // A proxy replaces a PHP handler found earlier, while php_fastcgi cannot replace a proxy,
        // so the order of the two directives does not matter. Among several proxies the first
        // stays.
        if (words.size() >= 2 && site.kind != SiteKind::proxy)
          if (auto upstream = first_not_matcher(words, true)) {
            site.kind = SiteKind::proxy;
            site.target = std::string(*upstream);
          }
      }
    }
    site.tls = tls_off ? false : (site.tls_automatic || tls_explicit);
    if (site.kind == SiteKind::php && !site.root.empty()) {
      site.target = site.root + "  (" + site.target + ")";
    } else if (site.kind == SiteKind::other && !site.root.empty()) {
      site.kind = SiteKind::static_files;
      site.target = site.root;
    }
    sites.push_back(std::move(site));
  }
  return sites;
}

// Numbering of equal headers starts again with each file, so a block index means something only
// together with its file's path.
std::vector<Site> parse_caddy_sites(const std::vector<SiteConfigFile>& files) {
  std::vector<Site> sites;
  for (const auto& file : files)
    for (auto& site : collect_caddy_sites(file)) sites.push_back(std::move(site));
  return sites;
}

}  // namespace quarn::webservers
