#pragma once
// Small text pieces shared by the firewall parsers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::firewall {

// The text split at every "\n"; a last piece without "\n" is a line too, and an empty text has
// one empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Split at `separator`, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view text, char separator = ' ');

// Split at every ASCII white space character, empty pieces dropped.
std::vector<std::string_view> split_space(std::string_view text);

// Trim ASCII white space (blank, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view text);

// Digits only with one optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quarn::firewall
