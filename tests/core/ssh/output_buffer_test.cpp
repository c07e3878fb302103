// The long-lived exec's output buffer: a reply is cut at its completion text, later bytes stay,
// a completion split across chunks is found, and the end is seen by a waiting search.
#include <gtest/gtest.h>

#include "core/ssh/long_exec.hpp"

namespace quarn::ssh {
namespace {

TEST(OutputBuffer, CutsThroughTheCompletionAndKeepsWhatFollows) {
  OutputBuffer out;
  out.append("rows >M1</fi");
  EXPECT_FALSE(out.cut_through(">M1</field>", "</resultset>\n").bytes);
  out.append("eld>\n </row>\n</resu");
  auto half = out.cut_through(">M1</field>", "</resultset>\n");
  EXPECT_FALSE(half.bytes);
  EXPECT_FALSE(half.ended);
  out.append("ltset>\nnext piece");
  EXPECT_EQ(out.cut_through(">M1</field>", "</resultset>\n").bytes, "rows >M1</field>\n </row>\n</resultset>\n");
  EXPECT_EQ(out.take(), "next piece");
}

TEST(OutputBuffer, ASearchResumedOverManyChunksFindsACompletionAcrossTheirEdges) {
  OutputBuffer out;
  const std::string completion = "EQNxM12\n";
  std::string sent;
  for (int i = 0; i < 1000; ++i) {
    const std::string chunk = "row " + std::to_string(i) + " EQNxM1 \n";
    out.append(chunk);
    sent += chunk;
    ASSERT_FALSE(out.cut_through(completion, "").bytes);
  }
  for (char c : completion) {
    out.append(std::string(1, c));
    sent += c;
  }
  EXPECT_EQ(out.cut_through(completion, "").bytes, sent);
  // Another completion starts its search from the beginning again.
  out.append("aEND");
  EXPECT_EQ(out.cut_through("END", "").bytes, "aEND");
}

TEST(OutputBuffer, TheEndIsReportedWhenTheCompletionNeverCame) {
  OutputBuffer out;
  out.append("partial");
  out.finish();
  EXPECT_TRUE(out.ended());
  auto cut = out.cut_through("EQN\n", "");
  EXPECT_FALSE(cut.bytes);
  EXPECT_TRUE(cut.ended);
  out.append("EQN\n");
  EXPECT_TRUE(out.cut_through("EQN\n", "").bytes);
}

TEST(OutputBuffer, ALimitedWaitReturnsOnTheTimerOrOnNewBytes) {
  auto out = std::make_shared<OutputBuffer>();
  const auto before = std::chrono::steady_clock::now();
  runtime::block_on(out->wait(std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
  auto waiting = out->wait(std::chrono::hours(1));
  out->append("x");
  runtime::block_on(std::move(waiting));
  auto ending = out->wait(std::chrono::hours(1));
  out->finish();
  runtime::block_on(std::move(ending));
  EXPECT_TRUE(out->ended());
}

}  // namespace
}  // namespace quarn::ssh
