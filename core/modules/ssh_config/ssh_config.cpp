/*
 * Turns OpenSSH client configuration text into a list of hosts with their effective settings.
 * Parsing appends blocks in reading order to one shared vector, and an include recurses into that
 * same vector at the point where it stands. Only after all the text is read does list_hosts take
 * each literal alias and merge the options of the blocks that match it. That merge lets the first
 * value win, so the order of the blocks is part of the result and must be kept.
 */
#include "core/modules/ssh_config/ssh_config.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/text/home_path.hpp"
#include "core/text/host_user.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh_config {
namespace {

// The top file has depth 0, so files down to depth 5 are parsed but the includes inside a depth 5
// file are ignored. This also ends the recursion when a file includes itself.
constexpr int kMaxIncludeDepth = 4;

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = s.str();
  // The lossy conversion changes text that is not valid UTF-8, so a difference means bad bytes,
  // and the whole file is then treated as unreadable.
  if (text::lossy_utf8_text(text) != text) return std::nullopt;
  return text;
}

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char32_t c : text::code_points(text)) {
    if (text::is_unicode_space(c)) {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(word);
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

bool has_wildcard(std::string_view s) {
  return s.find('*') != std::string_view::npos || s.find('?') != std::string_view::npos;
}

// A matching "!" pattern rejects the alias at once, wherever it stands in the list: "* !db" does
// not apply to "db". A block with only negated patterns, or with none, applies to nothing.
bool block_applies(const SshConfigBlock& block, std::string_view alias) {
  bool positive = false;
  for (const auto& p : block.patterns) {
    if (!p.empty() && p.front() == '!') {
      if (wildcard_match(std::string_view(p).substr(1), alias)) return false;
    } else if (wildcard_match(p, alias)) {
      positive = true;
    }
  }
  return positive;
}

// Where a comment begins in the text after a keyword: at a "#" that starts a word outside double
// quotes, as OpenSSH reads it ("Port 2201 # old" is port 2201). The separators right after the
// keyword, "=" among them, also start a word.
size_t comment_start(std::string_view rest) {
  bool quoted = false;
  bool word_start = true;
  bool leading = true;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '#' && word_start && !quoted) return i;
    if (c == '"') quoted = !quoted;
    const bool blank = c == ' ' || c == '\t';
    leading = leading && (blank || c == '=');
    // Once the value has begun, only a blank starts a new word, so the "#" in "a=#b" is kept. For
    // " 2201 # old" the result is 6, the index of the "#".
    word_start = !quoted && (blank || leading);
  }
  return std::string_view::npos;
}

// OpenSSH expands "%h" in a host name to the alias and "%%" to "%"; other sequences stay.
std::string expand_hostname(std::string_view hostname, std::string_view alias) {
  std::string out;
  for (size_t i = 0; i < hostname.size(); ++i) {
    if (hostname[i] == '%' && i + 1 < hostname.size() && (hostname[i + 1] == 'h' || hostname[i + 1] == '%')) {
      out += hostname[i + 1] == 'h' ? alias : "%";
      // Skipping the second character keeps it from being read again: "%%h" becomes "%h" and not
      // "%" followed by the alias. A lone "%" at the end is copied as it is.
      ++i;
    } else {
      out += hostname[i];
    }
  }
  return out;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  auto p = text::code_points(pattern);
  auto t = text::code_points(text);
  // star holds the position of the last "*" and mark the text index where its run currently ends.
  // On a mismatch that run grows by one character and matching resumes just after the star. With
  // "a*c" and "abcc", the run grows past "b", then past the first "c", and the last "c" completes
  // the match.
  size_t pi = 0, ti = 0, star = std::u32string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || (p[pi] != U'*' && p[pi] == t[ti]))) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ti;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::vector<std::filesystem::path> expand_include_pattern(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // A name without wildcards is returned even if no such file exists; the parser skips it when
  // reading fails.
  if (name.empty() || text::lossy_utf8_text(name) != name || !has_wildcard(name)) return {path};
  std::vector<std::pair<std::string, std::filesystem::path>> found;
  std::error_code ec;
  auto folder = path.parent_path();
  if (folder.empty()) return {};
  // An error while opening or walking the folder ends the loop without being reported, and the
  // entries found so far are kept.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (text::lossy_utf8_text(entry) == entry && wildcard_match(name, entry))
      found.emplace_back(entry, it->path());
  }
  // Code-point order of UTF-8 text is its byte order.
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> out;
  for (auto& [n, p] : found) out.push_back(p);
  return out;
}

void parse_ssh_config_file(std::string_view text, std::vector<SshConfigBlock>& blocks,
                           const std::optional<std::filesystem::path>& base, int depth) {
  const bool follow_includes = depth <= kMaxIncludeDepth && base.has_value();
  // Names and paths go to the page as JSON text, which must be UTF-8: a byte of another encoding
  // becomes U+FFFD rather than making the list unsendable.
  const std::string utf8 = text::lossy_utf8_text(text);
  // From here on, the line, keyword and value views point into utf8, so it must live until the
  // loop ends.
  text = utf8;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view raw =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // The last line sets start to one past the size, which is what ends the loop. A start equal to
    // the size still runs once, for the empty line after a final newline.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = text::trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t key_end = line.find_first_of(" \t=");
    std::string keyword = lower(line.substr(0, key_end));
    std::string_view value = key_end == std::string_view::npos ? "" : line.substr(key_end);
    value = value.substr(0, comment_start(value));
    // Only the ends are stripped, so blanks inside a quoted value survive: ` = "my key"` becomes
    // `my key`.
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '='; };
    while (!value.empty() && strip(value.front())) value.remove_prefix(1);
    while (!value.empty() && strip(value.back())) value.remove_suffix(1);
    if (value.empty()) continue;

    if (keyword == "host") {
      blocks.push_back({split_words(value), {}});
    } else if (keyword == "match") {
      // A block without patterns applies to no alias. It is still needed, as it catches the
      // options that follow and keeps them out of the block before it.
      blocks.push_back({});
    } else if (keyword == "include") {
      if (!follow_includes) continue;
      for (const auto& word : split_words(value)) {
        std::filesystem::path p = text::expand_tilde(word);
        if (!p.is_absolute()) p = *base / p;
        for (const auto& file : expand_include_pattern(p)) {
          auto included = read_text(file);
          if (!included) continue;
          std::optional<std::filesystem::path> folder;
          if (file.has_parent_path()) folder = file.parent_path();
          parse_ssh_config_file(*included, blocks, folder, depth + 1);
        }
      }
    } else {
      // Options before any "host" line apply to every host.
      if (blocks.empty()) blocks.push_back({{"*"}, {}});
      // emplace ignores a keyword that is already in the block, so the first of two "port" lines
      // counts.
      blocks.back().options.emplace(keyword, std::string(value));
    }
  }
}

std::vector<SshConfigHost> list_hosts(const std::vector<SshConfigBlock>& blocks) {
  std::vector<SshConfigHost> out;
  std::set<std::string> listed;
  for (const auto& block : blocks) {
    for (const auto& alias : block.patterns) {
      // Wildcard and negated patterns only influence other hosts and are not listed themselves. An
      // alias named in several blocks appears once, at its first place.
      if (has_wildcard(alias) || alias.starts_with("!") || listed.contains(alias)) continue;
      listed.insert(alias);
      // Blocks are merged in file order and emplace never overwrites, so a "user" in an early "*"
      // block beats one in a later block for the exact alias.
      std::map<std::string, std::string> effective;
      for (const auto& b : blocks)
        if (block_applies(b, alias))
          for (const auto& [k, v] : b.options) effective.emplace(k, v);
      SshConfigHost h;
      h.alias = alias;
      h.host = effective.contains("hostname") ? expand_hostname(effective["hostname"], alias) : alias;
      // A port that cannot be parsed falls back to 22 and the host stays in the list.
      if (auto it = effective.find("port"); it != effective.end())
        h.port = text::parse_port_text(it->second).value_or(22);
      if (auto it = effective.find("user"); it != effective.end()) h.user = it->second;
      if (auto it = effective.find("identityfile"); it != effective.end()) h.key_path = it->second;
      if (auto it = effective.find("proxyjump");
          it != effective.end() && lower(it->second) != "none")
        h.jump_host = it->second;
      out.push_back(std::move(h));
    }
  }
  return out;
}

std::vector<SshConfigHost> load_ssh_config_hosts(const std::filesystem::path& path) {
  std::vector<SshConfigBlock> blocks;
  if (auto text = read_text(path)) {
    std::optional<std::filesystem::path> base;
    if (path.has_parent_path()) base = path.parent_path();
    parse_ssh_config_file(*text, blocks, base, 0);
  }
  return list_hosts(blocks);
}

nlohmann::ordered_json to_json(const SshConfigHost& host) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["alias"] = host.alias;
  j["host"] = host.host;
  j["port"] = host.port;
  j["user"] = opt(host.user);
  j["keyPath"] = opt(host.key_path);
  j["jumpHost"] = opt(host.jump_host);
  return j;
}

}  // namespace quarn::ssh_config
