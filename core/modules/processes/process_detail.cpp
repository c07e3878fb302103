/*
 * Builds the shell commands that inspect and signal one process, and reads their output. The
 * detail script prints tagged lines that parse_process_detail turns into a record, using the
 * socket and cgroup readers of the ports code. For a signal, signal_command builds the kill,
 * process_state_command the reading of the state afterwards, signal_settled tells whether the
 * waiting can end, and signal_verdict words the outcome. Start ticks tie these commands to one
 * process even if its pid is reused.
 */
#include "core/modules/processes/process_detail.hpp"

#include "core/modules/processes/fields.hpp"
#include "core/modules/processes/ports.hpp"
#include "core/text/base64_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::processes {

namespace {

// The braces after p= are the one slot for the pid. awk drops the stat line up to its last ") ",
// which removes fields 1 and 2, so $2 is field 4, the parent pid, and $20 is field 22, the start
// in ticks since boot. At 100 ticks a second, 250000 ticks add 2500 seconds to the boot time. The
// comma after pid=$p in the grep keeps 12 from matching 123.
constexpr std::string_view kDetailScript =
    R"~(p={}; e() { printf '%s %s\n' "$1" "$(printf '%s' "$2" | base64 | tr -d '\n')"; }; )~"
    R"~([ -d /proc/$p ] || { echo @@GONE; exit 0; }; )~"
    R"~(e @@CMD "$(tr '\0' ' ' < /proc/$p/cmdline 2>/dev/null)"; )~"
    R"~(e @@CWD "$(readlink /proc/$p/cwd 2>/dev/null)"; )~"
    R"~(e @@EXE "$(readlink /proc/$p/exe 2>/dev/null)"; )~"
    R"~(if [ -r /proc/$p/fd ]; then printf '@@FDS %s\n' "$(ls /proc/$p/fd 2>/dev/null | wc -l)"; else echo "@@FDS ?"; fi; )~"
    R"~(set -- $(awk '{ sub(/^.*\) /, ""); print $2, $20 }' /proc/$p/stat 2>/dev/null); pp=$1; )~"
    R"~(bt=$(awk '$1 == "btime" { print $2 }' /proc/stat 2>/dev/null); hz=$(getconf CLK_TCK 2>/dev/null || echo 100); )~"
    R"~(if [ -n "$2" ] && [ -n "$bt" ]; then printf '@@START %s\n' "$(date -d "@$(( bt + $2 / hz ))" '+%a %b %e %H:%M:%S %Y' 2>/dev/null)"; else echo "@@START "; fi; )~"
    R"~(e "@@PARENT $pp" "$(cat /proc/$pp/comm 2>/dev/null)"; )~"
    R"~(grep -E '^(Threads|VmRSS|VmSize|VmSwap|State):' /proc/$p/status 2>/dev/null | sed 's/^/@@ST /'; )~"
    R"~(sed 's/^/@@CG /' /proc/$p/cgroup 2>/dev/null; )~"
    R"~(ss -H -ltnup 2>/dev/null | grep "pid=$p," | sed 's/^/@@PORT /'; )~"
    R"~(true)~";

// Reads field 22 of the process's stat line as the listing did; a pid that now carries another
// process (or none) stops before kill runs.
constexpr std::string_view kIdentityCheck =
    R"~(st=$(awk '{ sub(/^.*\) /, ""); print $20 }' /proc/{}/stat 2>/dev/null); [ "$st" = {} ] || { echo 'Process {} has already exited.' >&2; exit 3; }; )~";

// The command line, folders and names come in base64: a line break of their own would read as
// one of the reply's lines.
std::string decoded(std::string_view base64) {
  // Trimming takes off the blank that tr leaves for the NUL after a command line's last argument.
  return std::string(trim_blanks(text::base64_text(base64)));
}

std::string join_words(std::string_view text) {
  std::string out;
  for (auto word : words(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

}  // namespace

json::Document to_json(const ProcessDetail& d) {
  json::Document j = json::Document::object();
  j["pid"] = d.pid;
  j["gone"] = d.gone;
  j["commandLine"] = d.command_line;
  j["cwd"] = d.cwd;
  j["exe"] = d.exe;
  j["openFiles"] = d.open_files;
  j["started"] = d.started;
  j["parent"] = d.parent;
  j["threads"] = d.threads;
  j["state"] = d.state;
  j["vmRss"] = d.vm_rss;
  j["vmSize"] = d.vm_size;
  j["vmSwap"] = d.vm_swap;
  j["unit"] = d.unit;
  j["ports"] = d.ports;
  j["limited"] = d.limited;
  return j;
}

std::string process_detail_script(std::int64_t pid) {
  return text::fill(kDetailScript, pid);
}

// Lines are told apart by their first word. One with an unknown tag is passed over, and a field
// whose line is absent keeps its default.
ProcessDetail parse_process_detail(std::string_view output) {
  ProcessDetail d;
  std::string cgroup;
  for (std::string_view line : text::split_lines(output)) {
    // A tag may stand alone, as @@GONE does. The test for npos below matters: npos + 1 wraps to 0,
    // and the whole line would become its own value.
    auto space = line.find(' ');
    std::string_view tag = line.substr(0, space);
    std::string_view rest =
        space == std::string_view::npos ? std::string_view() : trim_blanks(line.substr(space + 1));
    if (tag == "@@GONE") {
      if (space == std::string_view::npos) d.gone = true;
    } else if (tag == "@@CMD") {
      d.command_line = decoded(rest);
    } else if (tag == "@@CWD") {
      d.cwd = decoded(rest);
    } else if (tag == "@@EXE") {
      d.exe = decoded(rest);
    } else if (tag == "@@FDS") {
      // The script prints ? when the fd directory is not readable; the empty text keeps an unknown
      // count apart from 0.
      d.open_files = rest == "?" ? std::string() : std::string(rest);
    } else if (tag == "@@START") {
      d.started = std::string(rest);
    } else if (tag == "@@PARENT") {
      // With 812 c3NoZA== the parent becomes "sshd (PID 812)". If the parent's name could not be
      // read, nothing follows the pid and the bare number is kept.
      auto gap = rest.find(' ');
      if (gap == std::string_view::npos) {
        d.parent = std::string(rest);
      } else {
        std::string_view ppid = rest.substr(0, gap);
        d.parent = decoded(rest.substr(gap + 1)) + " (PID " + std::string(ppid) + ")";
      }
    } else if (tag == "@@ST") {
      auto colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = trim_blanks(rest.substr(0, colon));
      std::string value = join_words(rest.substr(colon + 1));
      if (key == "Threads")
        d.threads = std::move(value);
      else if (key == "State")
        d.state = std::move(value);
      else if (key == "VmRSS")
        d.vm_rss = std::move(value);
      else if (key == "VmSize")
        d.vm_size = std::move(value);
      else if (key == "VmSwap")
        d.vm_swap = std::move(value);
    } else if (tag == "@@CG") {
      // Collected here and read after the loop, because a service in a later entry wins over a
      // scope in an earlier one.
      cgroup.append(rest).append("\n");
    } else if (tag == "@@PORT") {
      if (auto port = parse_ss_line(rest)) {
        std::string proto = port->proto;
        for (auto& c : proto) c = static_cast<char>(c - ('a' <= c && c <= 'z' ? 32 : 0));
        d.ports.push_back(text::fill("{} {}:{}", proto, port->address, port->port));
      }
    }
  }
  d.unit = unit_from_cgroup(cgroup);
  return d;
}

std::string_view signal_name(ProcessSignal signal) {
  switch (signal) {
    case ProcessSignal::term:
      return "TERM";
    case ProcessSignal::kill:
      return "KILL";
    case ProcessSignal::stop:
      return "STOP";
    case ProcessSignal::cont:
      return "CONT";
  }
  return "TERM";
}

// Compares with signal_name, so the names accepted here match those put into the kill command. A
// new signal must be added to this list as well.
std::expected<ProcessSignal, std::string> parse_process_signal(std::string_view text) {
  for (auto s : {ProcessSignal::term, ProcessSignal::kill, ProcessSignal::stop, ProcessSignal::cont})
    if (signal_name(s) == text) return s;
  return std::unexpected("unknown variant `" + std::string(text) +
                         "`, expected one of `TERM`, `KILL`, `STOP`, `CONT`");
}

// With start ticks the identity check goes in front, and a pid taken over by another process ends
// with exit 3 before kill runs. Without them the command is a plain kill -s TERM 812.
std::expected<std::string, std::string> signal_command(std::int64_t pid,
                                                       std::string_view start_ticks,
                                                       ProcessSignal signal) {
  if (pid < 1) return std::unexpected(std::string("Invalid process id."));
  std::string check;
  if (!start_ticks.empty())
    check = text::fill(kIdentityCheck, pid, text::shell_single_quote(start_ticks), pid);
  return text::fill("{}kill -s {} {}", check, signal_name(signal), pid);
}

// The closing true turns a missing stat file into empty output with status 0, which signal_settled
// and signal_verdict take as a process that is gone. In the second form the ticks fill the first
// slot and the pid the second, the reverse of the parameters.
std::string process_state_command(std::int64_t pid, std::string_view start_ticks) {
  if (start_ticks.empty())
    return text::fill(R"~(awk '{ sub(/^.*\) /, ""); print $1 }' /proc/{}/stat 2>/dev/null; true)~", pid);
  return text::fill(
      R"~(awk -v t={} '{ sub(/^.*\) /, ""); if ($20 == t) print $1 }' /proc/{}/stat 2>/dev/null; true)~",
      text::shell_single_quote(start_ticks), pid);
}

// An empty state ends the waiting for all four signals, as no process is left to change. Z counts
// as ended for TERM and KILL: a zombie has finished and waits for its parent to collect it.
bool signal_settled(ProcessSignal signal, std::string_view state) {
  switch (signal) {
    case ProcessSignal::term:
    case ProcessSignal::kill:
      return state.empty() || state.starts_with('Z');
    case ProcessSignal::stop:
      return state.empty() || state.starts_with('T');
    case ProcessSignal::cont:
      return state.empty() || !state.starts_with('T');
  }
  return true;
}

json::Document to_json(const SignalOutcome& o) {
  json::Document j = json::Document::object();
  j["level"] = o.level;
  j["title"] = o.title;
  j["message"] = o.message;
  return j;
}

// Tests for ended and paused as signal_settled does. Change both together, or the waiting could
// stop at a state that is then reported as a failure.
SignalOutcome signal_verdict(ProcessSignal signal, std::string_view name, std::int64_t pid,
                             std::string_view state) {
  const std::string label = text::fill("{} (PID {})", name, pid);
  const bool ended = state.empty() || state.starts_with('Z');
  switch (signal) {
    // A process can catch or ignore TERM, so surviving it is a warning. KILL cannot be caught, so
    // surviving it is an error; a process in uninterruptible sleep, state D, can still be there.
    case ProcessSignal::term:
      if (ended) return {"success", "Process stopped", label};
      return {"warning", "Still running",
              label +
                  " received TERM but has not exited yet. It may be shutting down or ignoring the "
                  "signal; use Force kill if it stays."};
    case ProcessSignal::kill:
      if (ended) return {"success", "Process killed", label};
      return {"error", "Kill did not take effect",
              text::fill("{} is still present (state {}).", label, state)};
    case ProcessSignal::stop:
      if (state.starts_with('T')) return {"success", "Process paused", label};
      return {"warning", "Pause did not take effect",
              text::fill("{} state is {}.", label, state.empty() ? std::string_view("gone") : state)};
    case ProcessSignal::cont:
      if (!state.empty()) return {"success", "Process resumed", label};
      return {"warning", "Process has exited", label};
  }
  return {};
}

}  // namespace quarn::processes
