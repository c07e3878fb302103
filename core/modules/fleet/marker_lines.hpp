#pragma once
// Reading the marker output of the fleet and overview scripts: "KEY|value" lines, numbers that
// count as 0 (or as absent) when they do not parse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::fleet {

// Words separated by runs of white space.
std::vector<std::string_view> split_words(std::string_view text);

// A decimal floating-point number taking the whole text (an optional leading "+").
std::optional<double> parse_real(std::string_view text);
// An unsigned 32-bit decimal taking the whole text (an optional leading "+").
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace quarn::fleet
