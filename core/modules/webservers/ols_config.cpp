/*
 * Reads OpenLiteSpeed's main configuration as plain lines and turns it into blocks, listeners and
 * a checked copy of the whole file. Text is split into lines, parse_block_opener recognises the
 * lines that open a block, and top_level_blocks counts depth from there, which ols_listeners then
 * narrows to one kind of block. Block positions are line indexes into the vector that was passed
 * in, so they hold only until lines are added to or removed from it. The reading script and the
 * function that takes its answer apart share the "@@CONTENT" marker and must change together.
 */
#include "core/modules/webservers/ols_config.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <utility>

#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::webservers {

namespace {

// Expects a line that is already trimmed; an indented "#" would not be seen as a comment.
bool is_comment_or_empty(std::string_view trimmed) { return trimmed.empty() || trimmed.front() == '#'; }

// Takes one optional plus sign and then digits up to the end: "+8088" gives 8088, while "80a"
// leaves a rest and "70000" does not fit 16 bits, so both give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// The code point at `at` and its length in bytes; a byte that does not begin a well-formed
// sequence reads as itself (never white space) with length 1.
std::pair<char32_t, std::size_t> next_point(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  // A continuation byte (0x80 to 0xBF) cannot lead a sequence, so it gets length 0 and is stepped
  // over alone.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  const auto points = text::code_points(text.substr(at, length));
  // A genuine U+FFFD in the text lands here too and is passed byte by byte, which does no harm
  // because none of its bytes counts as white space.
  if (points.size() != 1 || points[0] == 0xFFFD) return {0xFFFD, 1};
  return {points[0], length};
}

}  // namespace

// The words are views into the given line, so the line must outlive them. For "listener  Default"
// the first word is pushed at byte 8, the second blank pushes nothing, and a new word starts at
// byte 10.
std::vector<std::string_view> config_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < line.size();) {
    const auto [point, length] = next_point(line, at);
    const bool space = text::is_unicode_space(point);
    if (space && word_start != std::string_view::npos) {
      words.push_back(line.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  // A word that runs to the end of the line has no white space after it to push it in the loop.
  if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
  return words;
}

// The root locale keeps the result the same whatever language the machine is set to; Turkish
// rules, for one, would lower "I" differently.
std::string lower_text(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Only the keyword is lowered; the name keeps its case. "Listener Default {" gives "listener" and
// "Default", and a lone "{" gives nothing.
std::optional<BlockOpener> parse_block_opener(std::string_view line) {
  const std::string_view trimmed = text::trim_unicode(line);
  if (trimmed.empty() || trimmed.back() != '{' || trimmed.front() == '#') return std::nullopt;
  // The brace is cut off before splitting, so "listener Default{" still yields the name "Default".
  const auto words = config_words(trimmed.substr(0, trimmed.size() - 1));
  if (words.empty()) return std::nullopt;
  return BlockOpener{lower_text(words[0]), words.size() > 1 ? std::string(words[1]) : std::string()};
}

std::vector<OlsBlock> top_level_blocks(const std::vector<std::string>& lines) {
  std::vector<OlsBlock> blocks;
  for (std::size_t i = 0; i < lines.size();) {
    auto opener = parse_block_opener(lines[i]);
    if (!opener) {
      ++i;
      continue;
    }
    // The opening line itself counts as the first level.
    std::size_t depth = 1;
    std::size_t k = i;
    for (;;) {
      ++k;
      // Depth is tested only after the step forward, so k ends one past the closing line: with the
      // opener at 0 and "}" at 2, the block's end is 3.
      if (k >= lines.size() || depth == 0) break;
      const std::string_view line = text::trim_unicode(lines[k]);
      if (line.starts_with('#')) continue;
      if (parse_block_opener(line)) ++depth;
      else if (line.starts_with('}')) --depth;
    }
    blocks.push_back({std::move(opener->keyword), std::move(opener->name), i, k});
    // Going on after the block passes over everything nested in it, which is why only top-level
    // blocks are collected.
    i = k;
  }
  return blocks;
}

std::vector<OlsListener> ols_listeners(const std::vector<std::string>& lines) {
  std::vector<OlsListener> listeners;
  for (const auto& block : top_level_blocks(lines)) {
    if (block.keyword != "listener") continue;
    OlsListener listener{block.name, block.first, block.end, std::nullopt, false};
    // The opening line is scanned as well, but its first word is the block keyword and matches
    // neither key. When a key is repeated, the last line wins.
    for (std::size_t i = block.first; i < block.end && i < lines.size(); ++i) {
      const auto words = config_words(lines[i]);
      if (words.size() < 2) continue;
      const std::string key = ascii_lower(words[0]);
      if (key == "secure") {
        listener.secure = words[1] == "1";
      } else if (key == "address") {
        // The last colon is the one before the port, also in an IPv6 address: "[::]:443" gives
        // 443.
        const auto colon = words[1].rfind(':');
        listener.port = colon == std::string_view::npos ? std::nullopt : port_number(words[1].substr(colon + 1));
      }
    }
    listeners.push_back(std::move(listener));
  }
  return listeners;
}

// A carriage return before the "\n" stays part of its line.
std::vector<std::string> split_config_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Undoes split_config_lines exactly: "a\n" splits into "a" and "", and joining these gives "a\n"
// again, so the final newline survives.
std::string join_config_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The exit status is that of the closing cat. The newline from echo ends the marker line, so the
// file's own bytes start right after it.
std::string ols_main_config_script() {
  const std::string path = ssh::shell_single_quote(ols_main_config_path);
  return ssh::fill("sha256sum {} | cut -d' ' -f1; echo @@CONTENT; cat {}", path, path);
}

std::expected<OlsMainConfig, std::string> ols_main_config_answer(const ssh::ExecOutput& output) {
  constexpr std::string_view mark = "@@CONTENT\n";
  // The first match is the script's own marker, since only the digest comes before it; the same
  // text inside the file changes nothing.
  const auto at = output.stdout_text.find(mark);
  if (output.exit_code != 0 || at == std::string::npos)
    return std::unexpected(ssh::fill("Could not read {}.", ols_main_config_path));
  OlsMainConfig config{output.stdout_text.substr(at + mark.size()),
                       std::string(text::trim_unicode(std::string_view(output.stdout_text).substr(0, at)))};
  std::size_t depth = 0;
  std::string opener;
  for (const auto& raw : split_config_lines(config.text)) {
    const std::string_view line = text::trim_unicode(raw);
    if (is_comment_or_empty(line)) continue;
    if (auto open = parse_block_opener(line)) {
      // Only the outermost opener is kept for the error message. If an inner block lacks its "}",
      // the outer one is left open and is the one named.
      if (depth == 0)
        opener = std::string(text::trim_unicode(open->keyword + " " + open->name));
      ++depth;
    } else if (line.starts_with('}') && depth > 0) {
      --depth;
    }
  }
  if (depth > 0)
    return std::unexpected(ssh::fill("{} has a block that is never closed ({}). Fix it in the configuration editor first.",
                                     ols_main_config_path, opener));
  return config;
}

}  // namespace quarn::webservers
