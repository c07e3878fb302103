/*
 * Turns result rows into CSV or INSERT text and reads CSV back into rows. Writing goes cell by
 * cell through csv_field, so the header and the rows follow one quoting rule. parse_csv makes a
 * single pass that gathers characters into a field, fields into a record and records into rows.
 * Both directions tell NULL from empty text by whether quotes are present.
 */
#include "core/modules/dbclient/csv.hpp"

#include "core/modules/dbclient/generated_sql.hpp"

namespace quarn::dbclient {

std::string csv_field(Cell value) {
  if (!value) return {};
  const std::string_view v = *value;
  if (v.empty()) return "\"\"";
  // Blanks at either end force quotes too. The text a"b is written as "a""b", while a b stays
  // bare.
  if (v.find_first_of("\n\r\",") == std::string_view::npos && v.front() != ' ' && v.back() != ' ')
    return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csv_header(const std::vector<std::string>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    out += csv_field(columns[i]);
  }
  return out + "\r\n";
}

std::string csv_rows(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += csv_field(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

std::string csv_document(const std::vector<std::string>& columns, const Rows& rows) {
  return csv_header(columns) + csv_rows(rows);
}

std::vector<Row> parse_csv(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  std::vector<Row> rows;
  Row record;
  std::string field;
  bool quoted = false;  // the field has had a quoted part
  auto end_field = [&] {
    if (field.empty() && !quoted)
      record.emplace_back(std::nullopt);
    else
      record.emplace_back(std::move(field));
    // A moved-from string has no promised content, so it is cleared before the next field.
    field.clear();
    quoted = false;
  };
  auto end_record = [&] {
    end_field();
    // A blank line arrives here as a record of one NULL and is dropped.
    if (!(record.size() == 1 && !record[0])) rows.push_back(std::move(record));
    record.clear();
  };
  std::size_t i = 0;
  bool pending = false;  // something was read since the last record end
  while (i < text.size()) {
    const char c = text[i];
    if (c == ',') {
      end_field();
      pending = true;
      ++i;
    } else if (c == '\n' || c == '\r') {
      end_record();
      pending = false;
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '"' && field.empty() && !quoted) {
      // A quote opens a quoted part at the start of a field; further in, it is an ordinary
      // character. Without a closing quote the field runs to the end of the text.
      quoted = true;
      pending = true;
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      field += c;
      pending = true;
      ++i;
    }
  }
  // Handles a last line without a line end: a,b, gives a, b and NULL. Text that closes with a line
  // end adds no further record.
  if (pending) end_record();
  return rows;
}

std::string result_rows_to_text(DbEngine engine, const std::vector<std::string>& columns,
                                const Rows& rows, bool as_sql) {
  if (!as_sql) return csv_document(columns, rows);
  std::string names;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) names += ", ";
    names += quote_sql_identifier(engine, columns[i]);
  }
  const std::string table = quote_sql_identifier(engine, "query_result");
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += "\n";
    std::string values;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i) values += ", ";
      // No column types are at hand, so the literal's form is decided from the value alone.
      values += sql_cell_literal(engine, owned(rows[r][i]), "");
    }
    out += "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ");";
  }
  return out + "\n";
}

}  // namespace quarn::dbclient
