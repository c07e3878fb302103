#include "core/modules/processes/process_detail.hpp"

#include "core/modules/processes/fields.hpp"
#include "core/modules/processes/ports.hpp"
#include "core/text/record_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::processes {

namespace {

// A stat file is one record whose short name (between the first '(' and the last ')') may hold
// line breaks: it is read whole, its line breaks made blanks, and everything up to the last ") "
// dropped, so that field 3 is the state letter and field 22 the start time.
constexpr std::string_view kStatFields = R"~(tr '\n' ' ' < /proc/{}/stat 2>/dev/null | awk {}'{ sub(/^.*\) /, ""); {} }')~";

std::string stat_fields(std::string_view pid, std::string_view awk_body,
                        std::string_view awk_options = "") {
  return text::fill(kStatFields, pid, awk_options, awk_body);
}

// Every field that can hold outside text (the command line, folders, names, the cgroup file)
// comes in base64; the ports are the kernel's sockets that this process holds.
constexpr std::string_view kDetailScript =
    R"~(p={}; [ -d /proc/$p ] || { qr_rec GONE; exit 0; }
qr_rec CMD "$(qr_b64 "$(tr '\0' ' ' < /proc/$p/cmdline 2>/dev/null)")"
qr_rec CWD "$(qr_b64 "$(readlink /proc/$p/cwd 2>/dev/null)")"
qr_rec EXE "$(qr_b64 "$(readlink /proc/$p/exe 2>/dev/null)")"
if [ -r /proc/$p/fd ]; then qr_rec FDS "$(ls /proc/$p/fd 2>/dev/null | wc -l | tr -d ' ')"; else qr_rec FDS '?'; fi
set -- $({}); pp=$1
bt=$(awk '$1 == "btime" { print $2 }' /proc/stat 2>/dev/null); hz=$(getconf CLK_TCK 2>/dev/null || echo 100)
if [ -n "$2" ] && [ -n "$bt" ]; then qr_rec START "$(qr_b64 "$(date -d "@$(( bt + $2 / hz ))" '+%a %b %e %H:%M:%S %Y' 2>/dev/null)")"; else qr_rec START ''; fi
case $pp in ''|*[!0-9]*) ;; *) qr_rec PARENT "$pp" "$( { base64 < /proc/$pp/comm; } 2>/dev/null | tr -d '\n')" ;; esac
grep -E '^(Threads|VmRSS|VmSize|VmSwap|State):' /proc/$p/status 2>/dev/null | while IFS= read -r l; do qr_rec ST "$(qr_b64 "$l")"; done
qr_rec CG "$(qr_b64 "$(cat /proc/$p/cgroup 2>/dev/null)")"
command -v ss >/dev/null 2>&1 && ss -H -ltnu 2>/dev/null | while IFS= read -r l; do qr_rec SOCK "$(qr_b64 "$l")"; done
)~";

// The start time the listing read: a pid that now carries another process (or none) stops
// before kill runs.
constexpr std::string_view kIdentityCheck =
    R"~(st=$({}); [ "$st" = {} ] || { echo 'Process {} has already exited.' >&2; exit 3; }; )~";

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
  return std::string(text::kRecordShell) +
         text::fill(kDetailScript, pid, stat_fields("$p", "print $2, $20")) +
         socket_records_script("/proc/$p");
}

ProcessDetail parse_process_detail(std::string_view output) {
  ProcessDetail d;
  auto one = [&](std::string_view kind, std::string_view shape) {
    auto rows = text::read_text_records(output, kind, shape).rows;
    return rows.empty() ? std::vector<std::string>() : std::move(rows.back());
  };
  d.gone = !text::read_text_records(output, "GONE", "").rows.empty();
  if (auto f = one("CMD", "b"); !f.empty()) d.command_line = std::string(trim_blanks(f[0]));
  if (auto f = one("CWD", "b"); !f.empty()) d.cwd = std::string(trim_blanks(f[0]));
  if (auto f = one("EXE", "b"); !f.empty()) d.exe = std::string(trim_blanks(f[0]));
  if (auto f = one("FDS", "p"); !f.empty() && f[0] != "?") d.open_files = f[0];
  if (auto f = one("START", "b"); !f.empty()) d.started = std::string(trim_blanks(f[0]));
  if (auto f = one("PARENT", "pb"); !f.empty()) {
    std::string name = f[1];
    if (name.ends_with('\n')) name.pop_back();
    d.parent = name.empty() ? f[0] : name + " (PID " + f[0] + ")";
  }
  for (const auto& row : text::read_text_records(output, "ST", "b").rows) {
    std::string_view rest = trim_blanks(row[0]);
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
  }
  if (auto f = one("CG", "b"); !f.empty()) d.unit = unit_from_cgroup(f[0]);
  if (auto ports = read_listening_sockets(output)) {
    for (const auto& port : *ports) {
      if (port.owners.empty()) continue;
      std::string proto = port.proto;
      for (auto& c : proto) c = static_cast<char>(c - ('a' <= c && c <= 'z' ? 32 : 0));
      d.ports.push_back(text::fill("{} {}:{}", proto, port.address, port.port));
    }
  }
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

std::expected<std::string, std::string> signal_command(std::int64_t pid,
                                                       std::string_view start_ticks,
                                                       ProcessSignal signal) {
  if (pid < 1) return std::unexpected(std::string("Invalid process id."));
  std::string check;
  if (!start_ticks.empty())
    check = text::fill(kIdentityCheck, stat_fields(std::to_string(pid), "print $20"),
                       text::shell_single_quote(start_ticks), pid);
  return text::fill("{}kill -s {} {}", check, signal_name(signal), pid);
}

std::string process_state_command(std::int64_t pid, std::string_view start_ticks) {
  const std::string id = std::to_string(pid);
  if (start_ticks.empty()) return stat_fields(id, "print $1") + "; true";
  return stat_fields(id, "if ($20 == t) print $1",
                     "-v t=" + text::shell_single_quote(start_ticks) + " ") +
         "; true";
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
