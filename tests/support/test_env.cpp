/*
 * Looks up test variables and fixture files and manages temporary folders. A variable is sought in
 * the process environment, then in loopback.env, then in testhost.env, and the first hit wins,
 * even an empty one.
 */
#include "tests/support/test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::test {
namespace {

std::optional<std::string> from_file(const std::string& file, const std::string& name) {
  const char* dir = std::getenv("QUARN_TEST_ENV_DIR");
  if (dir == nullptr) return std::nullopt;
  std::ifstream in(std::filesystem::path(dir) / file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    // The whole name before the first equals sign must match; the value keeps later ones, so A=b=c
    // gives b=c for A.
    if (eq != std::string::npos && line.compare(0, eq, name) == 0 && eq == name.size())
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  if (auto v = from_file("loopback.env", name)) return v;
  return from_file("testhost.env", name);
}

std::string require_env(const std::string& name) {
  auto v = env(name);
  if (!v) {
    ADD_FAILURE() << "test variable " << name << " is not set: is the fixture running?";
    // The recorded failure alone would let the test go on without a value, so the throw stops the
    // caller.
    throw std::runtime_error("missing test variable " + name);
  }
  return *v;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload reports a failed removal without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string fixture_path(const std::string& relative) {
  return (std::filesystem::path(QUARN_FIXTURES_DIR) / relative).string();
}

std::string read_fixture(const std::string& relative) {
  std::ifstream in(fixture_path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string system_tool(const std::string& name) {
  return std::filesystem::exists("/bin/" + name) ? "/bin/" + name : "/usr/bin/" + name;
}

}  // namespace quarn::test
