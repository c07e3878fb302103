#pragma once
// Field and number readers shared by the parsers of ps, ss, systemctl and journal output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/lines.hpp"
#include "core/text/blanks_and_splits.hpp"

namespace quarn::processes {

struct LeadingFields {
  std::vector<std::string_view> fields;
  std::string_view rest;  // after the blanks that follow the last field; trailing blanks kept
};

// The first n fields of a line separated by spaces and tabs, and the rest of the line; none when
// the line has fewer than n fields.
std::optional<LeadingFields> split_leading_fields(std::string_view line, std::size_t n);

// Optional single "+" or "-", then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);

// Decimal floating-point notation with optional sign, fraction and exponent; the whole text must
// be the number.
std::optional<double> parse_f64(std::string_view text);

// The text split at runs of spaces, tabs and line ends.
std::vector<std::string_view> words(std::string_view text);

using text::trim_blanks;

}  // namespace quarn::processes
