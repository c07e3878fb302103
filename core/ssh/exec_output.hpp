#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::ssh {

// What one remote command produced. exit_code: the server's exit status, 143 when it reported an
// exit signal, -1 when no status arrived or the run failed to start or timed out (the reason then
// stands in stderr_text). Only 0 is success. Both texts are valid UTF-8, each invalid byte sequence
// replaced by U+FFFD; stdout_utf8 tells whether the standard output arrived as UTF-8, which the
// text itself cannot tell once bytes were replaced (a file may hold U+FFFD of its own). `cut`: the
// run kept what fits of an output past its bound and was ended there (exit_code -1); only a run
// that asked for it gets such an output, every other one fails past its bound.
struct ExecOutput {
  std::string stdout_text;
  std::string stderr_text;
  int32_t exit_code = -1;
  bool stdout_utf8 = true;
  bool cut = false;
};

// What a collected run keeps of a command's output (standard output and standard error together),
// in megabytes of 1,000,000 bytes. Past it the channel is closed, which ends the command on the
// server at its next write, and the run fails with `output_bound_text`: a reply cut short must never
// pass for the whole one. A run that keeps what fits answers the bytes read up to the bound instead,
// marked `cut` (the query console shows the rows that fit).
// The default leaves room for the largest replies a feature asks for: a 100,000-row result of six
// columns in MySQL's XML is some 23 MB, a file read 5 MB, a log page 2000 lines.
struct OutputBound {
  std::uint32_t megabytes = 256;
  bool keep_what_fits = false;
  std::size_t bytes() const { return std::size_t{megabytes} * 1'000'000; }
};
// The periodic and probe scripts (fleet readings, overview, detections) answer a few kilobytes,
// some hundreds on a server with thousands of mounts or units: one that sends more is broken or
// hostile, and they run unasked on every server.
inline constexpr OutputBound kScriptOutputBound{4};

// "The server sent more than N MB; the command was stopped."
std::string output_bound_text(OutputBound bound);

}  // namespace quarn::ssh
