/*
 * Converts this module's records between C++ structs and JSON documents. The to_json functions
 * write explicit nulls for absent values, and the decode overloads read the same shapes back.
 * Table, Column, Index, ForeignKey and Structure register their fields with a reader and pass
 * through read_record, which also takes the positional array form; cells and sort pairs are read
 * from arrays alone. Each decoder fills a local record and moves it to `out` as its last step, so
 * a failed decode leaves the caller's object as it was.
 */
#include "core/modules/dbclient/records.hpp"

namespace quarn::dbclient {

namespace {

// No value becomes an explicit null, so the key still appears in the output and stays distinct
// from an empty string. Both branches name json::Document because a string and nullptr have no
// common type for the conditional operator.
json::Document optional_text(const std::optional<std::string>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}
json::Document optional_number(const std::optional<std::int64_t>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}

// Reads an array of field values in order by giving each to the object reader under its key.
json::Status read_record(const json::Document& value, json::RecordReader& reader,
                         std::initializer_list<std::string_view> keys, std::string_view type_name) {
  // The positional form is rebuilt as an object, so one set of field rules serves both forms.
  // `keys` must list the fields in their positional order and spell them as the reader registered
  // them.
  if (value.is_array()) {
    // The length must match exactly, so a field that an object may leave out still needs its place
    // in an array. Six values for a Table give "invalid length 6, expected struct Table with 7
    // elements".
    if (value.size() != keys.size())
      return std::unexpected(std::string("invalid length ") + std::to_string(value.size()) + ", expected " +
                             std::string(type_name) + " with " + std::to_string(keys.size()) + " elements");
    json::Document object = json::Document::object();
    std::size_t i = 0;
    // The size check above keeps `i` in range. For a ForeignKey, ["fk_a", "text"] becomes name =
    // "fk_a" and definition = "text".
    for (auto key : keys) object[std::string(key)] = value[i++];
    return reader.read(object, nullptr);
  }
  // Whatever is not an array goes to the reader as it is, scalars and null included; refusing them
  // is the reader's part.
  return reader.read(value, nullptr);
}

}  // namespace

json::Document table_to_json(const Table& t) {
  json::Document out = json::Document::object();
  out["database"] = t.database;
  out["schema"] = optional_text(t.schema);
  out["name"] = t.name;
  out["isView"] = t.is_view;
  out["rowEstimate"] = optional_number(t.row_estimate);
  out["estimateIsExact"] = t.estimate_is_exact;
  out["sizeBytes"] = optional_number(t.size_bytes);
  return out;
}

// The three lists are built on their own and then moved into `out`, which avoids copying whole
// arrays. The key names here must match those in the decoders below, or a structure would not
// survive the round trip.
json::Document structure_to_json(const Structure& s) {
  json::Document out = json::Document::object();
  json::Document columns = json::Document::array();
  for (const auto& c : s.columns) {
    json::Document item = json::Document::object();
    item["name"] = c.name;
    item["type"] = c.type;
    item["nullable"] = c.nullable;
    item["defaultValue"] = optional_text(c.default_value);
    item["key"] = c.key;
    item["extra"] = c.extra;
    columns.push_back(std::move(item));
  }
  json::Document indexes = json::Document::array();
  for (const auto& i : s.indexes) {
    json::Document item = json::Document::object();
    item["name"] = i.name;
    item["columns"] = i.columns;
    item["unique"] = i.unique;
    item["primary"] = i.primary;
    item["plain"] = i.plain;
    item["detail"] = i.detail;
    indexes.push_back(std::move(item));
  }
  json::Document keys = json::Document::array();
  for (const auto& k : s.foreign_keys) {
    json::Document item = json::Document::object();
    item["name"] = k.name;
    item["definition"] = k.definition;
    keys.push_back(std::move(item));
  }
  out["columns"] = std::move(columns);
  out["indexes"] = std::move(indexes);
  out["foreignKeys"] = std::move(keys);
  out["ddl"] = s.ddl;
  out["ddlError"] = optional_text(s.ddl_error);
  // Null says that there is no row key, which differs from a key with an empty column list.
  out["rowKey"] = s.row_key ? json::Document(*s.row_key) : json::Document(nullptr);
  return out;
}

// The order column, type, value is the format itself, since no names are written: an age cell set
// to NULL is ["age", "int", null]. The CellValue decoder reads the same three positions.
json::Document cell_value_to_json(const CellValue& cell) {
  json::Document out = json::Document::array();
  out.push_back(cell.column);
  out.push_back(cell.type);
  out.push_back(optional_text(cell.value));
  return out;
}

// Only the database and the name are required. An object may omit the others, and those then keep
// the defaults of the struct, such as false for isView. The key list repeats the registered names,
// so a new field has to be added in both places.
json::Status decode(const json::Document& value, Table& out) {
  Table t;
  json::RecordReader reader("struct Table");
  reader.required("database", t.database)
      .field("schema", t.schema)
      .required("name", t.name)
      .field("isView", t.is_view)
      .field("rowEstimate", t.row_estimate)
      .field("estimateIsExact", t.estimate_is_exact)
      .field("sizeBytes", t.size_bytes);
  if (auto done = read_record(value, reader,
                              {"database", "schema", "name", "isView", "rowEstimate", "estimateIsExact", "sizeBytes"},
                              "struct Table");
      !done)
    return done;
  out = std::move(t);
  return {};
}

// The default value is the one field that is not required: a column without a default is an
// ordinary case.
json::Status decode(const json::Document& value, Column& out) {
  Column c;
  json::RecordReader reader("struct Column");
  reader.required("name", c.name)
      .required("type", c.type)
      .required("nullable", c.nullable)
      .field("defaultValue", c.default_value)
      .required("key", c.key)
      .required("extra", c.extra);
  if (auto done =
          read_record(value, reader, {"name", "type", "nullable", "defaultValue", "key", "extra"}, "struct Column");
      !done)
    return done;
  out = std::move(c);
  return {};
}

json::Status decode(const json::Document& value, Index& out) {
  Index i;
  json::RecordReader reader("struct Index");
  reader.required("name", i.name)
      .required("columns", i.columns)
      .required("unique", i.unique)
      .required("primary", i.primary)
      .required("plain", i.plain)
      .required("detail", i.detail);
  if (auto done =
          read_record(value, reader, {"name", "columns", "unique", "primary", "plain", "detail"}, "struct Index");
      !done)
    return done;
  out = std::move(i);
  return {};
}

json::Status decode(const json::Document& value, ForeignKey& out) {
  ForeignKey k;
  json::RecordReader reader("struct ForeignKey");
  reader.required("name", k.name).required("definition", k.definition);
  if (auto done = read_record(value, reader, {"name", "definition"}, "struct ForeignKey"); !done) return done;
  out = std::move(k);
  return {};
}

// An object may leave out ddlError and rowKey; the three lists and the definition text must be
// there, even when empty.
json::Status decode(const json::Document& value, Structure& out) {
  Structure s;
  json::RecordReader reader("struct Structure");
  reader.required("columns", s.columns)
      .required("indexes", s.indexes)
      .required("foreignKeys", s.foreign_keys)
      .required("ddl", s.ddl)
      .field("ddlError", s.ddl_error)
      .field("rowKey", s.row_key);
  if (auto done = read_record(value, reader, {"columns", "indexes", "foreignKeys", "ddl", "ddlError", "rowKey"},
                              "struct Structure");
      !done)
    return done;
  out = std::move(s);
  return {};
}

json::Status decode(const json::Document& value, CellValue& out) {
  // The size is checked before any item is indexed, and there is no object form for a cell.
  if (!value.is_array() || value.size() != 3)
    return std::unexpected(json::invalid_type(value, "a cell of column, type and value"));
  CellValue cell;
  if (auto done = json::decode(value[0], cell.column); !done) return done;
  if (auto done = json::decode(value[1], cell.type); !done) return done;
  // The value is optional, so null is read as no value, while "" remains an empty string.
  if (auto done = json::decode(value[2], cell.value); !done) return done;
  out = std::move(cell);
  return {};
}

json::Status decode(const json::Document& value, Filter& out) {
  Filter f;
  json::RecordReader reader("struct Filter");
  reader.required("column", f.column).required("op", f.op).field("value", f.value);
  // The reader is called directly, so the positional array form that read_record offers does not
  // apply to filters.
  if (auto done = reader.read(value, nullptr); !done) return done;
  out = std::move(f);
  return {};
}

// The pair is read by position: ["name", false] sorts by name in descending order. The direction
// must be given, although the struct has a default for it.
json::Status decode(const json::Document& value, SortItem& out) {
  if (!value.is_array() || value.size() != 2)
    return std::unexpected(json::invalid_type(value, "a pair of column and ascending"));
  SortItem item;
  if (auto done = json::decode(value[0], item.column); !done) return done;
  if (auto done = json::decode(value[1], item.ascending); !done) return done;
  out = std::move(item);
  return {};
}

}  // namespace quarn::dbclient
