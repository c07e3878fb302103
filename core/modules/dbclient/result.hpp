#pragma once
// What a run of SQL gives back: result sets of columns and rows of optional texts, the affected
// row count, the client's messages, the run's failure and its duration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::dbclient {

using Row = std::vector<std::optional<std::string>>;

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  bool operator==(const ResultSet&) const = default;
};

struct QueryResult {
  std::vector<ResultSet> sets;
  std::optional<std::int64_t> affected;
  std::vector<std::string> messages;
  std::optional<std::string> error;
  double duration = 0;  // milliseconds
};

json::Document result_set_to_json(const ResultSet& set);
json::Document query_result_to_json(const QueryResult& result);
// The same, moving the cells out and freeing each row once it is written, so that a large result
// and its JSON are not both whole in memory at once.
json::Document query_result_to_json(QueryResult&& result);

// A signed 64-bit decimal: an optional "+" or "-", then digits only; a sign alone does not read.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// "QN" and the 32 lower-case hexadecimal digits of a fresh random version 4 UUID.
std::string new_run_id();

}  // namespace quarn::dbclient
