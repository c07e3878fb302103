#pragma once
// One process: the detail script and its reader, and the signal command with the verdict read
// from the process state afterwards.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::processes {

struct ProcessDetail {
  std::int64_t pid = 0;
  bool gone = false;
  std::string command_line;
  std::string cwd;
  std::string exe;
  std::string open_files;
  std::string started;
  std::string parent;
  std::string threads;
  std::string state;
  std::string vm_rss;
  std::string vm_size;
  std::string vm_swap;
  std::string unit;
  std::vector<std::string> ports;
  bool limited = false;
};

json::Document to_json(const ProcessDetail& detail);

std::string process_detail_script(std::int64_t pid);
// The record read from the script's output (without `pid` and `limited`, which the caller sets).
ProcessDetail parse_process_detail(std::string_view output);

enum class ProcessSignal { term, kill, stop, cont };
std::string_view signal_name(ProcessSignal signal);
// "TERM", "KILL", "STOP" or "CONT" exactly.
std::expected<ProcessSignal, std::string> parse_process_signal(std::string_view text);

// Refuses pids below 1: kill with 0 or a negative pid signals a whole process group, and -1 every
// process the caller may signal.
std::expected<std::string, std::string> signal_command(std::int64_t pid,
                                                       std::string_view start_ticks,
                                                       ProcessSignal signal);
// The process's state letter from /proc (which BusyBox's ps cannot give for one process), or
// nothing when it is gone or the pid now carries another process (its start time differs).
std::string process_state_command(std::int64_t pid, std::string_view start_ticks);

// Whether the checks after the signal can stop at this state.
bool signal_settled(ProcessSignal signal, std::string_view state);

struct SignalOutcome {
  std::string level;
  std::string title;
  std::string message;
};
json::Document to_json(const SignalOutcome& outcome);
SignalOutcome signal_verdict(ProcessSignal signal, std::string_view name, std::int64_t pid,
                             std::string_view state);

}  // namespace quarn::processes
