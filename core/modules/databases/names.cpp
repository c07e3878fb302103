/*
 * Checks typed names, passwords and hosts against an engine's limits and turns text into SQL or
 * URL parts. The functions keep no state and do not call across the two groups: a check never
 * quotes, and a quoting form never refuses its input. In the name checks the tests for empty text,
 * outer white space and control characters come before the engine's own limits, so the switch sees
 * only text that passed them.
 */
#include "core/modules/databases/names.hpp"

#include <unicode/unistr.h>

#include "core/text/utf8.hpp"

namespace quarn::databases {

// Bytes are compared as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for negative values
// below 0x20. Accented letters therefore pass.
bool has_control(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

namespace {

// Limits stated in characters use this count, not size(): 32 letters of two bytes each are 64
// bytes long and still meet a limit of 32.
std::size_t characters(std::string_view text) {
  return text::code_points(text).size();
}

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// Walks the input once and never rescans what it wrote, so replacing a quote with two quotes ends
// after one pass.
std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  for (char c : text) {
    if (c == from) out += to;
    else out += c;
  }
  return out;
}

}  // namespace

bool has_outer_white_space(std::string_view text) {
  return text::trim_unicode(text).size() != text.size();
}

std::optional<std::string> check_db_user_name(std::string_view name, DbServerEngine engine) {
  if (name.empty()) return "Enter a user name.";
  if (has_outer_white_space(name)) return "The user name cannot start or end with a space.";
  if (has_control(name)) return "The user name cannot contain control characters or line breaks.";
  switch (engine) {
    case DbServerEngine::mysql:
      if (characters(name) > 32) return "MySQL user names are limited to 32 characters.";
      break;
    case DbServerEngine::mariadb:
      if (characters(name) > 80) return "MariaDB user names are limited to 80 characters.";
      break;
    case DbServerEngine::postgres:
      // This limit is in bytes, so size() is right here and a name with accented letters reaches
      // it sooner.
      if (name.size() > 63) return "PostgreSQL names are limited to 63 bytes.";
      // Lower-casing first makes the prefix test ignore case, so "PG_admin" is refused too.
      if (lower_case(name).starts_with("pg_")) return "Role names starting with pg_ are reserved by PostgreSQL.";
      break;
    case DbServerEngine::mongo:
      if (name.size() > 128) return "The user name is too long.";
      break;
    case DbServerEngine::redis: return "Redis users are not managed here.";
  }
  return std::nullopt;
}

std::optional<std::string> check_db_password(std::string_view password) {
  if (password.empty()) return "Enter a password.";
  if (has_control(password)) return "The password cannot contain control characters or line breaks.";
  return std::nullopt;
}

std::optional<std::string> check_db_host(std::string_view host) {
  if (host.empty()) return "Enter a host (localhost, % for anywhere, or an address).";
  // Only the plain space is searched for, since has_control already catches tabs and line breaks.
  if (characters(host) > 255 || has_control(host) || host.find(' ') != std::string_view::npos)
    return "The host is not valid.";
  return std::nullopt;
}

std::optional<std::string> check_db_name(std::string_view name, DbServerEngine engine) {
  if (name.empty()) return "Enter a database name.";
  if (has_outer_white_space(name)) return "The name cannot start or end with a space.";
  if (has_control(name)) return "The name cannot contain control characters or line breaks.";
  switch (engine) {
    case DbServerEngine::postgres:
      if (name.size() >= 64) return "PostgreSQL names are limited to 63 bytes.";
      break;
    case DbServerEngine::mongo:
      if (name.size() >= 64) return "MongoDB database names are limited to 63 bytes.";
      if (name.find_first_of("/\\. \"$*<>:|?") != std::string_view::npos)
        return "MongoDB database names cannot contain spaces or any of / \\ . \" $ * < > : | ?";
      break;
    case DbServerEngine::redis: return "Redis has no named databases.";
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      if (characters(name) > 64) return "MySQL database names are limited to 64 characters.";
      if (name.find_first_of("/\\.") != std::string_view::npos)
        return "The name cannot contain / \\ or a dot.";
      break;
  }
  return std::nullopt;
}

std::string mysql_text_literal(std::string_view text) {
  return "'" + replace_all(replace_all(text, '\\', "\\\\"), '\'', "''") + "'";
}

std::string mysql_user_account(std::string_view user, std::string_view host) {
  return mysql_text_literal(user) + "@" + mysql_text_literal(host);
}

// Backslashes must be doubled first, or the ones added before "_" and "%" would be doubled as well
// and the wildcards would work again. For example, my_db becomes `my\_db`.
std::string mysql_grant_database(std::string_view name) {
  std::string out = replace_all(name, '\\', "\\\\");
  out = replace_all(out, '_', "\\_");
  out = replace_all(out, '%', "\\%");
  out = replace_all(out, '`', "``");
  return "`" + out + "`";
}

std::string mysql_identifier(std::string_view name) {
  return "`" + replace_all(name, '`', "``") + "`";
}

std::string pg_identifier(std::string_view name) {
  return "\"" + replace_all(name, '"', "\"\"") + "\"";
}

std::string pg_text_literal(std::string_view text) {
  return "'" + replace_all(text, '\'', "''") + "'";
}

// Works byte by byte, so a character of several bytes gives several groups: the two bytes C3 A9
// become %C3%A9. The high four bits pick the first digit, the low four the second.
std::string percent_encode_url_part(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

}  // namespace quarn::databases
