#include "core/modules/webservers/apply.hpp"

#include <algorithm>

#include "core/modules/webservers/scripts.hpp"
#include "core/modules/webservers/text_tools.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/whole_write.hpp"
#include "core/text/base64_text.hpp"

namespace quarn::webservers {

namespace {

// What the engine and the service manager print names files and sites: it travels in base64, so
// that no line of it reads as one of the markers.
constexpr std::string_view functions_template = R"sh(qn_say() {
  [ -n "$1" ] && printf '@@OUT|%s\n' "$(printf '%s\n' "$1" | base64 | tr -d '\n')"
  return 0
}
qn_apply() {
  qn_act=${1:-reload}
  if qn_out=$(__TEST__ 2>&1); then
    echo "@@TEST|ok"
    if [ "$(qn_svc is-active __SVC__ 2>/dev/null | head -n 1)" = active ]; then
      if qn_rl=$(qn_svc "$qn_act" __SVC__ 2>&1); then echo "@@RELOAD|ok"
      else echo "@@RELOAD|fail"; qn_say "$qn_rl"; qn_say "$(qn_journal __SVC__)"
      fi
    else
      echo "@@RELOAD|skipped"
    fi
    qn_say "$qn_out"
    return 0
  fi
  echo "@@TEST|fail"
  qn_say "$qn_out"
  return 3
}
qn_backup() {
  mkdir -p __BDIR__ && chmod 700 __BDIR__ || return 1
  qn_base="__BDIR_RAW__/$(printf '%s' "$1" | tr '/ \n' '___')"
  qn_bk="$qn_base.$(date +%Y%m%d-%H%M%S)-$$"
  # A full disk leaves a short copy: it goes, so it neither stands in for the file nor counts among the ten.
  if ! { cp -p -- "$1" "$qn_bk" && cmp -s -- "$1" "$qn_bk"; }; then rm -f -- "$qn_bk"; return 1; fi
  # Only this file's own copies (base, date, time, pid): not those of a longer name.
  ls -1t -- "$qn_base".* 2>/dev/null | {
    qn_n=0
    while IFS= read -r qn_x; do
      qn_s=${qn_x#"$qn_base".}
      case $qn_s in [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]-*) ;; *) continue ;; esac
      case ${qn_s#????????????????} in ''|*[!0-9]*) continue ;; esac
      qn_n=$((qn_n + 1))
      if [ "$qn_n" -gt 10 ]; then rm -f -- "$qn_x"; fi
    done
  }
  printf '@@BACKUP|%s\n' "$qn_bk"
}
)sh";

std::string head(const EngineService& service) {
  return std::string(web_script_prelude()) + apply_shell_functions(service);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The text is placed inside `$(... 2>&1)` and its exit status decides the test, so it must be a
// single command; for `ols` that command is a shell function.
std::string engine_test_command(WebEngine engine, PackageFamily family) {
  switch (engine) {
    case WebEngine::nginx: return "nginx -t";
    case WebEngine::apache:
      if (family == PackageFamily::apt_get) return "apache2ctl configtest";
      if (family == PackageFamily::apk) return "httpd -t";
      return "apachectl configtest";
    case WebEngine::caddy: return "caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile";
    case WebEngine::ols: return "qn_ols_test";
  }
  return "nginx -t";
}

std::string apply_shell_functions(const EngineService& service) {
  std::string text = replace_all(std::string(functions_template), "__TEST__",
                                 engine_test_command(service.engine, service.family));
  text = replace_all(std::move(text), "__SVC__", ssh::shell_single_quote(service.service));
  // This form stands inside double quotes in the template and is inserted as it is, so the folder
  // name must hold no character that is special to the shell there. The other places take the
  // quoted form.
  text = replace_all(std::move(text), "__BDIR_RAW__", web_backup_folder);
  return replace_all(std::move(text), "__BDIR__", ssh::shell_single_quote(web_backup_folder));
}

std::string write_and_apply_script(std::string_view path, const EngineService& service, bool rollback,
                                   bool append, std::string_view before_write, std::size_t text_bytes) {
  std::string script = head(service);
  script += ssh::whole_write_functions();
  script += ssh::fill("f={}; qn_bk=\"\"; existed=0\n", ssh::shell_single_quote(path));
  script += before_write;
  script += "\n";
  script +=
      "if [ -f \"$f\" ]; then existed=1; qn_backup \"$f\" || { qn_say \"Could not back up $f; nothing was changed.\"; exit 4; }; fi\n";
  // The new text goes into a file beside the real one (a symbolic link's target), renamed over
  // it only when it arrived whole: a link that drops mid-upload leaves the file as it was.
  script += ssh::fill("if ! { qn_take \"$f\" {}{} && qn_put; }; then qn_say \"Could not write $f\"; exit 5; fi\n",
                      text_bytes, append ? " +" : "");
  script += "qn_apply; rc=$?\n";
  script += ssh::fill(
      "if [ {} = 1 ] && [ $rc -ne 0 ]; then\n"
      "  if [ $existed = 1 ]; then cp -p -- \"$qn_bk\" \"$f\" && echo \"@@ROLLBACK|1\"\n"
      "  else rm -f -- \"$f\" && echo \"@@ROLLBACK|1\"; fi\n"
      "fi\n"
      "exit 0\n",
      rollback ? "1" : "0");
  return script;
}

// Both texts become function bodies, so neither may be empty, which the shell rejects as a syntax
// error. The status that `change` ends with decides whether it counts as made. `qn_undo` runs
// after a failed test, not after a failed change.
std::string change_and_apply_script(const EngineService& service, std::string_view change, std::string_view undo) {
  std::string script = head(service);
  script += "qn_bk=\"\"\nqn_change() {\n";
  script += change;
  script += "\n}\nqn_undo() {\n";
  script += undo;
  script +=
      "\n}\n"
      "qn_change || { echo \"The change could not be made; nothing was reloaded.\"; exit 4; }\n"
      "qn_apply reload; rc=$?\n"
      "if [ $rc -ne 0 ]; then qn_undo && echo \"@@ROLLBACK|1\"; fi\n"
      "exit 0\n";
  return script;
}

std::string restore_and_apply_script(std::string_view path, std::string_view backup, const EngineService& service) {
  std::string script = head(service);
  script += ssh::fill(
      "cp -p -- {} {} || { qn_say \"Could not restore \"{}\" from \"{}; exit 4; }\n"
      "echo \"@@ROLLBACK|1\"\n"
      "qn_apply\n"
      "exit 0\n",
      ssh::shell_single_quote(backup), ssh::shell_single_quote(path), ssh::shell_single_quote(path),
      ssh::shell_single_quote(backup));
  return script;
}

// The replacements mirror the `tr` call in `qn_backup` and must change together with it: a copy of
// "/etc/a.conf" is named "_etc_a.conf." followed by date, time and pid.
bool is_backup_of(std::string_view path, std::string_view backup) {
  const std::string folder = std::string(web_backup_folder) + "/";
  if (!backup.starts_with(folder)) return false;
  std::string base(path);
  std::replace(base.begin(), base.end(), '/', '_');
  std::replace(base.begin(), base.end(), ' ', '_');
  std::replace(base.begin(), base.end(), '\n', '_');
  std::string_view name = backup.substr(folder.size());
  if (!name.starts_with(base + ".")) return false;
  name.remove_prefix(base.size() + 1);
  // date "-" time "-" pid
  if (name.size() < 17 || name[8] != '-' || name[15] != '-') return false;
  // In "12345678-123456-77" the dashes sit at 8 and 15 and the pid starts at 16. This shape keeps
  // out the copies of a longer name, such as "/etc/a.conf.old".
  return all_digits(name.substr(0, 8)) && all_digits(name.substr(9, 6)) && all_digits(name.substr(16));
}

ApplyResult parse_apply_output(const ssh::ExecOutput& out) {
  ApplyResult r;
  std::string lines;
  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) lines += '\n';
    first = false;
    lines += line;
  };
  std::string_view text = out.stdout_text;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.starts_with("@@TEST|")) {
      // Only a test marker shows that the script got as far as the test; without one, the summary
      // is the printed text or, failing that, the error text.
      r.transport_ok = true;
      r.test_ok = piece == "@@TEST|ok";
    } else if (piece.starts_with("@@RELOAD|")) {
      r.reload = std::string(piece.substr(9));
    } else if (piece.starts_with("@@ROLLBACK|")) {
      r.rolled_back = true;
    } else if (piece.starts_with("@@BACKUP|")) {
      r.backup_path = std::string(piece.substr(9));
    } else if (piece.starts_with("@@OUT|")) {
      const std::string said = text::base64_text(piece.substr(6));
      // The decoded text is kept as it is, even where a line of it looks like a marker; only the
      // final newline that `qn_say` added is dropped.
      keep(std::string_view(said).substr(0, said.ends_with('\n') ? said.size() - 1 : said.size()));
    } else if (piece.starts_with("@@NOTE|")) {
      keep(piece.substr(7));
    } else {
      keep(piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string rendered = render_test_output(lines);
  r.output = std::string(trim_blanks(rendered));
  if (r.output.empty() && (!r.transport_ok || out.exit_code != 0)) r.output = ssh::exec_output_error_text(out);
  // A "skipped" reload, or none reported at all, still counts as success; only "fail" does not.
  r.succeeded = r.transport_ok && r.test_ok && r.reload != "fail";
  if (!r.transport_ok) r.summary = r.output;
  else if (!r.test_ok)
    r.summary = r.rolled_back ? "Configuration test failed; the change was rolled back." : "Configuration test failed.";
  else if (r.reload == "ok") r.summary = "Configuration test passed and the service was reloaded.";
  else if (r.reload == "fail") r.summary = "Configuration test passed, but reloading the service failed.";
  else if (r.reload == "skipped") r.summary = "Configuration test passed. The service is not running, so nothing was reloaded.";
  else r.summary = "Configuration test passed.";
  return r;
}

json::Document apply_result_to_json(const ApplyResult& r) {
  json::Document out = json::Document::object();
  out["transportOk"] = r.transport_ok;
  out["testOk"] = r.test_ok;
  out["reload"] = r.reload;
  out["rolledBack"] = r.rolled_back;
  out["backupPath"] = r.backup_path;
  out["output"] = r.output;
  out["succeeded"] = r.succeeded;
  out["summary"] = r.summary;
  return out;
}

}  // namespace quarn::webservers
