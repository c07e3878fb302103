// The JSON of a run's result and of a console run's reply, as the page receives them.
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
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

TEST(DbcResultJson, BothFormsWriteTheSameKeysInOrder) {
  const std::string expected =
      R"({"sets":[{"columns":["a","b"],"rows":[["1",null],["","a longer text than fifteen bytes"]]},{"columns":[],"rows":[]}],)"
      R"("affected":3,"messages":["INSERT 0 3"],"error":null,"duration":1.5})";
  EXPECT_EQ(json::write(query_result_to_json(sample()), json::Layout::Compact), expected);
  QueryResult moved = sample();
  EXPECT_EQ(json::write(query_result_to_json(std::move(moved)), json::Layout::Compact), expected);
  QueryResult failed;
  failed.error = "ERROR:  x";
  EXPECT_EQ(json::write(query_result_to_json(std::move(failed)), json::Layout::Compact),
            R"({"sets":[],"affected":null,"messages":[],"error":"ERROR:  x","duration":0.0})");

  RunReply reply{sample(), {"SELECT 1"}, true, true, true, "shop"};
  const auto written = json::write(run_reply_to_json(std::move(reply)), json::Layout::Compact);
  EXPECT_EQ(written, R"({"result":)" + expected +
                         R"(,"history":["SELECT 1"],"touchesSchema":true,"inTransaction":true,"sessionOpen":true,"sessionDatabase":"shop"})");
}

}  // namespace
}  // namespace quarn::dbclient
