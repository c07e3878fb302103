#pragma once
// Running commands on a live session: collected runs with a time limit, and the wrapping of a
// command for the session's privilege level (root, passwordless sudo, sudo with the saved
// password on standard input).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"
#include "core/ssh/channel_open.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

using runtime::Task;

// Runs the command in a tagged shell (core/ssh/tree_stop) and collects its output. Takes one of
// the session's six command slots for the run. Past the time limit or the bound, the command is
// ended on the server.
Task<ExecOutput> ssh_exec_channel(Session& session, std::string command,
                                  std::optional<std::string> stdin_bytes,
                                  std::chrono::seconds limit, OutputBound bound = {});

// Runs a command, wrapped for the privilege level when `privileged` is set (the sudo password
// line then goes ahead of the caller's input). Never fails: failures come back in the output.
Task<ExecOutput> ssh_exec_collect(Session& session, std::string command,
                                  std::optional<std::string> stdin_bytes,
                                  std::chrono::seconds limit, bool privileged,
                                  OutputBound bound = {});

// Takes a streamed run's standard output as it arrives; false refuses more and ends the run.
using StdoutSink = UniqueFunction<bool(std::string_view)>;

// As ssh_exec_collect, but the standard output goes to `out` as it arrives and is not kept (the
// answer's stdout_text is empty), so that an output of any size passes through in bounded
// memory; the bound holds for standard error. When `out` refuses more, the command is ended on
// the server and the answer is marked `cut`, with exit code -1.
Task<ExecOutput> ssh_exec_collect_streamed(Session& session, std::string command,
                                           std::optional<std::string> stdin_bytes, std::chrono::seconds limit,
                                           bool privileged, StdoutSink out, OutputBound bound = {});

// As ssh_exec_collect without input, but on a channel of its own at once, without waiting for
// one of the session's command slots: a stop must not queue behind the commands it may end.
Task<ExecOutput> ssh_exec_unqueued(Session& session, std::string command,
                                   std::chrono::seconds limit, bool privileged,
                                   OutputBound bound = {});

// Runs a stop script (core/ssh/tree_stop) at once on a channel of its own, untagged: nothing
// stops a stop.
Task<ExecOutput> ssh_exec_stop_script(Session& session, std::string script, std::chrono::seconds limit,
                                      bool privileged);

// The session's privilege level, probed once ("id -u" and "sudo -n true", then the held sudo
// password tried once when sudo wants one) and then cached.
Task<SudoMode> ssh_probe_privilege(Session& session);

// Drops the cached privilege level, so that the next privileged run probes again (after a change
// that grants or removes the login's own sudo rule).
void session_forget_privilege(Session& session);

// The privilege level read from the probe's output (used by ssh_probe_privilege; exposed for
// its tests): none when the probe failed without output.
std::optional<SudoMode> sudo_mode_from_probe(const ExecOutput& probe, bool has_sudo_password);

// The level after trying the held sudo password once ("sudo -k -S true"): password when sudo
// took it or only the password was wrong, unavailable when sudo refuses the login or is missing,
// none when the check could not run.
std::optional<SudoMode> sudo_mode_from_password_check(const ExecOutput& check);

struct PrivilegedCommand {
  std::string command;
  std::optional<std::string> stdin_prefix;
};

// The command as launched for a level (core/ssh/tree_stop's sh_launch, untagged): as it is for
// root, else through sudo.
PrivilegedCommand wrap_privileged(SudoMode mode, std::string_view command,
                                  const std::optional<std::string>& sudo_password);

Task<PrivilegedCommand> build_privileged_command(Session& session, std::string command);

// The command in a shell that carries the run's tag (core/ssh/tree_stop's sh_launch), wrapped for
// the level when `privileged` is set. With `data_follows` the caller sends input of its own after
// the prefix.
PrivilegedCommand wrap_tagged(SudoMode mode, std::string_view command, std::string_view tag, bool merge_stderr,
                              const std::optional<std::string>& sudo_password, bool data_follows);
Task<PrivilegedCommand> build_tagged_command(Session& session, std::string command, std::string tag,
                                             bool privileged, bool merge_stderr, bool data_follows);

// "Killed by signal NAME" for the twelve signals the protocol names, else Custom("NAME").
std::string killed_by_signal_text(std::string_view signal);

}  // namespace quarn::ssh
