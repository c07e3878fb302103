/*
 * Builds SQL text from structured input and checks typed SQL before it runs; nothing here talks to
 * a database. An edit arrives as JSON, decode turns it into a RowOp, and row_statements writes one
 * statement for each. A CSV file takes the other way in: plan_csv_import reads the bytes, and
 * plan_csv_text matches headers to columns and writes one INSERT per data row. apply_sql_text
 * joins a statement list into one script, and apply_failure_text words the failure of such a
 * script, so both must be given the same list's size.
 */
#include "core/modules/dbclient/row_ops.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <system_error>

#include "core/modules/dbclient/csv.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/modules/dbclient/live/transaction.hpp"
#include "core/modules/dbclient/statements.hpp"
#include "core/store/atomic_file.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;
using text::join;

namespace {

// Lower-cases by Unicode rules under the root locale, so "I" becomes "i" whatever the machine's
// language; a Turkish locale would give a dotless letter and header matching would vary by
// machine.
std::string lower_text(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

// `out` is assigned only after the whole object has been read, so a failed decode leaves the
// caller's value as it was.
json::Status decode(const json::Document& value, RowOp& out) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum RowOp"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
  std::string tag;
  if (auto done = json::decode(*kind, tag); !done) return done;
  RowOp op;
  json::RecordReader reader("struct RowOp");
  std::string ignored;
  reader.required("kind", ignored);
  // The tag decides which fields are required, which is why it is read ahead of the rest.
  if (tag == "insert") {
    op.kind = RowOp::Kind::insert;
    reader.required("values", op.values);
  } else if (tag == "update") {
    op.kind = RowOp::Kind::update;
    reader.required("set", op.set).required("key", op.key);
  } else if (tag == "delete") {
    op.kind = RowOp::Kind::remove;
    reader.required("key", op.key);
  } else {
    constexpr std::string_view kinds[] = {"insert", "update", "delete"};
    return std::unexpected(json::unknown_variant(tag, kinds));
  }
  if (auto done = reader.read(value, nullptr); !done) return done;
  out = std::move(op);
  return {};
}

std::vector<std::string> row_statements(DbEngine engine, const Table& table, const std::vector<RowOp>& ops) {
  // On MySQL an UPDATE or DELETE touches one row at most, even if the key condition matches
  // several. For the other engines the key condition alone sets the bound.
  const std::string limit = engine == DbEngine::mysql ? " LIMIT 1" : "";
  const std::string name = qualified_table_name(engine, table);
  std::vector<std::string> out;
  for (const auto& op : ops) {
    switch (op.kind) {
      case RowOp::Kind::insert: out.push_back(insert_statement(engine, table, op.values)); break;
      case RowOp::Kind::update: {
        std::vector<std::string> assignments;
        for (const auto& cell : op.set)
          assignments.push_back(fill("{} = {}", quote_sql_identifier(engine, cell.column),
                                     sql_cell_literal(engine, cell.value, cell.type)));
        out.push_back(fill("UPDATE {} SET {} WHERE {}{}", name, join(assignments, ", "),
                           row_key_condition(engine, op.key), limit));
        break;
      }
      case RowOp::Kind::remove:
        out.push_back(fill("DELETE FROM {} WHERE {}{}", name, row_key_condition(engine, op.key), limit));
        break;
    }
  }
  return out;
}

StatementCheck check_statements(DbEngine engine, std::string_view sql, bool keep_session) {
  StatementCheck check;
  const auto statements = split_sql_statements(sql, engine);
  check.danger = statement_dangers(statements);
  // With a kept session a later run can still commit, so an open transaction is worth a warning
  // only when the session is not kept.
  if (engine != DbEngine::redis && !keep_session &&
      track_transaction_state(statements, false, engine != DbEngine::mysql))
    check.uncommitted = std::string(uncommitted_warning);
  return check;
}

std::expected<CsvPlan, std::string> plan_csv_text(DbEngine engine, const Table& table, const Structure& structure,
                                                  std::string_view text, std::string_view file_name) {
  const auto rows = parse_csv(text::lossy_utf8_text(text));
  if (rows.size() < 2) return std::unexpected(std::string("The file needs a header line and at least one data row."));
  std::vector<std::string> headers;
  for (const auto& cell : rows[0]) headers.emplace_back(text::trim_unicode(cell.value_or("")));
  // Field position in the file and the column it fills, in file order. The pointers lead into
  // `structure.columns`, which must stay unchanged while they are in use.
  std::vector<std::pair<std::size_t, const Column*>> matches;
  std::vector<std::string> ignored;
  for (std::size_t p = 0; p < headers.size(); ++p) {
    const Column* found = nullptr;
    for (const auto& column : structure.columns)
      if (column.name == headers[p]) {
        found = &column;
        break;
      }
    if (!found) {
      // Tried only after no column matched exactly: with columns "Id" and "id", the header "id"
      // takes the second although the first also matches without case.
      const std::string lower = lower_text(headers[p]);
      for (const auto& column : structure.columns)
        if (lower_text(column.name) == lower) {
          found = &column;
          break;
        }
    }
    if (!found) {
      ignored.push_back(headers[p].empty() ? fill("(unnamed column {})", p + 1) : headers[p]);
      continue;
    }
    // The first header to reach a column keeps it. For "id,ID" and a single column id, position 0
    // supplies the values, since an INSERT may not name a column twice.
    bool taken = false;
    for (const auto& [_, column] : matches) taken = taken || column == found;
    if (!taken) matches.emplace_back(p, found);
  }
  if (matches.empty())
    return std::unexpected(fill("None of the CSV header names ({}) match a column of {}.", join(headers, ", "),
                                table_display_name(table)));
  CsvPlan plan;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<CellValue> cells;
    for (const auto& [p, column] : matches)
      cells.push_back(CellValue{column->name, column->type, p < rows[r].size() ? rows[r][p] : std::nullopt});
    plan.statements.push_back(insert_statement(engine, table, cells));
  }
  std::vector<std::string> names;
  for (const auto& [_, column] : matches) names.push_back(column->name);
  plan.note = fill("{} rows from {} into {}. Columns: {}. Empty unquoted fields are inserted as NULL.",
                   plan.statements.size(), file_name, table_display_name(table), join(names, ", "));
  if (!ignored.empty()) plan.note += fill(" Ignored CSV columns with no matching table column: {}.", join(ignored, ", "));
  return plan;
}

std::expected<CsvPlan, std::string> plan_csv_import(DbEngine engine, const Table& table, const Structure& structure,
                                                    const std::filesystem::path& path) {
  const std::string name = text::lossy_utf8_text(path.filename().string());
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Must come before the size test: on failure file_size returns the largest possible value, and a
  // missing file would be reported as too large.
  if (error) return std::unexpected(fill("Could not read {}.", name));
  if (size > csv_size_limit)
    return std::unexpected(std::string(
        "The file is larger than 50 MB. Import it on the server with the database's own bulk loader instead."));
  // Reached only once the size is within the limit, so an oversized file is not loaded into
  // memory.
  auto bytes = store::read_file(path);
  if (!bytes) return std::unexpected(fill("Could not read {}.", name));
  return plan_csv_text(engine, table, structure, *bytes, name);
}

// A lone statement needs no transaction around it. Two statements a and b become "BEGIN;", "a;",
// "b;" and "COMMIT;" on separate lines, so the statements must come without their own semicolon.
std::string apply_sql_text(DbEngine engine, const std::vector<std::string>& statements) {
  if (statements.size() == 1) return statements.front() + ";";
  std::string out = engine == DbEngine::mysql ? "START TRANSACTION" : "BEGIN";
  for (const auto& statement : statements) out += ";\n" + statement;
  return out + ";\nCOMMIT;";
}

std::string apply_failure_text(DbEngine engine, std::size_t statement_count, std::string_view error) {
  std::string out(error);
  // Below two statements apply_sql_text opened no transaction, so a note about one would be wrong.
  if (statement_count < 2) return out;
  out += "\n\nThe transaction was not committed.";
  if (engine == DbEngine::mysql)
    out += " (Tables on a non-transactional engine such as MyISAM keep the statements that already ran.)";
  return out;
}

}  // namespace quarn::dbclient
