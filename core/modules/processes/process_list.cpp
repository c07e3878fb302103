#include "core/modules/processes/process_list.hpp"

#include <algorithm>
#include <optional>

#include "core/modules/processes/fields.hpp"
#include "core/text/lines.hpp"

namespace quarn::processes {

namespace {

// Pieces joined by "; ": procps's ps found (the one on the PATH, else procps's own place: a server
// may have BusyBox's first on the PATH, which refuses the columns), markers, then the ps rows (in a
// UTF-8 locale: in the C one ps shows every byte past ASCII of a command line as '?'; in both it
// shows a control character as '?', so a row stays one line), the short names and the tick
// counters of every /proc/PID/stat (everything up to the last ") " dropped first, so that names
// with blanks or parentheses do not shift the fields).
constexpr std::string_view kListingScript =
    R"~(qn_ps=; for qn_c in "$(command -v ps)" /usr/bin/ps /bin/ps; do )~"
    R"~(if [ -x "$qn_c" ] && "$qn_c" -o pid=,etimes= -p $$ >/dev/null 2>&1; then qn_ps=$qn_c; break; fi; done; )~"
    R"~([ -n "$qn_ps" ] || { echo @@NOPROCPS; exit 0; }; )~"
    R"~(printf '%s\n' "@@LOAD $(cat /proc/loadavg)"; )~"
    R"~(printf '%s\n' "@@UP $(cut -d' ' -f1 /proc/uptime)"; )~"
    R"~(printf '%s\n' "@@TCK $(getconf CLK_TCK 2>/dev/null || echo 100)"; )~"
    R"~(printf '%s\n' "@@CPUS $(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo)"; )~"
    R"~(printf '%s\n' "@@ME $(id -un)"; )~"
    R"~(printf '@@ANC'; p=$$; while [ -n "$p" ] && [ "$p" -gt 1 ] 2>/dev/null; do printf ' %s' "$p"; p=$("$qn_ps" -o ppid= -p "$p" 2>/dev/null | tr -d ' '); done; echo; )~"
    R"~(echo @@PS; LC_ALL=C.UTF-8 "$qn_ps" -eo pid=,ppid=,user:32=,pcpu=,pmem=,rss=,nlwp=,stat=,etimes=,args= | cut -c1-600; )~"
    R"~(echo @@COMM; LC_ALL=C.UTF-8 "$qn_ps" -eo pid=,comm=; )~"
    R"~(echo @@TICKS; awk '{ f = FILENAME; sub(/^.*\) /, ""); print f, $12 + $13, $20 }' /proc/[0-9]*/stat 2>/dev/null)~";

// Blanks are not merged: two in a row give an empty piece, as does one at the end. Marker lines
// drop such pieces, while tick rows are read by position.
std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= line.size()) {
    auto end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Cuts at the first blank before looking for a slash, so slashes in later arguments do not matter:
// /usr/sbin/nginx -c /etc/x gives nginx.
std::string short_name_from_args(std::string_view args) {
  std::string_view first = args.substr(0, args.find(' '));
  auto slash = first.rfind('/');
  if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
  return std::string(first);
}

}  // namespace

std::string_view process_listing_script() {
  return kListingScript;
}

json::Document to_json(const ProcessInfo& p) {
  json::Document j = json::Document::object();
  j["pid"] = p.pid;
  j["ppid"] = p.ppid;
  j["user"] = p.user;
  j["cpu"] = p.cpu;
  j["mem"] = p.mem;
  j["rssKb"] = p.rss_kb;
  j["threads"] = p.threads;
  j["stat"] = p.stat;
  j["elapsed"] = p.elapsed;
  j["name"] = p.name;
  j["args"] = p.args;
  j["startTicks"] = p.start_ticks;
  j["isKernelThread"] = p.is_kernel_thread;
  return j;
}

json::Document to_json(const ProcessList& list) {
  json::Document j = json::Document::object();
  json::Document procs = json::Document::array();
  for (const auto& p : list.procs) procs.push_back(to_json(p));
  j["procs"] = std::move(procs);
  j["load"] = list.load;
  j["cpuCount"] = list.cpu_count;
  j["threadTotal"] = list.thread_total;
  j["me"] = list.me;
  j["protected"] = list.protected_pids;
  return j;
}

std::expected<ProcessList, std::string> parse_process_listing(std::string_view output,
                                                              CpuSample& sample) {
  // Both failures return before sample is touched, so the next good listing is still compared with
  // the last good one.
  if (output.starts_with("@@NOPROCPS")) return std::unexpected(std::string(kNeedsProcps));
  if (output.find("@@PS") == std::string_view::npos)
    return std::unexpected(std::string("The process listing gave no processes."));

  ProcessList list;
  double now = 0;
  double ticks_per_second = 100;
  std::vector<std::int64_t> ancestors;
  std::unordered_map<std::int64_t, std::string> short_names;
  std::unordered_map<std::int64_t, TickEntry> ticks;
  std::string section;

  for (std::string_view line : text::split_lines(output)) {
    if (line.empty()) continue;
    if (line.size() >= 2 && line.starts_with("@@")) {
      std::vector<std::string_view> parts;
      for (auto piece : split_spaces(line))
        if (!piece.empty()) parts.push_back(piece);
      const std::string_view head = parts[0];
      auto second = parts.size() > 1 ? std::optional(parts[1]) : std::nullopt;
      if (head == "@@UP") {
        now = second ? parse_f64(*second).value_or(0) : 0;
      } else if (head == "@@ME") {
        list.me = second ? std::string(*second) : std::string();
      } else if (head == "@@TCK") {
        ticks_per_second = second ? parse_f64(*second).value_or(100) : 100;
        // A rate that cannot divide would turn every CPU figure into infinity.
        if (!(ticks_per_second > 0) || ticks_per_second > 1e9) ticks_per_second = 100;
      } else if (head == "@@ANC") {
        // The script lists its own shell first, then parent after parent, stopping before pid 1.
        // The code after the loop relies on this order.
        ancestors.clear();
        for (std::size_t i = 1; i < parts.size(); ++i)
          if (auto pid = parse_i64(parts[i])) ancestors.push_back(*pid);
      } else if (head == "@@LOAD") {
        list.load.clear();
        for (std::size_t i = 1; i < parts.size() && i <= 3; ++i) list.load.emplace_back(parts[i]);
      } else if (head == "@@CPUS") {
        list.cpu_count = second ? parse_i64(*second).value_or(0) : 0;
      } else {
        section = std::string(head);
      }
      continue;
    }
    if (section == "@@PS") {
      // Nine columns are split off and the rest stays whole, because arguments hold blanks. A row
      // without a readable pid is skipped; other unreadable numbers fall back to 0, or to 1 for
      // threads.
      auto f = split_leading_fields(line, 9);
      if (!f) continue;
      auto pid = parse_i64(f->fields[0]);
      if (!pid) continue;
      ProcessInfo p;
      p.pid = *pid;
      p.ppid = parse_i64(f->fields[1]).value_or(0);
      p.user = std::string(f->fields[2]);
      p.cpu = parse_f64(f->fields[3]).value_or(0);
      p.mem = parse_f64(f->fields[4]).value_or(0);
      p.rss_kb = parse_i64(f->fields[5]).value_or(0);
      p.threads = parse_i64(f->fields[6]).value_or(1);
      p.stat = std::string(f->fields[7]);
      p.elapsed = parse_i64(f->fields[8]).value_or(0);
      p.args = std::string(f->rest);
      // On a Linux host pid 2 is kthreadd, the parent of the kernel threads.
      p.is_kernel_thread = p.pid == 2 || p.ppid == 2;
      list.procs.push_back(std::move(p));
    } else if (section == "@@COMM") {
      auto f = split_leading_fields(line, 1);
      if (!f) continue;
      auto pid = parse_i64(f->fields[0]);
      if (!pid) continue;
      short_names[*pid] = std::string(f->rest);
    } else if (section == "@@TICKS") {
      auto pieces = split_spaces(line);
      if (pieces.size() < 3) continue;
      std::string_view path = pieces[0];
      // For /proc/812/stat the components are an empty one, proc, 812 and stat, so the pid is the
      // last but one.
      std::vector<std::string_view> components;
      std::size_t i = 0;
      while (true) {
        auto end = path.find('/', i);
        components.push_back(path.substr(i, end == std::string_view::npos ? end : end - i));
        if (end == std::string_view::npos) break;
        i = end + 1;
      }
      if (components.size() < 2) continue;
      auto pid = parse_i64(components[components.size() - 2]);
      if (!pid) continue;
      ticks[*pid] = TickEntry{parse_f64(pieces[1]).value_or(0), std::string(pieces[2])};
    }
  }

  // Uptime gives the seconds between two listings. A first call has no earlier uptime, a reboot
  // that sets the uptime back makes the interval negative, and half a second or less spans few
  // ticks; in these cases the figure from ps stays.
  const double interval = now - sample.uptime;
  const bool usable = interval > 0.5 && sample.uptime > 0;
  if (!ancestors.empty()) {
    // The first ancestor is the shell that ran the script. It and its children, such as ps itself,
    // would otherwise show up in the list.
    const std::int64_t shell = ancestors.front();
    std::erase_if(list.procs,
                  [shell](const ProcessInfo& p) { return p.pid == shell || p.ppid == shell; });
  }
  for (auto& p : list.procs) {
    auto named = short_names.find(p.pid);
    p.name = named != short_names.end() && !named->second.empty() ? named->second
                                                                   : short_name_from_args(p.args);
    if (p.args.empty()) p.args = "[" + p.name + "]";
    auto now_entry = ticks.find(p.pid);
    if (now_entry == ticks.end()) continue;
    p.start_ticks = now_entry->second.start;
    if (!usable) continue;
    // A pid absent from the last sample is taken as started since, so its whole count falls into
    // the interval. With the same start time the difference counts. A different one means the pid
    // was reused, and the figure from ps is kept.
    auto before = sample.ticks.find(p.pid);
    double used;
    if (before == sample.ticks.end())
      used = now_entry->second.ticks;
    else if (before->second.start == now_entry->second.start)
      used = now_entry->second.ticks - before->second.ticks;
    else
      continue;
    // Ticks become seconds and then a share of the interval: 150 ticks at 100 a second over 3
    // seconds give 1.5 / 3 * 100 = 50. A process busy on several cores can pass 100.
    p.cpu = std::max(0.0, used / ticks_per_second / interval * 100);
  }
  // Replaced whole, and not before the loop has read the old counters; processes that have ended
  // drop out this way.
  sample.ticks = std::move(ticks);
  sample.uptime = now;

  // Leaves out the shell, which is already gone from the list, and keeps the ancestors above it.
  // The test for empty keeps begin() + 1 from running past the end.
  std::vector<std::int64_t> guarded(ancestors.begin() + (ancestors.empty() ? 0 : 1),
                                    ancestors.end());
  for (const auto& p : list.procs) {
    if (p.name == "sshd" && p.ppid == 1) guarded.push_back(p.pid);
    list.thread_total += p.threads;
  }
  // unique removes just neighbouring duplicates, so the sort has to come first. An sshd can be in
  // here twice, as an ancestor and as a child of pid 1.
  std::ranges::sort(guarded);
  guarded.erase(std::unique(guarded.begin(), guarded.end()), guarded.end());
  list.protected_pids = std::move(guarded);
  return list;
}

}  // namespace quarn::processes
