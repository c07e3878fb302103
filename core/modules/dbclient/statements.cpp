/*
 * Splits a SQL text into statements and judges them by their words. One scanner walks the text by
 * code points and builds each statement twice: once as typed, for display, and once reduced and
 * upper-cased, for keyword tests. The checks on schema changes, splittability and dangers work
 * from that output, while the credential check reads the raw text itself. The functions share no
 * state, so they can be called in any order, but the word lists are views into the string they
 * were cut from.
 */
#include "core/modules/dbclient/statements.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

// Writes the lead byte, then six bits per following byte: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::u32string trim_chars(const std::u32string& chars) {
  std::size_t start = 0, end = chars.size();
  while (start < end && text::is_unicode_space(chars[start])) ++start;
  while (end > start && text::is_unicode_space(chars[end - 1])) --end;
  return chars.substr(start, end - start);
}

// The root locale keeps the result independent of the machine: under Turkish rules "i" would
// become a dotted capital, and "insert" would no longer match INSERT.
std::string upper_text(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_tag_char(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)); }

// Decodes one UTF-8 character at `at`; returns its length (1 for an invalid byte).
std::size_t char_at(std::string_view text, std::size_t at, char32_t& out) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The lead byte's top bits give the length: C3 shifted right by 5 is 6, so two bytes. A stray
  // continuation byte counts as one, so a caller's walk still moves forward.
  std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A character cut off by the end of the text is read as a single byte rather than past the end.
  if (at + length > text.size()) length = 1;
  auto chars = text::code_points(text.substr(at, length));
  if (chars.size() != 1) {
    out = 0xFFFD;
    return 1;
  }
  out = chars[0];
  return length;
}

bool is_word_char(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)); }

}  // namespace

// Scans once, filling `text` and `normalized` side by side. For example, "DELETE FROM t WHERE
// a='x;y' -- z" stays one statement, whose normalized form is "DELETE FROM T WHERE A=''".
std::vector<SqlStatement> split_sql_statements(std::string_view input, DbEngine engine) {
  const std::u32string chars = text::code_points(input);
  std::vector<SqlStatement> out;
  std::u32string text, normalized;
  auto finish = [&] {
    auto norm = trim_chars(normalized);
    // The normalized form decides whether there is a statement at all, so ";;" or a lone comment
    // adds nothing. A comment beside real SQL stays in the shown text.
    if (!norm.empty()) out.push_back(SqlStatement{to_utf8(trim_chars(text)), upper_text(to_utf8(norm))});
    text.clear();
    normalized.clear();
  };
  const std::size_t n = chars.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    // The comment goes to `text` only. Its line feed is left for the main loop, which adds it to
    // both forms and so keeps the words on either side apart.
    const bool line_comment = (c == '-' && i + 1 < n && chars[i + 1] == '-') || (c == '#' && engine == DbEngine::mysql);
    if (line_comment) {
      while (i < n && chars[i] != '\n') text += chars[i++];
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      // PostgreSQL reads backslash escapes only in a string written E'...'.
      const bool escape_string = engine == DbEngine::postgres && c == '\'' && i > 0 &&
                                 (chars[i - 1] == 'E' || chars[i - 1] == 'e') && (i < 2 || !is_word_char(chars[i - 2]));
      text += c;
      ++i;
      // Where a backslash escapes, the character after it is copied unseen, so the quote in
      // 'it\'s' does not close the string. Elsewhere the backslash is an ordinary character.
      const bool backslash = (engine == DbEngine::mysql && c != '`') || escape_string;
      while (i < n) {
        if (backslash && chars[i] == '\\') {
          text += chars[i++];
          if (i < n) text += chars[i++];
          continue;
        }
        if (chars[i] == c) {
          // A doubled quote is one quote inside the value: 'a''b' remains a single section.
          if (i + 1 < n && chars[i + 1] == c) {
            text += c;
            text += c;
            i += 2;
            continue;
          }
          text += c;
          ++i;
          break;
        }
        text += chars[i++];
      }
      // Quoted identifiers are reduced too, so a table named "drop" is not taken for a keyword. An
      // unclosed quote runs to the end of the input.
      normalized += U"''";
      continue;
    }
    if (c == '$' && engine == DbEngine::postgres) {
      // The tag must end in a second "$": $body$ opens a quoted section, while a parameter such as
      // $1 followed by a blank falls through as plain text.
      std::size_t j = i + 1;
      while (j < n && is_tag_char(chars[j])) ++j;
      if (j < n && chars[j] == '$') {
        const std::u32string tag = chars.substr(i, j - i + 1);
        text += tag;
        i = j + 1;
        const auto close = std::u32string_view(chars).find(tag, i);
        const std::size_t end = close == std::u32string_view::npos ? n : close + tag.size();
        text.append(chars, i, end - i);
        i = end;
        normalized += U"''";
        continue;
      }
    }
    if (c == '/' && i + 1 < n && chars[i + 1] == '*') {
      const auto close = std::u32string_view(chars).find(U"*/", i + 2);
      const std::size_t end = close == std::u32string_view::npos ? n : close + 2;
      text.append(chars, i, end - i);
      i = end;
      normalized += U' ';
      continue;
    }
    if (c == ';') {
      finish();
      ++i;
      continue;
    }
    text += c;
    normalized += c;
    ++i;
  }
  // The last statement may have no ";" after it.
  finish();
  return out;
}

// The words are views into `text`, so the caller must keep that string alive and unchanged while
// using them.
std::vector<std::string_view> statement_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0, start = std::string_view::npos;
  while (at < text.size()) {
    char32_t c;
    const std::size_t length = char_at(text, at, c);
    if (is_word_char(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Only the run of letters that opens each statement is compared; a statement opening with "("
// gives an empty word and does not match.
bool sql_touches_schema(std::string_view text, DbEngine engine) {
  for (const auto& statement : split_sql_statements(text, engine)) {
    std::size_t at = 0;
    while (at < statement.normalized.size()) {
      char32_t c;
      const std::size_t length = char_at(statement.normalized, at, c);
      if (!u_isalpha(static_cast<UChar32>(c))) break;
      at += length;
    }
    const std::string_view word(statement.normalized.data(), at);
    if (word == "DROP" || word == "ALTER" || word == "CREATE" || word == "RENAME" || word == "TRUNCATE") return true;
  }
  return false;
}

bool statements_splittable(const std::vector<SqlStatement>& statements) {
  for (const auto& statement : statements) {
    // A line starting with "." is a sqlite3 shell command, not SQL that ends at a ";".
    if (statement.text.starts_with(".")) return false;
    // A trigger's body may hold ";" of its own, where the scanner would cut it into pieces.
    for (auto word : statement_words(statement.normalized))
      if (word == "TRIGGER") return false;
  }
  return true;
}

// Literals and comments are searched as well, since a secret usually sits in a literal. Matching
// is by substring, so a column named password_hash also gives false.
bool statement_without_secret(std::string_view text) {
  const std::string lower = lower_text(text);
  for (std::string_view word : {"password", "identified by", "requirepass", "acl setuser"})
    if (lower.find(word) != std::string::npos) return false;
  for (auto word : statement_words(lower))
    if (word == "auth2") return false;
  // "auth" followed by any white space (a blank, a tab, a line feed), not "author".
  for (std::size_t at = lower.find("auth"); at != std::string::npos; at = lower.find("auth", at + 1)) {
    // With nothing after "auth" there is no argument to hide.
    if (at + 4 >= lower.size()) continue;
    char32_t c;
    char_at(lower, at + 4, c);
    if (text::is_unicode_space(c)) return false;
  }
  return true;
}

// Gives one warning per risky statement, parted by blank lines, or none at all. The first word
// selects the warning, so "DROP TABLE a; SELECT 1" yields just the DROP one.
std::optional<std::string> statement_dangers(const std::vector<SqlStatement>& statements) {
  std::string out;
  for (const auto& statement : statements) {
    const auto words = statement_words(statement.normalized);
    if (words.empty()) continue;
    const auto chars = text::code_points(statement.text);
    // The cut counts code points, not bytes, so it cannot split a UTF-8 character: a statement of
    // 95 shows its first 90 and "...".
    const std::string shown = chars.size() <= 90 ? statement.text : to_utf8(std::u32string_view(chars).substr(0, 90)) + "...";
    std::string warning;
    const auto first = words.front();
    if (first == "UPDATE" || first == "DELETE") {
      bool where = false;
      for (auto word : words) where = where || word == "WHERE";
      if (!where) warning = text::fill("{} without WHERE affects every row:\n{}", first, shown);
    } else if (first == "TRUNCATE") {
      warning = text::fill("TRUNCATE deletes every row:\n{}", shown);
    } else if (first == "DROP") {
      warning = text::fill("DROP permanently removes an object:\n{}", shown);
    }
    if (warning.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += warning;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace quarn::dbclient
