#include "core/modules/dbclient/result.hpp"

#include <charconv>

#include "core/text/id_text.hpp"

namespace quarn::dbclient {

json::Document result_set_to_json(const ResultSet& set) {
  json::Document out = json::Document::object();
  out["columns"] = set.columns;
  json::Document rows = json::Document::array();
  for (const auto& row : set.rows) {
    json::Document cells = json::Document::array();
    for (const auto& cell : row) cells.push_back(cell ? json::Document(*cell) : json::Document(nullptr));
    rows.push_back(std::move(cells));
  }
  out["rows"] = std::move(rows);
  return out;
}

json::Document query_result_to_json(const QueryResult& result) {
  json::Document out = json::Document::object();
  json::Document sets = json::Document::array();
  for (const auto& set : result.sets) sets.push_back(result_set_to_json(set));
  out["sets"] = std::move(sets);
  out["affected"] = result.affected ? json::Document(*result.affected) : json::Document(nullptr);
  out["messages"] = result.messages;
  out["error"] = result.error ? json::Document(*result.error) : json::Document(nullptr);
  out["duration"] = result.duration;
  return out;
}

json::Document query_result_to_json(QueryResult&& result) {
  json::Document out = json::Document::object();
  json::Document sets = json::Document::array();
  for (auto& set : result.sets) {
    json::Document item = json::Document::object();
    item["columns"] = std::move(set.columns);
    json::Document rows = json::Document::array();
    rows.get_ref<json::Document::array_t&>().reserve(set.rows.size());
    for (auto& row : set.rows) {
      json::Document cells = json::Document::array();
      cells.get_ref<json::Document::array_t&>().reserve(row.size());
      for (auto& cell : row) cells.push_back(cell ? json::Document(std::move(*cell)) : json::Document(nullptr));
      rows.push_back(std::move(cells));
      Row().swap(row);
    }
    std::vector<Row>().swap(set.rows);
    item["rows"] = std::move(rows);
    sets.push_back(std::move(item));
  }
  out["sets"] = std::move(sets);
  out["affected"] = result.affected ? json::Document(*result.affected) : json::Document(nullptr);
  out["messages"] = std::move(result.messages);
  out["error"] = result.error ? json::Document(std::move(*result.error)) : json::Document(nullptr);
  out["duration"] = result.duration;
  return out;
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
