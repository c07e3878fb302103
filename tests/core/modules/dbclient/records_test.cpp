// Saved connections, tables and structures as JSON.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/records.hpp"

namespace quarn::dbclient {
namespace {

// The text must be well-formed JSON, as the parse result is dereferenced at once.
json::Document doc(std::string_view text) { return *json::read_document(text); }

TEST(DbcConnection, ReadsDefaultsExtrasAndRefusesWrongTypes) {
  auto c = db_connection_from_json(doc(R"({"serverId":"s","engine":"postgres","zz":1,"aa":[true]})"));
  ASSERT_TRUE(c);
  // A missing id is filled with a new one of 36 characters, while the empty id given further down
  // is kept as it is.
  EXPECT_EQ(c->id.size(), 36u);
  EXPECT_EQ(c->host, "127.0.0.1");
  EXPECT_EQ(c->port, 0);
  // Unknown keys are kept and written after the known ones in sorted order: zz came first in the
  // input, yet aa is written first.
  EXPECT_EQ(json::write(db_connection_to_json(*c), json::Layout::Compact),
            R"({"id":")" + c->id +
                R"(","serverId":"s","engine":"postgres","name":"","host":"127.0.0.1","port":0,"user":"","database":"","filePath":"","localAdmin":false,"aa":[true],"zz":1})");
  EXPECT_EQ(db_connection_from_json(doc(R"({"id":"","serverId":"s","engine":"sqlite"})"))->id, "");
  // Of a repeated key the last value wins.
  EXPECT_EQ(db_connection_from_json(doc(R"({"serverId":"s","engine":"redis","port":1,"port":2})"))->port, 2);
  // In order: no serverId, an unknown engine, a port one above the 16-bit maximum, a fractional
  // port, null for a text, a number for a flag, and an array in place of the object.
  for (std::string_view bad :
       {R"({"engine":"mysql"})", R"({"serverId":"s","engine":"oracle"})", R"({"serverId":"s","engine":"mysql","port":65536})",
        R"({"serverId":"s","engine":"mysql","port":3306.5})", R"({"serverId":"s","engine":"mysql","user":null})",
        R"({"serverId":"s","engine":"mysql","localAdmin":1})", "[]"})
    EXPECT_FALSE(db_connection_from_json(doc(bad))) << bad;
  const auto preset = db_connection_preset("s", DbEngine::redis, "Local Redis");
  EXPECT_EQ(preset.port, 6379);
  EXPECT_EQ(preset.id.size(), 36u);
}

TEST(DbcRecords, StructureRoundTripAndRequiredKeys) {
  // The first round trip leaves row_key and ddl_error unset, the second sets both, so their
  // absence and their values are each shown to survive.
  Structure s;
  s.columns = {Column{"id", "int", false, std::nullopt, "PRI", ""}, Column{"v", "text", true, "'x'", "", ""}};
  s.indexes = {Index{"PRIMARY", {"id"}, true, true, true, "BTREE"}};
  s.foreign_keys = {ForeignKey{"fk", "(a) REFERENCES b (c)"}};
  s.ddl = "CREATE TABLE t";
  Structure back;
  ASSERT_TRUE(decode(structure_to_json(s), back));
  EXPECT_EQ(back, s);
  s.row_key = std::vector<std::string>{"id"};
  s.ddl_error = "denied";
  ASSERT_TRUE(decode(structure_to_json(s), back));
  EXPECT_EQ(back, s);

  Structure minimal;
  // An unknown key is ignored and row_key may be absent, but the next case shows that ddl must be
  // there even when it is empty.
  ASSERT_TRUE(decode(doc(R"({"columns":[],"indexes":[],"foreignKeys":[],"ddl":"","more":1})"), minimal));
  EXPECT_EQ(minimal.row_key, std::nullopt);
  EXPECT_FALSE(decode(doc(R"({"columns":[],"indexes":[],"foreignKeys":[]})"), minimal));
  Column column;
  // A column's default may be left out; its key may not, as the next line shows.
  EXPECT_TRUE(decode(doc(R"({"name":"a","type":"","nullable":true,"key":"","extra":""})"), column));
  EXPECT_FALSE(decode(doc(R"({"name":"a","type":"","nullable":true,"extra":""})"), column));
  // The array form goes by position, so the null default must hold its place; with five elements
  // the column is refused.
  EXPECT_TRUE(decode(doc(R"(["a","int",false,null,"PRI",""])"), column));
  EXPECT_EQ(column.key, "PRI");
  EXPECT_FALSE(decode(doc(R"(["a","int",false,null,"PRI"])"), column));
  Index index;
  // Five keys stand against the six members of the Index above: the text that is "BTREE" there is
  // absent, and the index is refused.
  EXPECT_FALSE(decode(doc(R"({"name":"i","columns":[],"unique":true,"primary":false,"plain":true})"), index));
  ForeignKey key;
  EXPECT_FALSE(decode(doc(R"({"name":"f"})"), key));
}

TEST(DbcRecords, TablesCellsAndSorts) {
  Table t;
  ASSERT_TRUE(decode(doc(R"({"database":"d","name":"n","x":1})"), t));
  // Database and name are enough to read a table; the optional members are written as null, not
  // left out.
  EXPECT_EQ(json::write(table_to_json(t), json::Layout::Compact),
            R"({"database":"d","schema":null,"name":"n","isView":false,"rowEstimate":null,"estimateIsExact":false,"sizeBytes":null})");
  // The array order is that of the written keys: database, schema, name, view flag, row estimate,
  // exactness, size.
  ASSERT_TRUE(decode(doc(R"(["d","s","n",true,5,true,10])"), t));
  EXPECT_EQ(t, (Table{"d", "s", "n", true, 5, true, 10}));
  EXPECT_FALSE(decode(doc(R"({"database":"d","name":"n","rowEstimate":1.5})"), t));
  EXPECT_FALSE(decode(doc(R"({"name":"n"})"), t));
  CellValue cell;
  ASSERT_TRUE(decode(doc(R"(["c","int",null])"), cell));
  EXPECT_EQ(cell, (CellValue{"c", "int", std::nullopt}));
  // A NULL cell has to be spelled out as null; leaving out the third element is refused.
  EXPECT_FALSE(decode(doc(R"(["c","int"])"), cell));
  EXPECT_FALSE(decode(doc(R"(["c",1,"v"])"), cell));
  SortItem sort;
  ASSERT_TRUE(decode(doc(R"(["c",false])"), sort));
  EXPECT_FALSE(sort.ascending);
}

}  // namespace
}  // namespace quarn::dbclient
