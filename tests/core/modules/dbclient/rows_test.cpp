// Result rows kept as one text with cell ends: what a row of separate strings told apart (NULL and
// the empty text, cells with NUL or multi-byte text, rows with no cells) stays apart.
#include <gtest/gtest.h>

#include "core/modules/dbclient/result.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;
const S null = std::nullopt;

TEST(DbcRows, KeepEveryCellAsItWasAdded) {
  const std::vector<std::vector<Row>> tables = {
      {},
      {{}},
      {{}, {}, {S("after two empty rows")}},
      {{null}},
      {{S("")}},
      {{S(""), null, S("")}, {null, S(""), null}},
      {{S(std::string("nul\0inside", 10)), S(std::string(1, '\0'))}},
      {{S("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), S("x")}},
      {{S("1"), S("2"), S("3")}, {S("4")}, {}, {null}, {S("a longer text than fifteen bytes")}},
  };
  for (const auto& table : tables) {
    const Rows rows(table);
    Rows built;
    for (const auto& row : table) {
      for (const auto& cell : row) cell ? built.add_cell(*cell) : built.add_null();
      built.end_row();
    }
    EXPECT_EQ(built, rows);
    EXPECT_EQ(rows, table);
    ASSERT_EQ(rows.size(), table.size());
    EXPECT_EQ(rows.empty(), table.empty());
    for (std::size_t r = 0; r < table.size(); ++r) {
      const auto row = rows[r];
      ASSERT_EQ(row.size(), table[r].size()) << r;
      EXPECT_EQ(row.empty(), table[r].empty());
      std::size_t c = 0;
      for (const Cell cell : row) {
        EXPECT_EQ(cell.has_value(), table[r][c].has_value()) << r << "," << c;
        EXPECT_EQ(owned(cell), table[r][c]) << r << "," << c;
        ++c;
      }
      EXPECT_EQ(c, table[r].size());
    }
  }
  // NULL and the empty text differ, in either place.
  EXPECT_NE((Rows{{null}}), (Rows{{S("")}}));
  EXPECT_NE((Rows{{S(""), null}}), (Rows{{null, S("")}}));
  // No cells in a row is not a row of one empty cell, nor no row at all.
  EXPECT_NE((Rows{{}}), (Rows{{S("")}}));
  EXPECT_NE((Rows{{}}), Rows());
  EXPECT_THROW((void)Rows{{S("x")}}.at(1), std::out_of_range);
  EXPECT_THROW((void)Rows{{S("x")}}.at(0).at(1), std::out_of_range);
}

// A row read only in part leaves nothing behind when it is dropped.
TEST(DbcRows, DroppingAnOpenRowKeepsTheRowsBefore) {
  Rows rows{{S("kept"), null}};
  EXPECT_FALSE(rows.row_open());
  rows.add_cell("half");
  rows.add_null();
  EXPECT_TRUE(rows.row_open());
  rows.drop_open_row();
  EXPECT_FALSE(rows.row_open());
  EXPECT_EQ(rows, (Rows{{S("kept"), null}}));
  rows.add_cell("next");
  rows.end_row();
  EXPECT_EQ(rows, (Rows{{S("kept"), null}, {S("next")}}));
  Rows none;
  none.add_cell("only");
  none.drop_open_row();
  EXPECT_EQ(none, Rows());
}

}  // namespace
}  // namespace quarn::dbclient
