#pragma once
// The escape of one character that JSON strings cannot hold as it is, shared by the writers.
#include <string>

namespace quarn::json {

// Appends the escape of `c`: a quote, a backslash or a control character.
inline void append_escaped(std::string& out, char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += hex[(c >> 4) & 0xf];
      out += hex[c & 0xf];
  }
}

}  // namespace quarn::json
