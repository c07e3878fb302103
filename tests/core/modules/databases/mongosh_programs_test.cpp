// The mongosh programs that the runner builds, fed to the real MongoDB shell without a server
// (`mongosh --nodb`): hostile texts come back unchanged, thrown errors give the error line, every
// builder's program parses (its database calls throw without a server, which reaches the error
// line), and numbers come back in the forms json_size reads. The shell is the npm package pinned in
// tests/mongosh, installed by scripts/run-tests (`npm ci --ignore-scripts`).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/modules/databases/admin_runner.hpp"
#include "core/modules/databases/listing.hpp"
#include "core/modules/databases/statements.hpp"
#include "tests/support/shell_syntax.hpp"

namespace quarn::databases {
namespace {

std::filesystem::path mongosh_binary() {
  const char* source = std::getenv("QUARN_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/mongosh/node_modules/.bin/mongosh";
}

// The shell's standard output for one program on its standard input.
std::string run_mongosh(const std::string& program) {
  const auto binary = mongosh_binary();
  char name[] = "/tmp/quarn-mongosh-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "no temporary file";
  close(fd);
  std::ofstream(name, std::ios::binary) << program;
  const std::string command = "'" + binary.string() + "' --nodb --quiet --norc < '" + name + "' 2>&1";
  std::string out = test::shell_output(command);
  std::filesystem::remove(name);
  return out;
}

class MongoshPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(mongosh_binary()))
        << mongosh_binary() << " is missing: run `npm ci --ignore-scripts` in tests/mongosh (scripts/run-tests does)";
  }
};

// The output lines that hold a marker, one per program of a run (each program is one line).
std::vector<std::string> marker_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find("@@QUARN_") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(MongoshPrograms, HostileTextsComeBackEqual) {
  const std::vector<std::string> texts = {
      "plain", "q\"uo'te", "back\\slash\\", "tab\tline\nreturn\r", std::string("nul\0x", 5), "\x01\x1f\x7f",
      "sep\u2028para\u2029", "\u00e9\u4e2d\U0001F600", "</script>${x}`", "@@QUARN_ERR not an error"};
  // One shell for all: each program is one line of its input and prints one line.
  std::string programs;
  for (const auto& text : texts) programs += mongosh_program(std::nullopt, "return " + js_string_literal(text) + ";");
  const std::string output = run_mongosh(programs);
  const auto lines = marker_lines(output);
  ASSERT_EQ(lines.size(), texts.size()) << output;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto outcome = read_admin_outcome(DbServerEngine::mongo, {lines[i], "", 0});
    ASSERT_TRUE(outcome) << lines[i];
    ASSERT_TRUE(outcome->value.is_string()) << lines[i];
    EXPECT_EQ(outcome->value.get<std::string>(), texts[i]) << lines[i];
  }
}

TEST_F(MongoshPrograms, ThrownErrorsGiveTheErrorLine) {
  const std::string output = run_mongosh(
      mongosh_program(std::nullopt, "const e = new Error(\"boom here\");\n  e.codeName = \"Unauthorized\";\n throw e;") +
      mongosh_program(std::nullopt, "throw new Error(\"x\");"));
  const auto lines = marker_lines(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  auto coded = read_admin_outcome(DbServerEngine::mongo, {lines[0], "", 0});
  ASSERT_FALSE(coded) << output;
  EXPECT_EQ(coded.error(), "Unauthorized: boom here");
  EXPECT_TRUE(is_authentication_failure(DbServerEngine::mongo, coded.error()));
  auto plain = read_admin_outcome(DbServerEngine::mongo, {lines[1], "", 0});
  ASSERT_FALSE(plain) << output;
  EXPECT_EQ(plain.error(), "x");
}

TEST_F(MongoshPrograms, EveryBuilderParses) {
  const SignIn admin{"ad\"min", "p'w\\\n"};
  const std::vector<std::string> bodies = {
      std::string(mongo_listing_script()),
      *drop_database_statement(DbServerEngine::mongo, "sh\"op", false),
      mongo_grant_script("", "u\"", "shop", AccessScope::owner),
      mongo_revoke_script("admin", "u", "read", "d\\"),
      *create_user_statement(DbServerEngine::mongo, "u", "", "p\"w"),
      *change_password_statement(DbServerEngine::mongo, "u", "admin", "p'w"),
      *drop_user_statement(DbServerEngine::mongo, "u", "admin"),
      mongo_create_database_script("shop", "items"),
  };
  std::string programs;
  std::size_t count = 0;
  for (const auto& body : bodies)
    for (const auto& sign_in : {std::optional<SignIn>(), std::optional<SignIn>(admin)}) {
      programs += mongosh_program(sign_in, body);
      ++count;
    }
  // Without a server every database call throws, so each program prints its error line; one that
  // does not parse prints a syntax error instead of a marker.
  const std::string output = run_mongosh(programs);
  const auto lines = marker_lines(output);
  EXPECT_EQ(lines.size(), count) << output;
  for (const auto& line : lines) EXPECT_NE(line.find("@@QUARN_ERR "), std::string::npos) << line;
  EXPECT_EQ(output.find("SyntaxError"), std::string::npos) << output;
}

TEST_F(MongoshPrograms, NumbersInTheFormsJsonSizeReads) {
  // EJSON's relaxed form writes a NumberLong as a plain number and a double that JSON cannot hold
  // as {"$numberDouble": text}.
  const std::string output = run_mongosh(mongosh_program(
      std::nullopt, "return [{ size: NumberLong(\"123\") }, { size: Number(NumberLong(\"4096\")) }, { size: 1.5 }, "
                    "{ size: Infinity }, { size: NaN }];"));
  auto outcome = read_admin_outcome(DbServerEngine::mongo, {output, "", 0});
  ASSERT_TRUE(outcome) << output;
  ASSERT_TRUE(outcome->value.is_array() && outcome->value.size() == 5) << output;
  EXPECT_EQ(json_size(outcome->value[0]), 123.0) << output;
  EXPECT_EQ(json_size(outcome->value[1]), 4096.0) << output;
  EXPECT_EQ(json_size(outcome->value[2]), 1.5) << output;
  EXPECT_TRUE(outcome->value[3]["size"].is_object()) << output;
  EXPECT_FALSE(json_size(outcome->value[3])) << output;
  EXPECT_FALSE(json_size(outcome->value[4])) << output;
}

}  // namespace
}  // namespace quarn::databases
