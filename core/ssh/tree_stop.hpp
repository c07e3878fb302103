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

// "export QUARN_RUN_TAG=<tag>; exec sh -c '<command>'": the command's shell, and everything it
// starts, carry the tag in their environment. With `merge_stderr` the command's standard error
// goes to its output.
std::string tagged_command_line(std::string_view command, std::string_view tag, bool merge_stderr = false);
// The same as a program for sudo to run: "env QUARN_RUN_TAG=<tag> sh -c '<command>'".
std::string tagged_program(std::string_view command, std::string_view tag, bool merge_stderr = false);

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
