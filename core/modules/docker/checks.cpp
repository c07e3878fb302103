/*
 * Holds pure functions over text: they keep no state and may be called in any order. Letters and
 * digits are tested by ASCII range, so the locale never changes an answer. The image check alone
 * works on Unicode, trimming and scanning by code point. The command builder at the end quotes its
 * argument but does not check it, so check_image_reference has to come first.
 */
#include "core/modules/docker/checks.hpp"

#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Byte by byte: every character with a meaning here is ASCII, and the bytes of a multi-byte
// character never equal one, so copying them one at a time copies the character whole.
std::optional<std::vector<std::string>> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: a '' b gives three words, the middle one
  // empty, while a run of blanks gives none.
  bool started = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (started) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word uses
      // it.
      word.clear();
      started = false;
      ++i;
    } else if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      // Closing the quote does not end the word: a'b c'd gives the single word "ab cd".
      word.append(text.substr(i + 1, close - i - 1));
      started = true;
      i = close + 1;
    } else if (c == '"') {
      started = true;
      ++i;
      while (true) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\') {
          if (i + 1 >= text.size()) return std::nullopt;
          const char next = text[i + 1];
          // Inside double quotes the backslash disappears only before these four characters: \$
          // gives $, but \n stays a backslash and an n.
          if (next != '"' && next != '$' && next != '\\' && next != '`') word += '\\';
          word += next;
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      word += text[i + 1];
      started = true;
      i += 2;
    } else {
      word += c;
      started = true;
      ++i;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

bool is_valid_object_name(std::string_view text) {
  if (text.empty() || !ascii_alnum(text.front())) return false;
  for (char c : text.substr(1))
    if (!ascii_alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

std::optional<std::uint16_t> parse_port_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Keeps the value below 2^32 before each step, so the multiplication cannot overflow 64 bits
    // however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_ipv4_form(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Also catches a trailing dot: after the last dot of "1.2.3.4." start equals the size, and
    // substr then gives an empty part.
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (!ascii_digit(c)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

ImageReference check_image_reference(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return {ImageCheck::empty, {}};
  // Docker would read a leading dash as an option, and shell quoting does not prevent that.
  if (trimmed.front() == '-') return {ImageCheck::invalid, {}};
  for (char32_t c : text::code_points(trimmed))
    if (text::is_unicode_space(c)) return {ImageCheck::invalid, {}};
  return {ImageCheck::ok, std::string(trimmed)};
}

std::string pull_command_line(std::string_view reference) {
  return "docker pull " + text::shell_single_quote(reference);
}

}  // namespace quarn::docker
