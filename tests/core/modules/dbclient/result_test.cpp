// The JSON text of a run's result and of a console run's reply, byte for byte as the page received
// it when the answer was a document written by the window bridge.
#include <gtest/gtest.h>

#include "core/modules/dbclient/run_reply.hpp"

namespace quarn::dbclient {
namespace {

using S = std::optional<std::string>;

QueryResult sample() {
  QueryResult r;
  r.sets = {ResultSet{{"a", "b"}, {{S("1"), std::nullopt}, {S(""), S("a longer text than fifteen bytes")}}}, ResultSet{}};
  r.affected = 3;
  r.messages = {"INSERT 0 3"};
  r.duration = 1.5;
  return r;
}

std::string text_of(QueryResult result) {
  std::string out;
  append_query_result_text(out, std::move(result));
  return out;
}

// The document the answer used to be, written as the window bridge and quarn-ipc write one.
std::string as_document_text(const QueryResult& r) {
  json::Document sets = json::Document::array();
  for (const auto& set : r.sets) {
    json::Document rows = json::Document::array();
    for (const auto& row : set.rows) {
      json::Document cells = json::Document::array();
      for (const auto& cell : row) cells.push_back(cell ? json::Document(*cell) : json::Document(nullptr));
      rows.push_back(std::move(cells));
    }
    sets.push_back(json::Document{{"columns", set.columns}, {"rows", std::move(rows)}});
  }
  const json::Document document{{"sets", std::move(sets)},
                                {"affected", r.affected ? json::Document(*r.affected) : json::Document(nullptr)},
                                {"messages", r.messages},
                                {"error", r.error ? json::Document(*r.error) : json::Document(nullptr)},
                                {"duration", r.duration}};
  return json::reply_text(document);
}

TEST(DbcResultJson, KeysInOrderAndTheReplyAroundTheResult) {
  const std::string expected =
      R"({"sets":[{"columns":["a","b"],"rows":[["1",null],["","a longer text than fifteen bytes"]]},{"columns":[],"rows":[]}],)"
      R"("affected":3,"messages":["INSERT 0 3"],"error":null,"duration":1.5})";
  EXPECT_EQ(text_of(sample()), expected);
  // Rows without cells, and a set whose every text goes as it is beside one with a quote.
  QueryResult shapes;
  shapes.sets = {ResultSet{{"x"}, {{}, {S("plain"), std::nullopt, S("")}, {}}}, ResultSet{{"y"}, {{S("a\"b")}, {}}}};
  EXPECT_EQ(text_of(shapes), as_document_text(shapes));
  QueryResult failed;
  failed.error = "ERROR:  x";
  EXPECT_EQ(text_of(std::move(failed)), R"({"sets":[],"affected":null,"messages":[],"error":"ERROR:  x","duration":0.0})");

  RunReply reply{sample(), {"SELECT 1"}, true, true, true, "shop"};
  EXPECT_EQ(run_reply_text(std::move(reply)).text,
            R"({"result":)" + expected +
                R"(,"history":["SELECT 1"],"touchesSchema":true,"inTransaction":true,"sessionOpen":true,"sessionDatabase":"shop"})");
  RunReply plain{QueryResult{}, {}, false, false, false, "d\xe9j\xe0"};
  EXPECT_EQ(run_reply_text(std::move(plain)).text,
            R"({"result":{"sets":[],"affected":null,"messages":[],"error":null,"duration":0.0},"history":[],)"
            R"("touchesSchema":false,"inTransaction":false,"sessionOpen":false,"sessionDatabase":)" +
                json::reply_text(json::Document("d\xe9j\xe0")) + "}");
}

// Cells, names, messages and errors as servers send them (quotes, controls, other scripts, bytes
// that are not UTF-8) and durations of every size come out as the document writer wrote them.
TEST(DbcResultJson, EveryTextAndFigureAsTheDocumentWrote) {
  const std::string texts[] = {"", "plain", "\"quoted\" \\ back", std::string("nul\0tab\tline\n\r\x1f\x7f", 14),
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "latin1 caf\xe9", "cut \xe2\x82", "\xed\xa0\x80 surrogate"};
  const double durations[] = {0, 0.1, 13, 1e-7, 123456.789, 1e300};
  for (const auto& text : texts) {
    for (double duration : durations) {
      QueryResult r;
      r.sets = {ResultSet{{text, "n"}, {{S(text), std::nullopt}, {S("x"), S(text + text)}}}};
      r.affected = -1;
      r.messages = {text, "NOTICE"};
      r.error = text;
      r.duration = duration;
      const std::string expected = as_document_text(r);
      EXPECT_EQ(text_of(std::move(r)), expected) << testing::PrintToString(text) << " " << duration;
    }
  }
}

}  // namespace
}  // namespace quarn::dbclient
