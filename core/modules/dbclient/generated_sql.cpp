/*
 * Builds SQL text from structured input, with the engine deciding the form of each part. Cell
 * values pass through sql_cell_literal, which picks NULL, a bare number, a hex literal or a quoted
 * string and leaves the quoting to quote_sql_literal. The clause and statement builders combine
 * these literals with quoted identifiers. The functions keep no state and run nothing. The WHERE
 * and ORDER BY builders return their text with a leading space, or empty when there is nothing to
 * add, so it can be appended directly.
 */
#include "core/modules/dbclient/generated_sql.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/modules/databases/names.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/fill.hpp"
#include "core/text/utf8.hpp"

namespace quarn::dbclient {

using text::fill;
using text::join;

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool all_hex(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The character check keeps out forms that strtod would accept, such as inf, nan, 0x1F or leading
// blanks. strtod must then consume the whole text: 1e5 passes, 1-2 stops after the 1 and fails,
// and an empty text fails because nothing was read.
bool reads_as_number(const std::string& value) {
  if (!std::ranges::all_of(value, [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
      }))
    return false;
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  (void)std::strtod(begin, &end);
  return end == begin + value.size() && end != begin;
}

}  // namespace

std::string quote_sql_literal(DbEngine engine, std::string_view text) {
  std::string out;
  switch (engine) {
    case DbEngine::mysql:
      out = "'";
      for (char c : text) {
        switch (c) {
          case '\'': out += "''"; break;
          case '\\': out += "\\\\"; break;
          case '\0': out += "\\0"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\x1a': out += "\\Z"; break;
          default: out += c;
        }
      }
      return out + "'";
    case DbEngine::postgres:
      // In an E string a backslash is an escape whatever the server's standard_conforming_strings
      // setting, so a doubled one reads as one.
      out = "E'";
      for (char c : text) {
        if (c == '\\')
          out += "\\\\";
        else if (c == '\'')
          out += "''";
        else
          out += c;
      }
      return out + "'";
    case DbEngine::sqlite:
    case DbEngine::redis: {
      out = "'";
      for (char c : text) {
        if (c == '\'')
          out += "''";
        else
          out += c;
      }
      out += "'";
      // A carriage return is spliced in as char(13) so that none stands raw in the SQL. The
      // parentheses keep the concatenation one operand: a, CR, b becomes ('a'||char(13)||'b').
      if (engine == DbEngine::sqlite && contains(out, "\r")) {
        std::string joined;
        for (char c : out) {
          if (c == '\r')
            joined += "'||char(13)||'";
          else
            joined += c;
        }
        return fill("({})", joined);
      }
      return out;
    }
  }
  return out;
}

std::string quote_sql_identifier(DbEngine engine, std::string_view name) {
  if (engine == DbEngine::mysql) return databases::mysql_identifier(name);
  return databases::pg_identifier(name);
}

std::string qualified_table_name(DbEngine engine, const Table& table) {
  switch (engine) {
    case DbEngine::mysql:
      return quote_sql_identifier(engine, table.database) + "." + quote_sql_identifier(engine, table.name);
    // A table without a schema is taken to be in public.
    case DbEngine::postgres:
      return fill("{}.{}", quote_sql_identifier(engine, table.schema.value_or("public")),
                  quote_sql_identifier(engine, table.name));
    default: return quote_sql_identifier(engine, table.name);
  }
}

std::string table_display_name(const Table& table) {
  if (table.schema && *table.schema != "public") return fill("{}.{}", *table.schema, table.name);
  return table.name;
}

std::string sql_cell_literal(DbEngine engine, const std::optional<std::string>& value, std::string_view type_text) {
  if (!value) return "NULL";
  const std::string type = lower_ascii(type_text);
  const std::string& v = *value;
  if (engine == DbEngine::mysql) {
    const bool binary = contains(type, "blob") || contains(type, "binary") || type.starts_with("bit");
    // Hex text in a binary column becomes a hex literal: 0x4142 gives X'4142'. An odd digit count
    // or another character falls through to a quoted string.
    if (binary && v.starts_with("0x") && v.size() % 2 == 0 && all_hex(std::string_view(v).substr(2))) {
      if (v.size() == 2) return "''";
      return fill("X'{}'", std::string_view(v).substr(2));
    }
    return quote_sql_literal(engine, v);
  }
  if (engine == DbEngine::sqlite) {
    // A complete blob literal is returned unchanged, whatever the column type. X'AB' has size 5,
    // so its digits are the 2 characters from offset 2.
    if (v.size() > 2 && v.starts_with("X'") && v.ends_with("'")) {
      const auto digits = std::string_view(v).substr(2, v.size() - 3);
      if (digits.size() % 2 == 0 && all_hex(digits)) return v;
    }
    // Text columns keep the quotes even around digits, so 007 does not turn into the number 7.
    if (contains(type, "char") || contains(type, "clob") || contains(type, "text") || v.empty() ||
        v.front() == ' ' || v.back() == ' ')
      return quote_sql_literal(engine, v);
    if (reads_as_number(v)) return v;
    return quote_sql_literal(engine, v);
  }
  return quote_sql_literal(engine, v);
}

// Filters are joined with AND in the order given, and the raw condition comes last. Without a
// structure, or for a column it lacks, the type is empty and sql_cell_literal goes by the value.
std::string where_clause(DbEngine engine, const std::vector<Filter>& filters, std::string_view raw,
                         const std::optional<Structure>& structure) {
  std::vector<std::string> conditions;
  for (const auto& filter : filters) {
    if (filter.column.empty()) continue;
    const std::string column = quote_sql_identifier(engine, filter.column);
    std::string type;
    if (structure)
      for (const auto& c : structure->columns)
        if (c.name == filter.column) {
          type = c.type;
          break;
        }
    // An operator outside the listed ones is treated as equality. For LIKE, PostgreSQL gets a text
    // cast because it has no LIKE for types such as integer.
    const auto& op = filter.op;
    if (op == "=" || op == "!=" || op == "<" || op == ">")
      conditions.push_back(fill("{} {} {}", column, op, sql_cell_literal(engine, filter.value, type)));
    else if (op == "LIKE")
      conditions.push_back(fill(engine == DbEngine::postgres ? "{}::text LIKE {}" : "{} LIKE {}", column,
                                quote_sql_literal(engine, filter.value)));
    else if (op == "IS NULL" || op == "IS NOT NULL")
      conditions.push_back(fill("{} {}", column, op));
    else
      conditions.push_back(fill("{} = {}", column, sql_cell_literal(engine, filter.value, type)));
  }
  const auto trimmed = text::trim_unicode(raw);
  // The raw text goes in as written. The parentheses keep a = 1 OR b = 2 one condition when it is
  // joined to others with AND.
  if (!trimmed.empty()) conditions.push_back(fill("({})", trimmed));
  if (conditions.empty()) return {};
  return fill(" WHERE {}", join(conditions, " AND "));
}

std::string order_by_clause(DbEngine engine, const std::vector<SortItem>& order) {
  if (order.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& item : order)
    parts.push_back(quote_sql_identifier(engine, item.column) + (item.ascending ? " ASC" : " DESC"));
  return fill(" ORDER BY {}", join(parts, ", "));
}

std::string row_key_condition(DbEngine engine, const std::vector<CellValue>& key) {
  std::vector<std::string> parts;
  for (const auto& cell : key) {
    const std::string column = quote_sql_identifier(engine, cell.column);
    // Comparing with = NULL does not yield true, so a NULL key cell needs IS NULL to find its row.
    // An empty key gives an empty text.
    if (cell.value)
      parts.push_back(fill("{} = {}", column, sql_cell_literal(engine, cell.value, cell.type)));
    else
      parts.push_back(fill("{} IS NULL", column));
  }
  return join(parts, " AND ");
}

std::string insert_statement(DbEngine engine, const Table& table, const std::vector<CellValue>& cells) {
  const std::string name = qualified_table_name(engine, table);
  // MySQL has no DEFAULT VALUES form, so there a row of defaults takes empty column and value
  // lists.
  if (cells.empty())
    return engine == DbEngine::mysql ? fill("INSERT INTO {} () VALUES ()", name)
                                     : fill("INSERT INTO {} DEFAULT VALUES", name);
  std::vector<std::string> columns, values;
  for (const auto& cell : cells) {
    columns.push_back(quote_sql_identifier(engine, cell.column));
    values.push_back(sql_cell_literal(engine, cell.value, cell.type));
  }
  return fill("INSERT INTO {} ({}) VALUES ({})", name, join(columns, ", "), join(values, ", "));
}

}  // namespace quarn::dbclient
