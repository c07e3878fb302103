#pragma once
// A busy machine for the length of a test step: stress-ng keeps every core of this process's
// cpuset busy (one worker per core), as the other work of a loaded machine would.
#include <sys/types.h>

namespace quarn::test {

class CpuLoad {
 public:
  CpuLoad();   // starts stress-ng in a process group of its own
  ~CpuLoad();  // ends that group and waits for it
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace quarn::test
