#pragma once
// The table list's Table and a table's Structure (columns, indexes, foreign keys, definition text
// and row key) as they travel between the back end and the front end, and the cells, filters and
// sort pairs that the generated SQL reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/fields.hpp"
#include "core/json/value.hpp"

namespace quarn::dbclient {

struct Table {
  std::string database;
  std::optional<std::string> schema;
  std::string name;
  bool is_view = false;
  std::optional<std::int64_t> row_estimate;
  bool estimate_is_exact = false;
  std::optional<std::int64_t> size_bytes;
  bool operator==(const Table&) const = default;
};

struct Column {
  std::string name;
  std::string type;
  bool nullable = false;
  std::optional<std::string> default_value;
  std::string key;
  std::string extra;
  bool operator==(const Column&) const = default;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool primary = false;
  bool plain = false;
  std::string detail;
  bool operator==(const Index&) const = default;
};

struct ForeignKey {
  std::string name;
  std::string definition;
  bool operator==(const ForeignKey&) const = default;
};

struct Structure {
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::vector<ForeignKey> foreign_keys;
  std::string ddl;
  std::optional<std::string> ddl_error;
  std::optional<std::vector<std::string>> row_key;
  bool operator==(const Structure&) const = default;
};

// One cell to be written: column name, column type text (may be empty), value (none for NULL).
struct CellValue {
  std::string column;
  std::string type;
  std::optional<std::string> value;
  bool operator==(const CellValue&) const = default;
};

struct Filter {
  std::string column;
  std::string op;
  std::string value;
};

// A column name and true for ascending; a JSON array of the two.
struct SortItem {
  std::string column;
  bool ascending = true;
};

json::Document table_to_json(const Table& table);
json::Document structure_to_json(const Structure& structure);
json::Document cell_value_to_json(const CellValue& cell);

// Each reads the object form, or an array of the field values in order.
json::Status decode(const json::Document& value, Table& out);
json::Status decode(const json::Document& value, Column& out);
json::Status decode(const json::Document& value, Index& out);
json::Status decode(const json::Document& value, ForeignKey& out);
json::Status decode(const json::Document& value, Structure& out);
// A JSON array of three items: name (string), type (string), value (string or null).
json::Status decode(const json::Document& value, CellValue& out);
// An object with column, op and value (all strings; value may be left out, meaning "").
json::Status decode(const json::Document& value, Filter& out);
// A JSON array of a column name and a boolean.
json::Status decode(const json::Document& value, SortItem& out);

}  // namespace quarn::dbclient
