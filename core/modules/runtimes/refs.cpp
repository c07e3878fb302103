/*
 * Finds where systemd units and cron tables mention a path, rewrites those mentions to a new path,
 * and restarts a unit on request. Search and rewrite share path_reference_pattern, so both agree
 * on what counts as a mention. The search yields RuntimeRef entries whose targets, file paths or
 * crontab users, have the form that the rewrite takes as its two lists. The rewrite reloads
 * systemd but leaves services running as they were, so a changed unit uses the new path only after
 * a restart, for which restart_unit_command gives the command.
 */
#include "core/modules/runtimes/refs.hpp"

#include <algorithm>

#include "core/modules/runtimes/frame.hpp"
#include "core/text/fill.hpp"
#include "core/text/record_text.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::runtimes {

namespace {

// A glob that matches nothing stays as literal text, and the -f test drops it. Symbolic links are
// skipped in the first loop, so a link to a unit is not reported as a file of its own. grep -n
// puts the line number before each line, and it stays in the reported text. For a crontab the
// file's name is the user's name, hence the cut to the last path part.
constexpr std::string_view kFindScript = R"SH(export LC_ALL=C
RE=@RE@
for f in /etc/systemd/system/*.service /etc/systemd/system/*.service.d/*.conf /etc/crontab /etc/cron.d/*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  grep -nE -- "$RE" "$f" 2>/dev/null | while IFS= read -r l; do qr_rec REF file "$(qr_b64 "$f")" "$(qr_b64 "$l")"; done
done
d=/var/spool/cron/crontabs; [ -d "$d" ] || d=/var/spool/cron
for f in "$d"/*; do
  [ -f "$f" ] || continue
  grep -nE -- "$RE" "$f" 2>/dev/null | while IFS= read -r l; do qr_rec REF cron "$(qr_b64 "${f##*/}")" "$(qr_b64 "$l")"; done
done
echo "END|ok"
)SH";

// Each file is copied below the run's backup folder before sed touches it; crontabs are read into
// their backup and the rewritten text installed from it. A copy is compared with its source before
// anything changes: on a full disk `crontab -l > file` still exits 0, and installing from a short
// copy would empty the crontab. Nothing is restarted. The copies are
// root's alone: a user's crontab is private, and so stays its copy.
constexpr std::string_view kRewriteScript = R"SH(set -u
umask 077
RE=@RE@; NEW=@NEW@
B=@BK@/runtimes/$(date +%Y%m%d-%H%M%S)
rc=0; units=""
for f in @FILES@; do
  [ -f "$f" ] || { printf '%s\n' "FAIL|$f|file not found"; rc=1; continue; }
  mkdir -p "$B$(dirname "$f")"
  if ! { cp -p "$f" "$B$f" && cmp -s -- "$f" "$B$f"; }; then
    rm -f -- "$B$f"; printf '%s\n' "FAIL|$f|could not back up"; rc=1
  elif sed -E -i "s#$RE#$NEW\\1#g" "$f"; then
    printf '%s\n' "CHANGED|$f|$B$f"
    case "$f" in
      /etc/systemd/system/*.service) units="$units $(basename "$f")";;
      /etc/systemd/system/*.service.d/*) u=$(basename "$(dirname "$f")"); units="$units ${u%.d}";;
    esac
  else printf '%s\n' "FAIL|$f|could not rewrite"; rc=1; fi
done
for u in @USERS@; do
  mkdir -p "$B/crontabs"
  if ! { crontab -u "$u" -l > "$B/crontabs/$u" 2>/dev/null && crontab -u "$u" -l 2>/dev/null | cmp -s - "$B/crontabs/$u"; }; then
    rm -f -- "$B/crontabs/$u"; printf '%s\n' "FAIL|crontab of $u|could not back up"; rc=1
  elif sed -E "s#$RE#$NEW\\1#g" "$B/crontabs/$u" | crontab -u "$u" -; then
    printf '%s\n' "CHANGED|crontab of $u|$B/crontabs/$u"
  else printf '%s\n' "FAIL|crontab of $u|could not rewrite"; rc=1; fi
done
if [ -n "$units" ]; then
  if systemctl daemon-reload; then echo "RELOADED|ok"; else echo "FAIL|systemd|daemon-reload failed"; rc=1; fi
  for u in $(printf '%s\n' $units | sort -u); do printf '%s\n' "UNIT|$u|$(systemctl is-active "$u" 2>/dev/null)"; done
fi
exit $rc
)SH";

// Only a file that the search reads may be rewritten: a name that came from anywhere else (a
// line of a user's crontab read as one of the search's own) must never pick a file that root edits.
bool searched_file(std::string_view path) {
  if (path == "/etc/crontab") return true;
  // Gives an empty view both for a path outside the folder and for the folder itself, so the tests
  // below refuse both without a separate case.
  const auto rest_of = [&](std::string_view folder) {
    return path.starts_with(folder) ? path.substr(folder.size()) : std::string_view();
  };
  if (auto name = rest_of("/etc/cron.d/"); !name.empty()) return name.find('/') == std::string_view::npos;
  auto unit = rest_of("/etc/systemd/system/");
  const auto slash = unit.find('/');
  // ".service" has 8 characters, so the size test demands a name in front of it.
  if (slash == std::string_view::npos) return unit.size() > 8 && unit.ends_with(".service");
  const auto folder = unit.substr(0, slash), file = unit.substr(slash + 1);
  // The same idea for drop-ins, with 10 characters for ".service.d" and 5 for ".conf".
  // /etc/systemd/system/app.service.d/env.conf passes with the folder app.service.d and the file
  // env.conf; one folder deeper, the file part would hold a slash and be refused.
  return folder.size() > 10 && folder.ends_with(".service.d") && file.size() > 5 &&
         file.ends_with(".conf") && file.find('/') == std::string_view::npos;
}

json::Document pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  json::Document out = json::Document::array();
  for (const auto& [a, b] : list) out.push_back(json::Document::array({a, b}));
  return out;
}

}  // namespace

// Escapes the characters that are special in extended patterns, so "/opt/php-8.3" becomes
// "/opt/php-8\.3" plus the tail. The tail demands that the path ends there: "/opt/php-8.3/bin"
// matches, "/opt/php-8.30" does not. It also consumes the character after the path, which the
// rewrite puts back as \1. That works because parentheses in the path are escaped and the tail
// remains the first group.
std::string path_reference_pattern(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (std::string_view(".+*?()[]{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "(/|[^0-9A-Za-z._-]|$)";
}

std::expected<std::string, std::string> refs_find_command(std::string_view old_path) {
  if (!is_safe_path(old_path))
    return std::unexpected(text::fill("{} contains characters Quarn will not search for.", old_path));
  return sh_command(std::string(text::kRecordShell) +
                    fill_placeholder(std::string(kFindScript), "@RE@",
                                     text::shell_single_quote(path_reference_pattern(old_path))));
}

std::vector<RuntimeRef> parse_refs_find(std::string_view text) {
  // A file's name and a line of it are base64 fields: a crontab line holds '|' often.
  std::vector<RuntimeRef> refs;
  for (auto& f : text::read_text_records(text, "REF", "pbb").rows) {
    if (f[0] != "file" && f[0] != "cron") continue;
    const bool cron = f[0] == "cron";
    const std::string& target = f[1];
    // Matching lines are grouped per target in the order first seen: two hits in /etc/crontab give
    // one entry with two lines. The kind is compared as well, so a file and a crontab never merge.
    auto found = std::find_if(refs.begin(), refs.end(), [&](const RuntimeRef& r) {
      return r.is_cron == cron && r.target == target;
    });
    if (found == refs.end())
      refs.push_back({cron, target, cron ? "crontab of " + target : target, {std::move(f[2])}});
    else
      found->lines.push_back(std::move(f[2]));
  }
  return refs;
}

json::Document to_json(const std::vector<RuntimeRef>& refs) {
  json::Document out = json::Document::array();
  for (const auto& r : refs) {
    json::Document item = json::Document::object();
    item["isCron"] = r.is_cron;
    item["target"] = r.target;
    item["title"] = r.title;
    item["lines"] = r.lines;
    out.push_back(std::move(item));
  }
  return out;
}

// One bad path, file or user refuses the whole request, so the script is never built for just part
// of a selection. Either list may be empty; its loop in the script then runs zero times.
std::expected<std::string, std::string> refs_rewrite_command(std::string_view old_path,
                                                             std::string_view new_path,
                                                             const std::vector<std::string>& files,
                                                             const std::vector<std::string>& users) {
  // The check matters beyond shell quoting: new_path lands unescaped in a sed replacement
  // delimited by "#", where "#", "&" and a backslash have meanings of their own.
  bool ok = is_safe_path(old_path) && is_safe_path(new_path);
  for (const auto& f : files) ok = ok && is_safe_path(f) && searched_file(f);
  for (const auto& u : users) ok = ok && matches_cron_user(u);
  if (!ok) return std::unexpected("Invalid path or user.");
  std::string quoted_files, quoted_users;
  // Each name is quoted separately and joined by spaces, so the script's for loop sees one word
  // per name.
  for (const auto& f : files) quoted_files += (quoted_files.empty() ? "" : " ") + text::shell_single_quote(f);
  for (const auto& u : users) quoted_users += (quoted_users.empty() ? "" : " ") + text::shell_single_quote(u);
  std::string s = fill_placeholder(std::string(kRewriteScript), "@RE@",
                                   text::shell_single_quote(path_reference_pattern(old_path)));
  s = fill_placeholder(std::move(s), "@NEW@", text::shell_single_quote(new_path));
  s = fill_placeholder(std::move(s), "@BK@", "/var/backups/quarn");
  s = fill_placeholder(std::move(s), "@FILES@", quoted_files);
  s = fill_placeholder(std::move(s), "@USERS@", quoted_users);
  return sh_command(s);
}

// The script goes on after a failed file or user and exits 1 at the end, so its output can list
// changes and failures side by side and is worth parsing despite that status.
RefsRewriteResult parse_refs_rewrite(std::string_view text) {
  RefsRewriteResult r;
  for (const std::string_view line : text::split_lines(text)) {
    const auto f = split_fields(line, 64);
    if (f.size() < 2) continue;
    // The second value is the path of the backup copy, from which the old content can be restored.
    if (f[0] == "CHANGED" && f.size() >= 3)
      r.changed.emplace_back(f[1], f[2]);
    else if (f[0] == "FAIL")
      r.failed.emplace_back(f[1], f.size() >= 3 ? std::string(f[2]) : std::string());
    else if (f[0] == "UNIT" && f.size() >= 3)
      r.units.emplace_back(f[1], f[2]);
    else if (f[0] == "RELOADED")
      r.reloaded = true;
  }
  return r;
}

// Pairs become two-element arrays: target and backup, target and reason, unit and state.
json::Document to_json(const RefsRewriteResult& r) {
  json::Document out = json::Document::object();
  out["changed"] = pairs(r.changed);
  out["failed"] = pairs(r.failed);
  out["reloaded"] = r.reloaded;
  out["units"] = pairs(r.units);
  return out;
}

// is-active runs only when the restart succeeded, and its own status then becomes the command's
// result, so a unit that is not active right after its restart counts as a failure.
std::expected<std::string, std::string> restart_unit_command(std::string_view unit) {
  if (!matches_service_unit(unit)) return std::unexpected("Invalid unit.");
  const std::string u = text::shell_single_quote(unit);
  // A unit's name may begin with "-", which systemctl would take for an option.
  return "systemctl restart -- " + u + " && systemctl is-active -- " + u;
}

}  // namespace quarn::runtimes
