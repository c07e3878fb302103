#pragma once
// JSON text made whole by a writer of its own, for a value too large to build as a document first
// (a query result of many rows: a document entry per cell costs more than writing the cells).
// What these writers give is exactly what the page would receive for the same document: no white
// space, members in the order written, text as it is with `"`, `\` and control characters
// escaped, and bytes that are not UTF-8 replaced by U+FFFD.
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::json {

struct Text {
  std::string text;
};

// The compact form the page receives for a document (as nlohmann's writer gives it, with
// invalid UTF-8 replaced).
std::string reply_text(const Document& value);

// Appends `text` as a JSON string in that form.
void append_string(std::string& out, std::string_view text);
// True when `text` goes into a JSON string as it is, between its quotes: UTF-8 without control
// characters, `"` or `\` (checked once for many strings, which are then written without a look
// each).
bool plain_string(std::string_view text);
// Appends a small value in that form.
void append_value(std::string& out, const Document& value);

// True when the text is one JSON value, with nothing but white space around it.
bool valid_text(std::string_view text);

}  // namespace quarn::json
