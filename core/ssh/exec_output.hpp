#pragma once
#include <cstdint>
#include <string>

namespace quarn::ssh {

// What one remote command produced. exit_code: the server's exit status, 143 when it reported an
// exit signal, -1 when no status arrived or the run failed to start or timed out (the reason then
// stands in stderr_text). Only 0 is success. Both texts are valid UTF-8, each invalid byte sequence
// replaced by U+FFFD; stdout_utf8 tells whether the standard output arrived as UTF-8, which the
// text itself cannot tell once bytes were replaced (a file may hold U+FFFD of its own).
struct ExecOutput {
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = -1;
  bool stdout_utf8 = true;
};

}  // namespace quarn::ssh
