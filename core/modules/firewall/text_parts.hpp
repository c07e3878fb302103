#pragma once
// Small text pieces shared by the firewall parsers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/blanks_and_splits.hpp"

namespace quarn::firewall {

// Lines are cut at every "\n" with nothing dropped (split_at(text, '\n')), so that a section's body
// keeps its exact text; trimming is the system's one ASCII trim.
using text::split_at;
using text::trim_blanks;

// Split at `separator`, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view text, char separator = ' ');

// Split at every ASCII white space character, empty pieces dropped.
std::vector<std::string_view> split_space(std::string_view text);

// Digits only with one optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quarn::firewall
