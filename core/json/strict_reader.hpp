#pragma once
// The strict reader: one JSON document from text, as every file and record of the system reads it.
//
// - Only white space (space, tab, CR, LF) may follow the document; a UTF-8 byte-order mark before
//   it makes the text unreadable.
// - Arrays and objects may nest at most max_depth levels, counted from the outermost.
// - Integers stay integers (non-negative ones unsigned, negative ones signed) and numbers with a
//   fraction or an exponent, or beyond the 64-bit ranges, are floats.
// - A key that occurs twice in one object is kept twice in the Document; the record readers of
//   fields.hpp refuse a repeated key of their own with "duplicate field `x`".
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::json {

inline constexpr std::size_t max_depth = 127;

std::expected<Document, std::string> read_document(std::string_view text);

// The document as a Value: objects sorted by key, a repeated key keeping its later value.
std::expected<Value, std::string> read_value(std::string_view text);

Value to_value(const Document& document);
Document to_document(const Value& value);

}  // namespace quarn::json
