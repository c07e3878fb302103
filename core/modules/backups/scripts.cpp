#include "core/modules/backups/scripts.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/modules/backups/crontab_line.hpp"
#include "core/text/record.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::backups {

namespace {

// A cancelled run (TERM from the task) must not leave its partial archive or its dump behind;
// Debian's dash skips the EXIT trap when a signal ends the script, hence the second trap, which
// also records the run as failed (the signals are ignored from then on, so a second one does not
// cut that write short). Each run dumps into a file of its own, so two runs of one plan never
// compress each other's dump. The status is written beside last.json and renamed, so a listing
// never reads half of it; a status that cannot be written (a full plan folder) removes the last
// one, so that the plan's last run shows as unknown rather than as the success before it. Its error
// text gets a blank for each of the 35 characters that JSON cannot hold as they are: BusyBox's tr
// has no "[c*]" to repeat one.
constexpr std::string_view job_template = R"sh(#!/bin/sh
# Managed by Quarn: backup plan @ID@ (@NAME@). Edit it in Quarn.
DIR=@DIR@
mkdir -p "$DIR"; chmod 700 "$DIR"
STAMP=$(date +%Y%m%d-%H%M%S)
START=$(date +%s)
FILE="$DIR/@SLUG@-$STAMP.@EXT@"
PART="$FILE.part"
LOG="$DIR/last.log"
trap 'rm -f "$PART" "$DIR/.dump-$$.sql" "$DIR/.last.json.$$"' EXIT
finish() {
  SIZE=$(stat -c %s "$FILE" 2>/dev/null || echo 0)
  ERR=$(tail -n 3 "$LOG" 2>/dev/null | tr '\000-\037\177"\\' '                                   ')
  if ! { printf '{"status":"%s","started":%s,"finished":%s,"size":%s,"file":"%s","error":"%s"}\n' "$1" "$START" "$(date +%s)" "$SIZE" "$FILE" "$ERR" > "$DIR/.last.json.$$" && [ -s "$DIR/.last.json.$$" ] && mv -f "$DIR/.last.json.$$" "$DIR/last.json"; }; then
    rm -f "$DIR/last.json"; exit 1
  fi
}
trap 'trap "" HUP INT TERM; echo "The run was stopped by a signal." >>"$LOG"; finish failed; exit 1' HUP INT TERM
status=ok
if ( @DUMP@ ) 2>"$LOG"; then
  mv "$PART" "$FILE" 2>>"$LOG" || { status=failed; rm -f "$PART"; }
else
  status=failed; rm -f "$PART"
fi
if [ "$status" = ok ] && [ -n @REMOTE@ ]; then
  if command -v rclone >/dev/null 2>&1; then
    rclone copy -- "$FILE" @REMOTE@ 2>>"$LOG" || status=failed
  else
    echo "rclone is not installed: archive kept on the server only" >>"$LOG"; status=failed
  fi
fi
ls -1t "$DIR"/@SLUG@-*.@EXT@ 2>/dev/null | tail -n +@KEEP1@ | while read -r old; do rm -f "$old"; done
trap '' HUP INT TERM
finish "$status"
[ "$status" = ok ])sh";

// Records (core/text/record.hpp): a plan's file, a status file, a folder's name and an archive's
// path go out in base64, so that no name a plan or a file holds ends a line or a field. The
// archives are each plan's newest 50 by their time, whatever their names hold.
constexpr std::string_view listing_script = R"sh(
export LC_ALL=C
trap 'exit 1' HUP INT TERM
command -v rclone >/dev/null 2>&1 && qr_rec RCLONE 1
for f in /etc/quarn/backups/*.json; do [ -f "$f" ] && qr_rec PLAN "$(qr_b64 "$(cat -- "$f")")"; done
for d in /var/backups/quarn/plans/*/; do
  [ -d "$d" ] || continue
  id=$(qr_b64 "$(basename "$d")")
  [ -f "$d/last.json" ] && qr_rec STATUS "$id" "$(qr_b64 "$(cat -- "$d/last.json")")"
  for f in "$d"*; do
    [ -f "$f" ] || continue
    case ${f##*/} in last.json|last.log|*.part) continue ;; esac
    t=$(stat -c '%s %Y' -- "$f" 2>/dev/null) || t='0 0'
    qr_rec FILE "$id" "$(qr_b64 "$f")" "${t% *}" "${t#* }"
  done | sort -t '|' -n -r -k 5,5 | head -n 50
done
qr_rec END 1
)sh";

constexpr std::string_view compress_tail =
    R"sh( > "$DIR/.dump-$$.sql" && gzip -c "$DIR/.dump-$$.sql" > "$PART"; rc=$?; rm -f "$DIR/.dump-$$.sql"; [ $rc -eq 0 ])sh";

std::string dump_command(const Plan& plan) {
  const bool all = text::trim_unicode(plan.target).empty();
  switch (plan.kind) {
    case BackupKind::folder: {
      // "--" keeps a folder such as "/-x" or "/--files-from=F" from reaching tar as an option.
      // GNU tar reads backslash escapes in the names it is given ("a\\nb" as a line break) unless
      // told not to; BusyBox's tar takes names as they are and knows no such option.
      std::string path =
          plan.target.starts_with('/') ? plan.target.substr(1) : plan.target;
      if (path.empty()) path = ".";
      return R"(qu=; tar --version 2>/dev/null | grep -q GNU && qu=--no-unquote; tar -czf "$PART" $qu -C / -- )" +
             text::shell_single_quote(path);
    }
    case BackupKind::mysql: {
      const std::string argument =
          all ? "--all-databases" : "--databases -- " + text::shell_quote_words(target_words(plan.target));
      return "$(command -v mariadb-dump || command -v mysqldump) --single-transaction --quick "
             "--routines --events " +
             argument + std::string(compress_tail);
    }
    case BackupKind::postgresql: {
      std::string inner;
      const auto names = target_words(plan.target);
      if (all) {
        inner = "pg_dumpall";
      } else if (names.size() == 1) {
        inner = "pg_dump -- " + text::shell_single_quote(names.front());
      } else {
        // One file that recreates every database through psql, failing as a whole.
        for (const auto& name : names) {
          if (!inner.empty()) inner += " && ";
          inner += "pg_dump --create -- " + text::shell_single_quote(name);
        }
      }
      return "su postgres -s /bin/sh -c " + text::shell_single_quote("cd /tmp && " + inner) +
             std::string(compress_tail);
    }
  }
  return {};
}

std::string without_line_feeds(std::string text) {
  for (auto& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Each placeholder of the template is replaced in one pass, so that a value never has its own
// text taken for a later placeholder (a folder named "/srv/@EXT@" stays that folder).
std::string fill_template(std::string_view text,
                          const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '@') {
      for (const auto& [key, value] : values) {
        if (text.substr(i, key.size()) == key) {
          out += value;
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string cron_line(const Plan& plan) {
  return plan_schedule(plan) + " " + plan_script_path(plan.id) + " >/dev/null 2>&1 " +
         plan_cron_marker(plan.id);
}

}  // namespace

std::string build_backup_script(const Plan& plan) {
  const std::string_view trimmed_remote = text::trim_unicode(plan.remote);
  return fill_template(
      job_template,
      {{"@ID@", plan.id},
       {"@NAME@", without_line_feeds(plan.name)},
       {"@DIR@", text::shell_single_quote(plan_folder(plan.id))},
       {"@SLUG@", plan_slug(plan.name)},
       {"@EXT@", plan.kind == BackupKind::folder ? "tar.gz" : "sql.gz"},
       {"@DUMP@", dump_command(plan)},
       {"@REMOTE@", text::shell_single_quote(trimmed_remote)},
       {"@KEEP1@", std::to_string(static_cast<std::uint64_t>(std::max<std::uint32_t>(plan.keep, 1)) + 1)}});
}

std::string build_install_script(const Plan& plan) {
  const std::string folder = text::shell_single_quote(plan_folder(plan.id));
  const std::string record = plan_record_path(plan.id);
  const std::string script = plan_script_path(plan.id);
  // Both files are written beside their place and renamed: a run that has the job script open
  // goes on reading its old text rather than pieces of the new one.
  std::string out;
  out += "set -e\n";
  out += "mkdir -p /etc/quarn/backups /usr/local/lib/quarn " + folder + "\n";
  out += "chmod 700 " + folder + "\n";
  out += "cat > " + record + ".tmp <<'QUARN_PLAN_EOF'\n";
  out += json::write(plan_to_json(plan), json::Layout::Compact) + "\n";
  out += "QUARN_PLAN_EOF\n";
  out += "mv -f " + record + ".tmp " + record + "\n";
  out += "cat > " + script + ".tmp <<'QUARN_SCRIPT_EOF'\n";
  out += build_backup_script(plan) + "\n";
  out += "QUARN_SCRIPT_EOF\n";
  out += "chmod 700 " + script + ".tmp\n";
  out += "mv -f " + script + ".tmp " + script + "\n";
  out += "# With no crontab yet grep finds nothing and fails; \"|| true\" keeps set -e from ending "
         "the subshell before the new line is written.\n";
  out += crontab_replace_line_command(plan_cron_marker(plan.id), cron_line(plan)) + "\n";
  out += "echo SAVED\n";
  return out;
}

std::string build_removal_script(std::string_view id, bool remove_archives) {
  const std::string folder = text::shell_single_quote(plan_folder(id));
  const std::string record = plan_record_path(id);
  const std::string script = plan_script_path(id);
  const std::string marker = plan_cron_marker(id);
  std::string out;
  out += crontab_drop_line_command(marker) + "\n";
  out += "rm -f " + record + " " + script + "\n";
  out += (remove_archives ? "rm -rf " + folder : std::string("true")) + "\n";
  // "DELETED" only once the schedule and the files are really gone.
  out += "if " + crontab_has_line_command(marker) +
         "; then echo 'The plan is still in the crontab.' >&2; exit 1; fi\n";
  out += "if [ -e " + record + " ] || [ -e " + script + " ]" +
         (remove_archives ? " || [ -e " + folder + " ]" : std::string()) +
         "; then echo 'The plan files could not be removed.' >&2; exit 1; fi\n";
  out += "echo DELETED\n";
  return out;
}

std::string_view backup_listing_script() {
  static const std::string script = std::string(text::kRecordShell) + std::string(listing_script);
  return script;
}

std::string build_download_copy_script(std::string_view path, std::string_view temporary,
                                       std::string_view login) {
  const std::string copy = text::shell_single_quote(temporary);
  // A full /tmp is said in the program's words, as the other full disks are, not in cp's.
  return "umask 077; if qn_e=$(cp -- " + text::shell_single_quote(path) + " " + copy +
         " 2>&1); then chown -- " + text::shell_single_quote(login) + " " + copy +
         " && echo OK; else case \"$qn_e\" in *'No space left on device'*|*'Disk quota exceeded'*) "
         "printf '%s\\n' \"The archive was not downloaded: the server's temporary folder /tmp is full.\" >&2 ;; "
         "*) printf '%s\\n' \"$qn_e\" >&2 ;; esac; exit 1; fi";
}

std::string build_download_cleanup_script(std::string_view temporary) {
  return "rm -f -- " + text::shell_single_quote(temporary);
}

std::string build_run_command(std::string_view id) {
  return plan_script_path(id) + " && cat " + plan_folder(id) + "/last.json";
}

}  // namespace quarn::backups
