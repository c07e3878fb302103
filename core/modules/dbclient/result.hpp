#pragma once
// What a run of SQL gives back: result sets of columns and rows of cells (a text or NULL), the
// affected row count, the client's messages, the run's failure and its duration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text.hpp"
#include "core/json/value.hpp"
#include "core/modules/dbclient/rows.hpp"

namespace quarn::dbclient {

struct ResultSet {
  std::vector<std::string> columns;
  Rows rows;
  bool operator==(const ResultSet&) const = default;
};

struct QueryResult {
  std::vector<ResultSet> sets;
  std::optional<std::int64_t> affected;
  std::vector<std::string> messages;
  std::optional<std::string> error;
  double duration = 0;  // milliseconds
};

// The JSON text the page receives for a result: keys sets (each with columns and rows, a cell a
// string or null), affected, messages, error and duration. It is written from the rows with no
// document per cell, and each set's rows are freed once written.
void append_query_result_text(std::string& out, QueryResult&& result);

// A signed 64-bit decimal: an optional "+" or "-", then digits only; a sign alone does not read.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// "QN" and the 32 lower-case hexadecimal digits of a fresh random version 4 UUID.
std::string new_run_id();

}  // namespace quarn::dbclient
