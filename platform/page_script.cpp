#include "platform/page_script.hpp"

#include <cstdint>
#include <cstring>

#include "core/json/text.hpp"

namespace quarn::platform {

namespace {

// True when each of the eight bytes at `at` goes into a single-quoted string as it is: ASCII from
// the space up, other than the quote and the backslash.
bool plain_script_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
  const std::uint64_t quote = word ^ (ones * '\''), backslash = word ^ (ones * '\\');
  // Each term has a byte's high bit set when some byte of the word is below 0x20, a quote, a
  // backslash, or 0x80 and above (exact for whether there is one).
  const std::uint64_t control = (word - ones * 0x20) & ~word;
  const std::uint64_t quotes = (quote - ones) & ~quote;
  const std::uint64_t backslashes = (backslash - ones) & ~backslash;
  return ((control | quotes | backslashes | word) & high) == 0;
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at `at` (its first byte 0x80 or above), or 0.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, top = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) top = 0x9F;  // a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) top = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (left < length || byte(1) < low || byte(1) > top) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continuation(byte(i))) return 0;
  return length;
}

}  // namespace

bool append_script_string(std::string& script, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t start = script.size();
  script.reserve(start + text.size() + text.size() / 64 + 2);
  script += '\'';
  std::size_t plain_from = 0;
  std::size_t i = 0;
  const std::size_t size = text.size();
  const auto escape = [&](std::string_view escaped, std::size_t next) {
    script.append(text, plain_from, i - plain_from);
    script += escaped;
    plain_from = i = next;
  };
  while (i < size) {
    if (size - i >= 8 && plain_script_word(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = character_length(text, i);
      if (length == 0) {
        script.resize(start);
        return false;
      }
      // The two line terminators of scripts that JSON strings may hold as they are.
      if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        escape(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", i + 3);
        continue;
      }
      i += length;
    } else if (c == '\'' || c == '\\') {
      const char escaped[] = {'\\', static_cast<char>(c)};
      escape(std::string_view(escaped, 2), i + 1);
    } else if (c < 0x20) {
      const char escaped[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
      escape(std::string_view(escaped, 4), i + 1);
    } else {
      ++i;
    }
  }
  script.append(text, plain_from, size - plain_from);
  script += '\'';
  return true;
}

std::string page_script(const std::vector<std::string>& messages) {
  std::size_t size = 0;
  for (const auto& message : messages) size += message.size() + message.size() / 64 + 80;
  std::string script;
  script.reserve(size);
  for (const auto& message : messages) {
    // JSON text is a valid script expression. A handler that throws must not stop the messages
    // after it; its error is thrown again on its own, where the page's error reporter sees it.
    script += "try{window.__quarn_dispatch(";
    // The page's engine reads a long JSON text through JSON.parse in well under the time it takes
    // to compile the same text as an object literal (a 100,000-row result: about half a second).
    // The text goes in single quotes, where JSON's own quotes need no escape: the engine then
    // reads the string as it is, where each escape sends it down a slower path.
    if (message.size() < 65536) {
      script += message;
    } else {
      script += "JSON.parse(";
      if (!append_script_string(script, message)) json::append_string(script, message);
      script += ")";
    }
    script += ")}catch(e){setTimeout(()=>{throw e})}\n";
  }
  return script;
}

}  // namespace quarn::platform
