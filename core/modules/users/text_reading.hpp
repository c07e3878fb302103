#pragma once
// Small readers shared by the users parsers: strict decimal numbers and splitting helpers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/blanks_and_splits.hpp"

namespace quarn::users {

// Decimal digits with an optional leading "+", nothing else; none on overflow.
std::optional<std::uint32_t> read_u32(std::string_view text);
// Decimal digits with an optional "+" or "-"; none on overflow.
std::optional<std::int64_t> read_i64(std::string_view text);
std::optional<std::int32_t> read_i32(std::string_view text);

// Every piece between separators, empty pieces kept.
std::vector<std::string_view> split_keep(std::string_view text, char separator);
// The first `count` characters of UTF-8 text: a cut never splits a character, whose half would
// make the page's answer unwritable.
std::string_view first_chars(std::string_view text, std::size_t count);
// The pieces between runs of the separator, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view text, char separator = ' ');
// Words separated by spaces or tabs, empty ones dropped.
std::vector<std::string_view> split_blanks(std::string_view text);

using text::join;

bool contains(const std::vector<std::string>& list, std::string_view text);

}  // namespace quarn::users
