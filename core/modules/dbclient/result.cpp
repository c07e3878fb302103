#include "core/modules/dbclient/result.hpp"

#include <charconv>

#include "core/text/id_text.hpp"

namespace quarn::dbclient {

namespace {

// The bytes of a set's rows as text, close enough to reserve them at once: a large result is
// not copied again and again as its text grows.
std::size_t rows_text_size(const Rows& rows) {
  const std::size_t size = 2 + 3 * rows.size() + rows.text_size() + 5 * rows.cell_count();
  return size + size / 32;
}

}  // namespace

void append_query_result_text(std::string& out, QueryResult&& result) {
  std::size_t size = out.size() + 256;
  for (const auto& set : result.sets) size += rows_text_size(set.rows) + 64 * set.columns.size();
  out.reserve(size);
  out += R"({"sets":[)";
  for (std::size_t s = 0; s < result.sets.size(); ++s) {
    auto& set = result.sets[s];
    if (s > 0) out += ',';
    out += R"({"columns":[)";
    for (std::size_t c = 0; c < set.columns.size(); ++c) {
      if (c > 0) out += ',';
      json::append_string(out, set.columns[c]);
    }
    out += R"(],"rows":[)";
    // Most results hold nothing a JSON string must escape: then no cell needs a look of its own.
    const bool plain = json::plain_string(set.rows.text());
    for (std::size_t r = 0; r < set.rows.size(); ++r) {
      const auto row = set.rows[r];
      if (r > 0) out += ',';
      out += '[';
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) out += ',';
        const auto cell = row[c];
        if (!cell) {
          out += "null";
        } else if (plain) {
          out += '"';
          out += *cell;
          out += '"';
        } else {
          json::append_string(out, *cell);
        }
      }
      out += ']';
    }
    set.rows = Rows();
    out += "]}";
  }
  out += R"(],"affected":)";
  out += result.affected ? std::to_string(*result.affected) : "null";
  out += R"(,"messages":)";
  json::append_value(out, json::Document(std::move(result.messages)));
  out += R"(,"error":)";
  if (result.error)
    json::append_string(out, *result.error);
  else
    out += "null";
  out += R"(,"duration":)";
  json::append_value(out, json::Document(result.duration));
  out += '}';
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the lowest value fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string new_run_id() {
  std::string id = text::new_id_text();
  std::string out = "QN";
  for (char c : id)
    if (c != '-') out += c;
  return out;
}

}  // namespace quarn::dbclient
