#pragma once
// One quarn-ipc process of the build on a data folder, driven line by line as the page drives the
// back end, for the benchmarks that measure a request and its answer whole. It runs as every
// child of a benchmark does (child_process.hpp): at the end its input is closed, and it is ended
// when it has not finished its requests within a minute.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/child_process.hpp"

namespace quarn::bench {

class IpcProcess {
 public:
  explicit IpcProcess(const std::string& data) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    setenv("QUARN_DATA_DIR", data.c_str(), 1);
    child_ = Child::spawn({(build_dir() / "tools" / "quarn-ipc").string()}, Streams{in[0], out[1], -1});
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~IpcProcess() {
    if (to_) fclose(to_);
    if (child_ && !child_.wait_for(std::chrono::minutes(1)))
      report_unfinished("quarn-ipc did not finish its requests within a minute of its input's end");
    child_.stop();
    if (from_) fclose(from_);
  }
  IpcProcess(const IpcProcess&) = delete;
  IpcProcess& operator=(const IpcProcess&) = delete;

  bool ok() const { return child_ && to_ && from_; }

  // Sends one request (`args` is the JSON text of its arguments) and reads lines until its
  // answer; the answer's line.
  std::string call(int id, const std::string& cmd, const std::string& args) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":";
    std::fwrite(head.data(), 1, head.size(), to_);
    std::fwrite(args.data(), 1, args.size(), to_);
    std::fputs("}\n", to_);
    std::fflush(to_);
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::string line;
    char* buffer = nullptr;
    size_t size = 0;
    while (getline(&buffer, &size, from_) > 0) {
      line = buffer;
      if (line.starts_with(prefix)) break;
      line.clear();
    }
    free(buffer);
    return line;
  }

  // The process's peak resident memory so far, in MiB.
  double peak_mib() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

  static std::filesystem::path build_dir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  }

 private:
  Child child_;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace quarn::bench
