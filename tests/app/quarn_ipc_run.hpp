#pragma once
// Runs the headless back end (tools/quarn-ipc) on a list of requests with a data folder in a
// temporary folder, and gives every line it printed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"

namespace quarn::test {

// The input lines as written (a request of any form).
inline std::vector<nlohmann::json> run_quarn_ipc_lines(const TempDir& dir,
                                                       const std::vector<std::string>& input_lines) {
  std::filesystem::path input = std::filesystem::path(dir.path()) / "requests";
  {
    std::ofstream out(input);
    for (const auto& line : input_lines) out << line << "\n";
  }
  const char* build = std::getenv("QUARN_BINARY_DIR");
  EXPECT_NE(build, nullptr) << "QUARN_BINARY_DIR is not set";
  if (!build) return {};
  const std::string binary = (std::filesystem::path(build) / "tools" / "quarn-ipc").string();
  // The update feed is pointed at a closed port: a check must never reach the network.
  std::string command = "QUARN_UPDATE_URL=https://127.0.0.1:1/latest.json QUARN_DATA_DIR=" +
                        dir.path() + "/data " + binary + " < " + input.string();
  std::vector<nlohmann::json> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe)) lines.push_back(nlohmann::json::parse(buffer));
  EXPECT_EQ(pclose(pipe), 0);
  return lines;
}

inline std::vector<nlohmann::json> run_quarn_ipc(const TempDir& dir,
                                                 const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> input_lines;
  for (const auto& r : requests) input_lines.push_back(r.dump());
  return run_quarn_ipc_lines(dir, input_lines);
}

}  // namespace quarn::test
