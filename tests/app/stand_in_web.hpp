#pragma once
// A plain web server on an address of this machine serving a folder, for as long as it lives:
// the outside hosts (download sites, registries, archives) that a test host's guest reaches on
// its link address in their place.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/testhost_session.hpp"

namespace quarn::test {

struct StandInWeb {
  StandInWeb(const std::filesystem::path& root, const std::string& address, int port) {
    std::filesystem::create_directories(root);
    std::FILE* ready = std::fopen((root / "ready").c_str(), "w");
    if (ready) std::fclose(ready);
    pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", "-m", "http.server", std::to_string(port).c_str(), "--bind",
             address.c_str(), "--directory", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    url = "http://" + address + ":" + std::to_string(port);
    wait_until([&] {
      const std::string probe = "curl -fs -o /dev/null " + url + "/ready";
      return std::system(probe.c_str()) == 0;
    });
  }
  StandInWeb(const StandInWeb&) = delete;
  StandInWeb& operator=(const StandInWeb&) = delete;
  ~StandInWeb() { stop(); }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  pid_t pid = -1;
  std::string url;
};

}  // namespace quarn::test
