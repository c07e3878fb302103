/*
 * Serialises both JSON value types through one recursive template that appends to a single string.
 * The two write overloads start it at depth 0; each nested level passes depth + 1, which matters
 * only to the Pretty layout. Strings and keys share one escaping routine, and floats go through
 * format_double, so they stay recognisable as floats when read back.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/json/escape.hpp"

namespace quarn::json {

namespace {

void write_string(std::string& out, std::string_view text) {
  out += '"';
  // Runs of characters that need no escape go in with one append: a large result is mostly them.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, compare
    // below 0x20 and be escaped. For a"b the loop appends a, then the escaped quote, and the
    // append after the loop adds b.
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    append_escaped(out, c);
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

void newline(std::string& out, Layout layout, int depth) {
  if (layout == Layout::Pretty) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
}

template <class Json>
void write_value(std::string& out, const Json& value, Layout layout, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      // Kept apart from the signed case because values above the signed 64-bit maximum, such as
      // 18446744073709551615, would not fit there.
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += format_double(value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      write_string(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      // Without this early return, Pretty would put line breaks between the brackets of an empty
      // array.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(out, layout, depth + 1);
        write_value(out, element, layout, depth + 1);
      }
      newline(out, layout, depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Members go out in the container's own order: ascending keys for a Value, insertion order
      // for a Document, where a repeated key is written each time it occurs.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(out, layout, depth + 1);
        write_string(out, key);
        out += layout == Layout::Pretty ? ": " : ":";
        write_value(out, member, layout, depth + 1);
      }
      newline(out, layout, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest round-trip digits come from to_chars in scientific form ("d.ddde+XX"); the
  // layout is then chosen here: plain notation for magnitudes in [1e-5, 1e16), else an exponent
  // without "+" or leading zeros.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  // Dropping the point leaves bare digits whose first one has the weight 10^exponent: 125.0
  // arrives as 1.25e+02 and becomes "125" with exponent 2.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, which the buffer is not, hence the copy; it takes the sign and
  // leading zeros, so "+02" gives 2.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  if (exponent >= 16 || exponent < -5) {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.00025 is 2.5e-04: three zeros follow the point, then "25".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (length <= exponent + 1) {
    // All digits lie before the point: 1200 has "12" and exponent 3, so two zeros are added and
    // the result is "1200.0". Negative zero comes out as "-0.0".
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: "125" with exponent 1 splits after two digits into
    // "12.5".
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

std::string write(const Document& value, Layout layout) {
  std::string out;
  write_value(out, value, layout, 0);
  return out;
}

std::string write(const Value& value, Layout layout) {
  std::string out;
  write_value(out, value, layout, 0);
  return out;
}

}  // namespace quarn::json
