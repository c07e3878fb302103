/*
 * Hands shell text to the system's sh, either to check its syntax without running it or to collect
 * its output.
 */
#include "tests/support/shell_syntax.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace quarn::test {

bool shell_syntax_ok(const std::string& script) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("quarn-sh-n-" + std::to_string(std::hash<std::string>{}(script)) + ".sh");
  {
    // The inner scope closes the stream, so the whole script is written out before sh reads the
    // file.
    std::ofstream out(path);
    out << script;
  }
  const bool ok = std::system(("sh -n '" + path.string() + "' 2>/dev/null").c_str()) == 0;
  std::filesystem::remove(path);
  return ok;
}

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace quarn::test
