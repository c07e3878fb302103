#pragma once
// The row edits of the table browser and the CSV import plan: statements planned from the
// front end's requests, run later by the apply command after the user confirms them.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/fields.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"

namespace quarn::dbclient {

struct RowOp {
  enum class Kind { insert, update, remove };
  Kind kind = Kind::insert;
  std::vector<CellValue> values;  // insert
  std::vector<CellValue> set;     // update
  std::vector<CellValue> key;     // update, delete
};
// An object tagged by kind: "insert" with values, "update" with set and key, "delete" with key.
json::Status decode(const json::Document& value, RowOp& out);

// One statement per op, without ";"; UPDATE and DELETE end in " LIMIT 1" on MySQL.
std::vector<std::string> row_statements(DbEngine engine, const Table& table, const std::vector<RowOp>& ops);

// The text the apply command runs: one statement and ";", or several inside one transaction
// (START TRANSACTION on MySQL, BEGIN elsewhere, then COMMIT), each ended by ";" and a line feed
// but the last.
std::string apply_sql_text(DbEngine engine, const std::vector<std::string>& statements);
// The failure of an apply: the error, and for several statements that nothing was committed (on
// MySQL with what a non-transactional table keeps).
std::string apply_failure_text(DbEngine engine, std::size_t statement_count, std::string_view error);

struct StatementCheck {
  std::optional<std::string> danger;
  std::optional<std::string> uncommitted;
};
inline constexpr std::string_view uncommitted_warning =
    "This run starts a transaction but does not end it with COMMIT. Each run is its own session, so the server "
    "rolls back everything in the transaction when the run ends.\n\nAdd COMMIT; at the end, or turn on Keep "
    "session to commit later.";
StatementCheck check_statements(DbEngine engine, std::string_view sql, bool keep_session);

struct CsvPlan {
  std::vector<std::string> statements;
  std::string note;
};
inline constexpr std::uintmax_t csv_size_limit = 50'000'000;
// One INSERT per data row of the file, matched to the structure's columns by header name.
std::expected<CsvPlan, std::string> plan_csv_import(DbEngine engine, const Table& table, const Structure& structure,
                                                    const std::filesystem::path& path);
// The same on text already read; the file name is for the messages.
std::expected<CsvPlan, std::string> plan_csv_text(DbEngine engine, const Table& table, const Structure& structure,
                                                  std::string_view text, std::string_view file_name);

}  // namespace quarn::dbclient
