/*
 * Loads the processor by running stress-ng as a child process from construction to destruction.
 */
#include "tests/support/cpu_load.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quarn::test {

CpuLoad::CpuLoad() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int workers = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  const std::string count = std::to_string(workers);
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // Bounded all the same, should this process die without ending it.
    execlp("stress-ng", "stress-ng", "--cpu", count.c_str(), "--timeout", "600", "--quiet",
           static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first.
  if (pid_ > 0) setpgid(pid_, pid_);
}

CpuLoad::~CpuLoad() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace quarn::test
