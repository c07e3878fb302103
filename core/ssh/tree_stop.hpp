#pragma once
// Ending a run on the server, not only its channel. Every command the program runs starts in a
// shell whose environment carries the run's tag; a stop finds the run's processes by it, reads
// the whole tree below them and the sessions they belong to (su and runuser start a session of
// their own, and an orphan stays in its session when its parent is gone), then signals every
// process of them until none is left. A closed channel alone ends a command only at its next
// write: a query that prints nothing, or a client waiting on a lock, runs on.
#include <chrono>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"

namespace quarn::ssh {

// 12 lower-case hexadecimal digits of a fresh random UUID.
std::string new_run_tag();

// How a script reaches sh byte for byte whatever the login shell (bash, dash, BusyBox sh, zsh,
// fish, tcsh): `line` is the command line that the login shell parses, made only of words that every
// one of them reads alike, so it holds no quote, backslash, `!`, `$` or line break of the script's
// own; `stdin_head` goes on the command's standard input ahead of the caller's bytes. Without data
// to follow, the script itself travels on standard input of `sh -s`, as one braced group that sh has
// read whole before it runs any of it, so that nothing the script runs reads its text and the run
// costs no process more than the command's own shell. With data to follow (a sh that reads its
// script from a pipe reads ahead into what comes after it), the script travels in base64 as an
// argument, which the shell decodes and hands to `sh -c` as today's commands had it.
struct ShellLaunch {
  std::string line;
  std::string stdin_head;
};

// With a `tag`, the run's shell and everything it starts carry QUARN_RUN_TAG=<tag> in their
// environment, and the shell that reads the script from standard input holds it as an argument of
// its own too (the stop finds the run by both). With `merge_stderr` the script's standard error goes
// to its output. Without data to follow, the script's standard input is at its end.
ShellLaunch sh_launch(std::string_view script, std::string_view tag, bool merge_stderr = false,
                      bool data_follows = false);

// The longest command line the launch sends: Linux takes no single argument past 128 KiB, and
// sshd hands the whole line to the login shell as one.
inline constexpr std::size_t kLongestLaunchLine = 131000;

// One step of a stop: a signal, then how long to wait for the processes to end.
struct StopStep {
  std::string_view signal;
  std::chrono::milliseconds wait;
};

// A timed or cut run: INT first (psql and the MySQL clients then cancel their query on the server,
// which a client killed outright leaves running, and scripts run their clean-up traps), TERM for
// what ignores it, then KILL.
inline constexpr StopStep kRunStopSteps[] = {
    {"INT", std::chrono::milliseconds(2000)},
    {"TERM", std::chrono::milliseconds(3000)},
    {"KILL", std::chrono::milliseconds(2000)},
};

// The script that stops the run of a tag with the steps given: prints QUARN_STOPPED when no
// process of the run is left (or none was found), else QUARN_STOP_PENDING. Its own command line
// never matches the tag.
std::string tree_stop_script(std::string_view tag, const StopStep* steps, std::size_t count);
std::string run_stop_script(std::string_view tag);

// Runs the stop script of a tag on a channel of its own, with the run's privilege (a root run's
// processes are ended as root). True when the run is confirmed gone.
Task<bool> stop_tagged_run(Session& session, std::string tag, bool privileged);

}  // namespace quarn::ssh
