/*
 * Reads the text that redis-cli prints for people into a tree of RedisReply values, and turns such
 * values into display text, JSON or plain numbers and strings. Parsing splits the text into lines
 * and recurses: the column where an item's content starts decides which lines belong to which
 * array level. Formatting builds the same numbered, indented layout. The last function goes the
 * other way and quotes arguments for a command line.
 */
#include "core/modules/dbclient/redis/reply.hpp"

#include "core/modules/dbclient/result.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/hex_digit.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

namespace {

using Lines = std::vector<std::string_view>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The content column of an item line ("  12) ..."), or none when the line is no item line.
std::optional<std::size_t> item_column(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t digits = at;
  while (at < line.size() && is_digit(line[at])) ++at;
  // Digits, a parenthesis and a blank are all needed. For "  12) x" the digits end at index 4 and
  // the content starts at column 6.
  if (at == digits || at + 1 >= line.size() || line[at] != ')' || line[at + 1] != ' ') return std::nullopt;
  return at + 2;
}

// Undoes redis-cli's escaping, starting after the opening quote and ending at the first unescaped
// one, or at the end of the line if none comes.
RedisReply quoted_string(std::string_view line) {
  std::string bytes;
  for (std::size_t at = 1; at < line.size();) {
    const char c = line[at];
    if (c == '"') break;
    if (c != '\\') {
      bytes += c;
      ++at;
      continue;
    }
    // A backslash with nothing after it cannot start an escape and is kept as a character.
    if (at + 1 == line.size()) {
      bytes += '\\';
      break;
    }
    const char next = line[at + 1];
    // Both characters are passed over at once, so an escaped quote is never taken for the closing
    // one.
    at += 2;
    switch (next) {
      case 'a': bytes += '\x07'; break;
      case 'b': bytes += '\x08'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'x': {
        const int high = at < line.size() ? text::hex_digit_value(line[at]) : -1;
        const int low = at + 1 < line.size() ? text::hex_digit_value(line[at + 1]) : -1;
        // Two hex digits make one byte: \x41 is 4 * 16 + 1 = 65, the letter A. Without both digits
        // the x stands for itself, and what follows is read as ordinary text.
        if (high < 0 || low < 0) {
          bytes += 'x';
        } else {
          bytes += static_cast<char>(high * 16 + low);
          at += 2;
        }
        break;
      }
      default: bytes += next;
    }
  }
  // The check waits for the whole string because one character may be spread over several \x
  // escapes. If the conversion changes anything, the bytes were not valid UTF-8 and the reply is
  // marked so.
  std::string text = text::lossy_utf8_text(bytes);
  const bool valid = text == bytes;
  return RedisReply::of_string(std::move(text), valid);
}

RedisReply parse_lines(const Lines& lines) {
  if (lines.empty()) return RedisReply::of_status("");
  // Labels are right-aligned, so the items of one array share a content column: " 9) " and "10) "
  // both give 4. In a nested reply, `1) 1) "a"` sets column 3 and `   2) "b"` has column 6, so the
  // second line belongs to the first item and is passed down without its first three characters.
  if (const auto column = item_column(lines.front())) {
    std::vector<Lines> elements;
    for (std::string_view line : lines) {
      if (item_column(line) == column) {
        elements.push_back({line.substr(*column)});
      } else {
        // There is an element to add to, because the first line matches its own column. A line
        // shorter than the column is kept whole.
        elements.back().push_back(line.size() >= *column ? line.substr(*column) : line);
      }
    }
    std::vector<RedisReply> out;
    out.reserve(elements.size());
    // The recursion ends because each level cuts at least three characters from the first line.
    for (const auto& element : elements) out.push_back(parse_lines(element));
    return RedisReply::of_array(std::move(out));
  }
  const std::string first = text::lossy_utf8_text(lines.front());
  if (first.starts_with('"')) return quoted_string(first);
  if (first == "(nil)") return RedisReply::nil();
  if (first == "(true)") return RedisReply::of_integer(1);
  if (first == "(false)") return RedisReply::of_integer(0);
  // A number that cannot be read counts as 0.
  if (first.starts_with("(integer) "))
    return RedisReply::of_integer(parse_i64_text(std::string_view(first).substr(10)).value_or(0));
  if (first.starts_with("(error) "))
    return RedisReply::of_error(std::string(text::trim_unicode(std::string_view(first).substr(8))));
  // Only the shared start is compared, as redis-cli has several wordings for an empty collection.
  if (first.starts_with("(empty ")) return RedisReply::of_array({});
  // Doubles stay text, so no digits are lost to a conversion.
  if (first.starts_with("(double) ")) return RedisReply::of_string(first.substr(9));
  // Whatever has no known mark is a status, and keeps all its lines; reports such as INFO arrive
  // this way.
  std::string all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) all += '\n';
    all += text::lossy_utf8_text(lines[i]);
  }
  return RedisReply::of_status(std::move(all));
}

}  // namespace

RedisReply parse_redis_reply(std::string_view text) {
  Lines lines;
  // Empty lines are dropped, including the piece after the final line feed, which would otherwise
  // be added to the last item.
  for (auto line : text::split_at(text, '\n'))
    if (!line.empty()) lines.push_back(line);
  return parse_lines(lines);
}

std::string format_redis_reply(const RedisReply& reply, std::string_view indent) {
  using Kind = RedisReply::Kind;
  switch (reply.kind) {
    case Kind::null: return "(nil)";
    case Kind::integer: return text::fill("(integer) {}", reply.integer);
    case Kind::string: return "\"" + reply.text + "\"" + (reply.valid ? "" : "  (binary, shown lossily)");
    case Kind::status: return reply.text;
    case Kind::error: return "(error) " + reply.text;
    case Kind::array: break;
  }
  if (reply.elements.empty()) return "(empty)";
  // Labels are padded to the width of the largest number: with 12 elements the first is " 1) ",
  // and nested lines are indented by four more blanks.
  const std::size_t width = std::to_string(reply.elements.size()).size();
  std::string out;
  for (std::size_t i = 0; i < reply.elements.size(); ++i) {
    std::string label = std::to_string(i + 1);
    label.insert(0, width - label.size(), ' ');
    label += ") ";
    const std::string inner_indent = std::string(indent) + std::string(label.size(), ' ');
    // The first item follows directly on the label of the enclosing array, so only later items
    // start a new line with the indent.
    if (i) {
      out += '\n';
      out += indent;
    }
    out += label;
    out += format_redis_reply(reply.elements[i], inner_indent);
  }
  return out;
}

std::optional<std::int64_t> redis_reply_int(const RedisReply& reply) {
  if (reply.kind == RedisReply::Kind::integer) return reply.integer;
  // Numbers sent as strings are accepted too, when the text parses as one.
  if (reply.kind == RedisReply::Kind::string) return parse_i64_text(reply.text);
  return std::nullopt;
}

std::optional<std::string> redis_reply_text(const RedisReply& reply) {
  switch (reply.kind) {
    case RedisReply::Kind::integer: return std::to_string(reply.integer);
    case RedisReply::Kind::string:
    case RedisReply::Kind::status: return reply.text;
    // Null, error and array replies have no text, which lets callers supply their own default.
    default: return std::nullopt;
  }
}

json::Document redis_reply_to_json(const RedisReply& reply) {
  using Kind = RedisReply::Kind;
  json::Document out = json::Document::object();
  switch (reply.kind) {
    // A null reply has a kind but no value key.
    case Kind::null: out["kind"] = "null"; break;
    case Kind::integer:
      out["kind"] = "integer";
      out["value"] = reply.integer;
      break;
    case Kind::string: {
      out["kind"] = "string";
      json::Document value = json::Document::object();
      value["text"] = reply.text;
      value["valid"] = reply.valid;
      out["value"] = std::move(value);
      break;
    }
    case Kind::status:
      out["kind"] = "status";
      out["value"] = reply.text;
      break;
    case Kind::error:
      out["kind"] = "error";
      out["value"] = reply.text;
      break;
    case Kind::array: {
      out["kind"] = "array";
      json::Document elements = json::Document::array();
      for (const auto& element : reply.elements) elements.push_back(redis_reply_to_json(element));
      out["value"] = std::move(elements);
      break;
    }
  }
  return out;
}

std::string redis_command_line(const std::vector<std::string>& args) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      // The command name goes out bare and must be a plain word. The arguments are always quoted,
      // so blanks and empty values survive: GET with a b becomes GET "a b".
      out += args[0];
      continue;
    }
    out += " \"";
    // Unsigned, because a negative char would give a negative index into `hex` below.
    for (unsigned char c : args[i]) {
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c >= 0x20 && c <= 0x7e) {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        // The high and the low four bits give one digit each, so a line feed (10) becomes \x0a and
        // the command stays on one line.
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    out += '"';
  }
  return out;
}

}  // namespace quarn::dbclient
