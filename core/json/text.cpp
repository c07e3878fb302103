#include "core/json/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/json/escape.hpp"
#include "core/text/plain_run.hpp"

namespace quarn::json {

namespace {

// 0: the byte goes as it is; 1: escaped; 2: the first byte of a multibyte character.
constexpr std::uint8_t byte_kinds[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
};

// True when each of the eight bytes at `at` goes as it is.
bool plain_word(const char* at) {
  return text::plain_quoted_word(at, '"');
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at `at`, or 0 when the bytes there are not one.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(byte(1)) || !continuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(byte(1)) || !continuation(byte(2)) || !continuation(byte(3))) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Where the first byte at or after `from` lies that does not go into a JSON string as it is: a
// byte to escape, or one that does not begin a whole UTF-8 character; the text's size if none.
std::size_t end_of_plain(std::string_view text, std::size_t from) {
  std::size_t i = from;
  const std::size_t size = text.size();
  while (i < size) {
    if (size - i >= 8 && plain_word(text.data() + i)) {
      i += 8;
      continue;
    }
    const std::uint8_t kind = byte_kinds[static_cast<unsigned char>(text[i])];
    if (kind == 1) return i;
    if (kind == 2) {
      const std::size_t length = character_length(text, i);
      if (length == 0) return i;
      i += length;
    } else {
      ++i;
    }
  }
  return size;
}

}  // namespace

std::string reply_text(const Document& value) {
  return value.dump(-1, ' ', false, Document::error_handler_t::replace);
}

void append_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t i = 0;
  while (true) {
    const std::size_t plain_to = end_of_plain(text, i);
    out.append(text, i, plain_to - i);
    if (plain_to == text.size()) break;
    if (byte_kinds[static_cast<unsigned char>(text[plain_to])] == 2) {
      // Where the replacement goes and how far it reaches is the library's own rule: the whole
      // text is written by it instead.
      out.resize(start);
      out += Document(std::string(text)).dump(-1, ' ', false, Document::error_handler_t::replace);
      return;
    }
    append_escaped(out, text[plain_to]);
    i = plain_to + 1;
  }
  out += '"';
}

bool plain_string(std::string_view text) {
  return end_of_plain(text, 0) == text.size();
}

void append_value(std::string& out, const Document& value) {
  if (value.is_string()) return append_string(out, value.get_ref<const std::string&>());
  out += reply_text(value);
}

bool valid_text(std::string_view text) {
  return nlohmann::json::accept(text);
}

}  // namespace quarn::json
