// Drives the headless back end as a process: requests on standard input, answers on standard
// output, the exit flush at the end of the input.
#include "core/store/data_folder_lock.hpp"
#include "platform/access_policy.hpp"
#include "tests/app/quarn_ipc_run.hpp"
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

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

// A second process on a held data folder stops at once with the sentence, and leaves the folder's
// files to the one that holds it.
TEST(QuarnIpc, RefusesADataFolderAnotherProcessHolds) {
  TempDir dir;
  const std::string data = dir.path() + "/data";
  auto held = store::lock_data_folder(data);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(*held);
  const char* build = std::getenv("QUARN_BINARY_DIR");
  ASSERT_NE(build, nullptr) << "QUARN_BINARY_DIR is not set";
  const std::string binary = (std::filesystem::path(build) / "tools" / "quarn-ipc").string();
  const std::string command = "echo '{\"id\":1,\"cmd\":\"servers_list\"}' | QUARN_DATA_DIR=" + data +
                              " " + binary + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1);
  EXPECT_EQ(output, "Another Quarn process is using the data folder " + data +
                        ". Close it, then start Quarn again. To run a second Quarn beside it, start "
                        "that one from a terminal with a data folder of its own in QUARN_DATA_DIR "
                        "and a runtime folder of its own in XDG_RUNTIME_DIR.\n");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"quarn.lock"});
}

// A file where the data folder should be stops nothing: the program starts on an empty library,
// and the first save fails with its sentence, the file left as it was.
TEST(QuarnIpc, StartsWhereTheDataFolderCannotBeUsed) {
  TempDir dir;
  const std::filesystem::path in_the_way = std::filesystem::path(dir.path()) / "data";
  std::ofstream(in_the_way) << "not a folder";
  auto lines = run_quarn_ipc(
      dir, {{{"id", 1}, {"cmd", "servers_list"}, {"args", nlohmann::json::object()}},
            {{"id", 2},
             {"cmd", "server_save"},
             {"args", {{"server", {{"id", ""}, {"name", "web"}, {"host", "203.0.113.10"}, {"username", "deploy"}}},
                       {"secrets", nlohmann::json::object()}}}}});
  std::map<std::uint64_t, nlohmann::json> answers;
  for (const auto& line : lines)
    if (!line.contains("event")) answers[line["id"].get<std::uint64_t>()] = line;
  ASSERT_EQ(answers.size(), 2u) << nlohmann::json(lines).dump();
  EXPECT_EQ(answers[1]["ok"], nlohmann::json::array());
  EXPECT_EQ(answers[2]["error"], "Could not save servers: Not a directory (os error 20)");
  std::ifstream kept(in_the_way);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a folder");
}

// A request line is read as the window's are: a key given twice in a record is refused by the
// record's reader, and a line with its id twice gets no answer, while the lines after it do.
TEST(QuarnIpc, ReadsRequestLinesStrictly) {
  TempDir dir;
  auto lines = run_quarn_ipc_lines(
      dir, {R"({"id":1,"cmd":"fw_preview","args":{"id":"s1","rules":[{"proto":"tcp","proto":"udp"}],"prepend":false}})",
            R"({"id":2,"id":3,"cmd":"lock_state","args":{}})", R"({"closeChannel":5,"closeChannel":6})",
            R"({"id":4,"cmd":"lock_state","args":{}})"});
  std::map<std::uint64_t, nlohmann::json> answers;
  for (const auto& line : lines)
    if (!line.contains("event")) answers[line["id"].get<std::uint64_t>()] = line;
  ASSERT_EQ(answers.size(), 2u) << nlohmann::json(lines).dump();
  EXPECT_EQ(answers[1]["error"], "invalid args `rules` for command `fw_preview`: duplicate field `proto`");
  EXPECT_EQ(answers[4]["ok"], false);
}

// Every output line of quarn-ipc for these request lines.
TEST(QuarnIpc, AnswersEveryAdmittedShellOperation) {
  TempDir dir;
  std::vector<nlohmann::json> requests;
  std::uint64_t id = 0;
  std::map<std::uint64_t, std::string> keys;
  for (const auto& key : platform::allowed_operations()) {
    // A restart would end the run before the other answers.
    if (key == "plugin:process|restart") continue;
    keys[++id] = key;
    requests.push_back({{"id", id}, {"cmd", key}, {"args", nlohmann::json::object()}});
  }
  requests.push_back({{"id", 501}, {"cmd", "plugin:app|name"}, {"args", nlohmann::json::object()}});
  requests.push_back({{"id", 502}, {"cmd", "plugin:path|join"}, {"args", {{"paths", {"/srv", "../etc"}}}}});
  requests.push_back({{"id", 503}, {"cmd", "plugin:event|emit"}, {"args", {{"event", "page-note"}, {"payload", 7}}}});
  requests.push_back({{"id", 504}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "page-note"}, {"handler", 1}}}});
  auto lines = run_quarn_ipc(dir, requests);

  std::map<std::uint64_t, nlohmann::json> answers;
  std::vector<nlohmann::json> events;
  for (const auto& line : lines) {
    if (line.contains("event"))
      events.push_back(line);
    else
      answers[line["id"].get<std::uint64_t>()] = line;
  }
  ASSERT_EQ(answers.size(), requests.size());
  for (const auto& [n, key] : keys) {
    const auto& answer = answers[n];
    if (!answer.contains("error")) continue;
    const auto& error = answer["error"];
    ASSERT_TRUE(error.is_string()) << key << ": " << answer;
    EXPECT_EQ(error.get<std::string>().find("not found"), std::string::npos) << key << ": " << error;
    EXPECT_NE(error, "This feature is not available yet.") << key;
  }
  EXPECT_EQ(answers[501]["ok"], "Quarn");
  EXPECT_EQ(answers[502]["ok"], "/etc");
  EXPECT_EQ(answers[503]["ok"], nullptr);
  EXPECT_TRUE(answers[504]["ok"].is_number_unsigned()) << answers[504];
  bool emitted = false;
  for (const auto& e : events) emitted |= e["event"] == "page-note" && e["payload"] == 7;
  EXPECT_TRUE(emitted);
  for (const auto& [n, key] : keys) {
    if (key == "plugin:window|is_maximized") {
      EXPECT_EQ(answers[n]["error"], "The Quarn window is not open.");
    }
  }
}

}  // namespace
}  // namespace quarn::test
