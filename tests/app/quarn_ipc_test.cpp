// Drives the headless back end as a process: requests on standard input, answers on standard
// output, the exit flush at the end of the input.
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quarn::test {
namespace {

TEST(QuarnIpc, AnswersEveryRequestThenFlushes) {
  TempDir dir;
  std::filesystem::path input = std::filesystem::path(dir.path()) / "requests";
  std::ofstream(input) << R"({"id":1,"cmd":"lock_state","args":{}})"
                          "\n"
                       << R"({"id":2,"cmd":"lock_authenticate","args":{}})"
                          "\n"
                       << "\n"
                       << R"({"id":3,"cmd":"no_such_command","args":{}})"
                          "\n"
                       << R"({"id":4,"cmd":"lock_unlock","args":{}})"
                          "\n"
                       << R"({"id":5,"cmd":"app_quit"})"
                          "\n";
  const char* build = std::getenv("QUARN_BINARY_DIR");
  ASSERT_NE(build, nullptr) << "QUARN_BINARY_DIR is not set";
  const std::string binary = (std::filesystem::path(build) / "tools" / "quarn-ipc").string();
  std::string command = "QUARN_DATA_DIR=" + dir.path() + "/data " + binary + " < " + input.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::uint64_t, nlohmann::json> answers;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    auto line = nlohmann::json::parse(buffer);
    // Events (the fleet's first update, say) come between the answers.
    if (line.contains("event")) continue;
    answers[line["id"].get<std::uint64_t>()] = line;
  }
  ASSERT_EQ(pclose(pipe), 0);

  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1], (nlohmann::json{{"id", 1}, {"ok", false}}));
  EXPECT_EQ(answers[2]["error"],
            "invalid args `reason` for command `lock_authenticate`: command lock_authenticate "
            "missing required key reason");
  EXPECT_EQ(answers[3]["error"], "Command no_such_command not found");
  EXPECT_EQ(answers[4]["ok"], true);
  EXPECT_EQ(answers[5]["ok"], nullptr);
}

}  // namespace
}  // namespace quarn::test
