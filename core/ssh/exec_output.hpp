#pragma once
#include <cstdint>
#include <string>

namespace quarn::ssh {

// What one remote command produced. exit_code: the server's exit status, 143 when it reported an
// exit signal, -1 when no status arrived or the run failed to start or timed out (the reason then
// stands in stderr_text). Only 0 is success.
struct ExecOutput {
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = -1;
};

}  // namespace quarn::ssh
