/*
 * Turns a text/uri-list into local file paths. The list is cut into lines, each candidate line
 * goes through local_path(), and that strips scheme and host before percent_decoded() restores the
 * bytes. A line that fails at one of these steps is skipped, and the rest of the list still
 * counts.
 */
#include "platform/dropped_files.hpp"

#include <optional>

#include "core/text/hex_digit.hpp"

namespace quarn::platform {
namespace {

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must follow: "a%41" has size 4 and passes at i = 1, while "a%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = text::hex_digit_value(text[i + 1]);
    const int low = text::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    out += byte;
    i += 2;
  }
  return out;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "file:///p", "file://localhost/p" and "file:/p" name the local path "/p".
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    const bool local = host.empty() || (host.size() == 9 && starts_with_ignoring_case(host, "localhost"));
    if (!local) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Cutting the query and fragment before decoding keeps "%3F" and "%23" as characters of the file
  // name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = percent_decoded(rest);
  if (!path || !path->starts_with('/')) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // After the last line the rest becomes empty, which ends the loop even without a final
    // newline.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace quarn::platform
