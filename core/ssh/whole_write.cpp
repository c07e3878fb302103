#include "core/ssh/whole_write.hpp"

#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::ssh {

std::string whole_write_functions(std::string_view short_text) {
  // Owner and mode are read with stat and set by value: BusyBox's chown and chmod have no
  // --reference. A failed chown falls back to the copy rather than leave the file to this login,
  // unless a mode or owner was asked for: a copy keeps the file's own, so the write fails then
  // (cron skips a crontab that is not root's, and would run nothing while the save said done).
  // A copy in place truncates the file first, so a full disk or a signal half-way would leave it
  // cut: the old bytes are kept aside before and written back then. Whether the target can be
  // opened at all is tried first, by an append of nothing, so that a refusal to open is not
  // taken for a cut file. A copy counts as written only when a size read after it is the text's. The redirections go on `true`, not on `:`: a redirection that fails on
  // a special built-in ends the whole script (dash, BusyBox sh), where the caller's own sentence
  // and clean-up must still run. A device, FIFO or socket is never a target: renamed over as root,
  // /dev/null (where a masked unit's link leads) would become a plain file and the system fail.
  return text::fill(
      R"sh(qn_wt=""; qn_wd=""; qn_wb=0; qn_wk=""; qn_wi=0
qn_end() {
  [ $qn_wi = 0 ] || qn_back
  [ -z "$qn_wt" ] || rm -f -- "$qn_wt"
  [ -z "$qn_wk" ] || rm -f -- "$qn_wk"
}
trap qn_end EXIT
trap 'exit 1' HUP INT TERM
qn_back() {
  qn_wi=0
  if [ -n "$qn_wk" ]; then
    cat -- "$qn_wk" > "$qn_wr" || { printf '%s\n' "The file could not be put back; its earlier text is kept in $qn_wk." >&2; qn_wk=""; }
  elif [ $qn_we = 1 ]; then true > "$qn_wr"
  else rm -f -- "$qn_wr"; fi
}
qn_full() {
  case $1 in
  *'No space left on device'*)
    printf 'Could not save %s: the disk is full (No space left on device).' "${2:-the text}" >&2
    case ${4:-} in
    beside) printf ' A save needs room for a copy of the file beside it, in %s.' "$(dirname -- "$3")" >&2 ;;
    temp) printf ' A save needs room for a copy of the file in the temporary folder, %s.' "$(dirname -- "$3")" >&2 ;;
    esac
    printf '\n' >&2 ;;
  *) printf '%s\n' "$1" >&2 ;;
  esac
}
qn_copy() {
  qn_wr=$(readlink -f -- "$2" 2>/dev/null); [ -n "$qn_wr" ] || qn_wr=$2
  qn_we=0; qn_wk=""
  if [ -e "$qn_wr" ]; then
    qn_we=1
    true >> "$qn_wr" || return 1
    if [ -s "$qn_wr" ]; then
      qn_wk=$(mktemp -- "$(dirname -- "$qn_wr")/.$(basename -- "$qn_wr").quarn-XXXXXX" 2>/dev/null) && qn_wh=beside || { qn_wk=$(mktemp) && qn_wh=temp; } || { qn_wk=""; return 1; }
      qn_we2=$( { LC_ALL=C cat -- "$qn_wr" > "$qn_wk"; } 2>&1 ) || { qn_full "$qn_we2" "$2" "$qn_wk" $qn_wh; return 1; }
    fi
  fi
  qn_wi=1
  qn_we2=$( { LC_ALL=C cat -- "$1" > "$qn_wr"; } 2>&1 ) || { qn_full "$qn_we2" "$2"; qn_back; return 1; }
  [ "$(wc -c < "$qn_wr")" = "$(wc -c < "$1")" ] || { printf 'The file may not have been saved: %s does not hold the whole text after the write.\n' "${2:-the file}" >&2; qn_back; return 1; }
  qn_wi=0
  [ -z "$qn_wk" ] || rm -f -- "$qn_wk"; qn_wk=""
}
qn_special() {
  [ -e "$1" ] && [ ! -f "$1" ] && [ ! -d "$1" ] || return 1
  printf '%s is not a regular file; it was not changed.\n' "$2" >&2
}
qn_take() {
  [ -z "$qn_wt" ] || rm -f -- "$qn_wt"
  qn_wt=""; qn_wd=""; qn_wb=0
  if [ -n "$1" ]; then
    qn_wd=$(readlink -f -- "$1" 2>/dev/null); [ -n "$qn_wd" ] || qn_wd=$1
    if qn_special "$qn_wd" "$1"; then qn_wd=""; cat >/dev/null; return 1; fi
    qn_wt=$(mktemp -- "$(dirname -- "$qn_wd")/.$(basename -- "$qn_wd").quarn-XXXXXX" 2>/dev/null) && qn_wb=1
  fi
  [ $qn_wb = 1 ] || qn_wt=$(mktemp) || { qn_wt=""; cat >/dev/null; return 1; }
  qn_wn=0; qn_wh=temp; [ $qn_wb = 0 ] || qn_wh=beside
  if [ "${3:-}" = + ] && [ -e "$qn_wd" ]; then
    qn_we2=$( { LC_ALL=C cat -- "$qn_wd" > "$qn_wt"; } 2>&1 ) || { qn_full "$qn_we2" "$1" "$qn_wt" $qn_wh; return 1; }
    qn_wn=$(( $(wc -c < "$qn_wt") ))
  fi
  qn_we2=$( { LC_ALL=C cat >> "$qn_wt"; } 2>&1 ) || { qn_full "$qn_we2" "$1" "$qn_wt" $qn_wh; return 1; }
  [ $(( $(wc -c < "$qn_wt") - qn_wn )) -eq "$2" ] || { echo {} >&2; return 1; }
}
qn_put() {
  ! qn_special "$qn_wd" "$qn_wd" || return 1
  if [ $qn_wb = 1 ] && [ ! -d "$qn_wd" ]; then
    if [ -e "$qn_wd" ]; then qn_wo=${2:-$(stat -c %u:%g -- "$qn_wd")} && qn_wm=${1:-$(stat -c %a -- "$qn_wd")}
    else qn_wo=${2:-}; qn_wm=${1:-644}; fi &&
      { [ -z "$qn_wo" ] || chown -- "$qn_wo" "$qn_wt" 2>/dev/null; } && chmod -- "$qn_wm" "$qn_wt" &&
      mv -f -- "$qn_wt" "$qn_wd" 2>/dev/null && { qn_wt=""; return 0; }
  fi
  [ -z "${1:-}${2:-}" ] || { echo {} >&2; return 1; }
  qn_copy "$qn_wt" "$qn_wd" || return 1
  rm -f -- "$qn_wt"; qn_wt=""
}
)sh",
      text::shell_single_quote(short_text), text::shell_single_quote(kOwnerNotSet));
}

}  // namespace quarn::ssh
