#pragma once
// Runs a server script with sh on a scratch folder that stands in for the server's paths of the
// one-change rule and the firewall rollback (/run's markers, /etc/ssh's rollback script, the
// rollback folders, the boot hook's files), so that what it makes and removes can be looked at.
// systemd counts as not running there, and the waiters stand in for timers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace quarn::test {

class ScratchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("quarn-scratch-" + std::to_string(::getpid()));
    clear();
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  void clear() {
    std::filesystem::remove_all(base_);
    for (const char* dir : {"fw", "systemd", "initd"}) std::filesystem::create_directories(base_ / dir);
  }

  // The script with the server's paths moved below the folder ($b in the script); "status:output".
  std::string run(std::string script) {
    const std::pair<std::string_view, std::string> moves[] = {
        {"/run/quarn-", (base_ / "run-quarn-").string()},
        {"/run/nologin", (base_ / "run-nologin").string()},
        {"/etc/nologin", (base_ / "etc-nologin").string()},
        {"/run/systemd/system", (base_ / "no-systemd").string()},
        {"/etc/ssh/quarn-rollback.sh", (base_ / "ssh-rollback.sh").string()},
        {"/etc/systemd/system", (base_ / "systemd").string()},
        {"/etc/init.d", (base_ / "initd").string()},
        {"/var/lib/quarn/fw-rollback", (base_ / "fw").string()},
    };
    for (const auto& [from, to] : moves)
      for (size_t at; (at = script.find(from)) != std::string::npos;) script.replace(at, from.size(), to);
    std::ofstream(base_ / "s.sh") << "b=" << base_.string() << "\n" << script;
    const std::string command =
        "sh " + (base_ / "s.sh").string() + " > " + (base_ / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(base_ / "out");
    std::string out((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(base_ / "s.sh");
    std::filesystem::remove(base_ / "out");
    return std::to_string(WEXITSTATUS(status)) + ":" + out;
  }

  bool exists(const std::string& relative) const { return std::filesystem::exists(base_ / relative); }

  std::filesystem::path base_;
};

}  // namespace quarn::test
