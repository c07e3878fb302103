#include "core/ssh/tree_stop.hpp"

#include "core/ssh/exec.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/text/fill.hpp"
#include "core/text/id_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::ssh {
namespace {

// The run's own processes carry QUARN_RUN_TAG=<tag> in the environment they started with, which
// an `exec` keeps (the command line does not); the run's shell that reads its script from standard
// input, which exports it, holds it as an argument of its own after "sh". The stop's own processes
// hold it neither in their environment nor as an argument of sh (grep's argument is its own). The process table is read from /proc/N/stat (procps and BusyBox ps differ in what they print,
// and neither names a process's session in a form both take). grep -H puts the file's own pid in
// front of every line, so a process whose name holds a line break cannot pass a line of its own
// for another pid: such a record fails the checks and is left out. A process of the run is one
// below its tagged shell, or one in a session that a process of the run belongs to; the stop's own
// session and the processes above the tagged shell (the login shell, sudo) never are. Each signal
// goes to the whole set at once, a parent before its children, so that a shell that defers its
// trap until its foreground child ends runs its clean-up once; the set is read again while the
// run ends, so that what it forked meanwhile, and orphans that init took, are seen by the check.
// What the processes above the tagged shell start is theirs, even in the run's session.
constexpr const char* kStopScript = R"QS(q_ps() { grep -H '' /proc/[0-9]*/stat 2>/dev/null; }
q_calc() { q_ps | awk -v seeds="$1" -v sids="$q_sids" -v skip="$q_skip" -v me="$$" '
{
  c = index($0, ":"); split(substr($0, 1, c - 1), f, "/"); line = substr($0, c + 1)
  if (index(line, f[3] " (") != 1) next
  if (!sub(/^.*\) /, "", line) || split(line, x, " ") < 20) next
  st[f[3]] = x[1]; pp[f[3]] = x[2]; ss[f[3]] = x[4]; order[++n] = f[3]
}
END {
  k = split(skip, a, " "); for (i = 1; i <= k; i++) no[a[i]] = 1
  for (p in ss) if (ss[p] == ss[me]) no[p] = 1
  for (p = me; p + 0 > 1; p = pp[p]) no[p] = 1
  k = split(seeds, a, " ")
  for (i = 1; i <= k; i++) if ((a[i] in pp) && !(a[i] in no)) { mine[a[i]] = 1; rank[a[i]] = 0 }
  for (i = 1; i <= k; i++) if (a[i] in mine) for (p = pp[a[i]]; p + 0 > 1 && !(p in mine) && !(p in no); p = pp[p]) { no[p] = 1; up = up " " p }
  k = split(sids, a, " "); for (i = 1; i <= k; i++) sid[a[i]] = 1
  r = 0
  do {
    more = 0; r++
    for (p in mine) if (ss[p] + 0 > 1) sid[ss[p]] = 1
    for (i = 1; i <= n; i++) {
      p = order[i]
      if ((p in mine) || (p in no) || p + 0 <= 1) continue
      if ((pp[p] in mine) || ((ss[p] in sid) && !(pp[p] in no))) { mine[p] = 1; rank[p] = r; more = 1 }
    }
  } while (more)
  out = "S"; for (s in sid) out = out " " s; print out
  out = "P"
  for (q = 0; q <= r; q++) for (i = 1; i <= n; i++) { p = order[i]; if ((p in mine) && rank[p] == q && st[p] != "Z") out = out " " p }
  print out; print "A" up
}'; }
q_field() { printf '%s\n' "$q_r" | sed -n "s/^$1 *//p"; }
q_now() { read -r q_up q_idle </proc/uptime; q_up=${q_up%.*}${q_up#*.}; }
q_sids=; q_skip=
q_sh() { for q_f in $(grep -l -x -z -F @MARK@ /proc/[0-9]*/cmdline 2>/dev/null); do [ "$( { tr '\000' '\n' <"$q_f"; } 2>/dev/null | sed -n 1p)" != sh ] || printf '%s\n' "$q_f"; done; }
q_pids=$({ grep -l -x -z -F @MARK@ /proc/[0-9]*/environ 2>/dev/null; q_sh; } | sed 's,^/proc/,,; s,/[a-z]*$,,' | sort -u)
[ -n "$q_pids" ] || { echo QUARN_STOPPED; exit 0; }
q_r=$(q_calc "$q_pids"); q_pids=$(q_field P); q_sids=$(q_field S); q_skip=$(q_field A)
for q_step in @STEPS@; do
  [ -z "$q_pids" ] || kill -"${q_step%%:*}" $q_pids 2>/dev/null
  q_now; q_end=$((q_up + ${q_step#*:}))
  while :; do
    q_r=$(q_calc "$q_pids"); q_pids=$(q_field P); q_sids="$q_sids $(q_field S)"
    [ -n "$q_pids" ] || { echo QUARN_STOPPED; exit 0; }
    q_now; [ "$q_up" -lt "$q_end" ] || break
    sleep 0.1 2>/dev/null || sleep 1
  done
done
echo QUARN_STOP_PENDING
)QS";

// Every place of `what` in the text.
void replace(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string new_run_tag() {
  std::string hex;
  for (char c : text::new_id_text())
    if (c != '-') hex += c;
  return hex.substr(0, 12);
}

ShellLaunch sh_launch(std::string_view script, std::string_view tag, bool merge_stderr, bool data_follows) {
  const std::string mark = tag.empty() ? std::string() : text::fill("QUARN_RUN_TAG={}", tag);
  if (!data_follows) {
    // The group opens on the first line, so the script's own lines keep their numbers in sh's
    // messages; `exit` on the group's closing line has been read with it, so the run ends there
    // even while the caller keeps the channel's input open.
    return {text::fill("sh -s{}{}", tag.empty() ? "" : " ", mark),
            text::fill("{}{ {}\n}{}; exit\n", tag.empty() ? "" : mark + "; export QUARN_RUN_TAG; set --; ", script,
                       merge_stderr ? " 2>&1" : "")};
  }
  const std::string whole = merge_stderr ? text::fill("{ {}\n} 2>&1", script) : std::string(script);
  // The outer shell exports the tag before it becomes the script's own shell, so that shell and
  // all it starts carry it in their environment.
  return {text::fill("sh -c '{}exec sh -c \"$(printf %s \"$2\" | base64 -d)\" sh' sh {} {}",
                     tag.empty() ? "" : "export \"$1\"; ", tag.empty() ? "-" : mark, base64_encode(whole)),
          ""};
}

std::string tree_stop_script(std::string_view tag, const StopStep* steps, std::size_t count) {
  std::string script = kStopScript;
  replace(script, "@MARK@", text::shell_single_quote(text::fill("QUARN_RUN_TAG={}", tag)));
  std::string plan;
  for (std::size_t i = 0; i < count; ++i)
    plan += text::fill("{}{}:{}", i ? " " : "", steps[i].signal, steps[i].wait.count() / 10);
  replace(script, "@STEPS@", plan);
  return script;
}

std::string run_stop_script(std::string_view tag) {
  return tree_stop_script(tag, kRunStopSteps, std::size(kRunStopSteps));
}

// Kept alive by the caller: session.
Task<bool> stop_tagged_run(Session& session, std::string tag, bool privileged) {
  auto stopping = ssh_exec_stop_script(session, run_stop_script(tag), std::chrono::seconds(30), privileged);
  const ExecOutput stopped = co_await std::move(stopping);
  co_return stopped.stdout_text.find("QUARN_STOPPED") != std::string::npos;
}

}  // namespace quarn::ssh
