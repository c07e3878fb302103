/*
 * Holds the shell text that runs on the servers: a set of helper functions shared by the
 * web-server scripts, and the detection that reports what is installed. detection_script joins
 * them in a fixed order, helpers first, because the detection body calls functions and reads a
 * DEEP switch that it does not define itself. The body answers in lines of fields separated by
 * "|": G for the server as a whole and E for one engine. The listening sockets follow as a record
 * of their own, with the output encoded.
 */
#include "core/modules/webservers/scripts.hpp"

#include "core/text/record.hpp"

namespace quarn::webservers {

// qn_svc hides three service managers behind systemctl's verbs: systemd when /run/systemd/system
// exists, then OpenRC, then the plain service command. The last two are translated into systemd's
// words, so a stopped unit prints "inactive" and returns 3 everywhere, and callers compare with
// one word. LC_ALL=C keeps tool messages in English, which later greps and seds depend on. The
// sbin folders are added to PATH because a login without them would not find the daemons.
std::string_view web_script_prelude() {
  // qn_running sleeps before each reading, so success takes at least two seconds and the wait ends
  // after eight readings. The readings active, activating, active, active count 1, 0, 1, 2 and
  // pass on the fourth; a service that restarts in between has to earn both again. qn_journal
  // prints nothing where journalctl is absent, so it can be called on any system.
  return R"sh(export LC_ALL=C; PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
qn_svc() {
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
    if [ "$1" = known ]; then systemctl cat -- "$2" >/dev/null 2>&1; else systemctl "$1" "$2"; fi
  elif command -v rc-service >/dev/null 2>&1; then
    # An engine whose package brought no init script (Caddy's, in Debian) cannot be started here.
    if [ ! -e "/etc/init.d/$2" ]; then
      case "$1" in known) return 1 ;; is-active) echo "no service"; return 4 ;; esac
    fi
    case "$1" in
      known) ;;
      enable) rc-update add "$2" default ;;
      disable) rc-update del "$2" default ;;
      is-active) if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service "$2" status >/dev/null 2>&1; then echo active; else echo inactive; return 3; fi ;;
      is-enabled) if rc-update show default 2>/dev/null | grep -qw "$2"; then echo enabled; else echo disabled; return 1; fi ;;
      *) PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service "$2" "$1" ;;
    esac
  else
    case "$1" in
      known) [ -e "/etc/init.d/$2" ] ;;
      is-active) if service "$2" status >/dev/null 2>&1; then echo active; else echo inactive; return 3; fi ;;
      is-enabled) echo unknown ;;
      enable|disable) printf '%s\n' "No supported service manager found to $1 $2"; return 1 ;;
      *) service "$2" "$1" ;;
    esac
  fi
}
# Whether the service runs after a start, in the init system's own words: an init script can exit 0
# from a start that failed (Debian's apache2 under OpenRC prints "Action 'start' failed." and
# does). Two running readings a second apart pass; a stopped one fails; at most eight readings.
qn_running() {
  qn_seen=0; qn_left=8
  while [ "$qn_left" -gt 0 ]; do
    sleep 1
    case "$(qn_svc is-active "$1" 2>/dev/null | head -n 1)" in
      active) qn_seen=$((qn_seen + 1)); [ "$qn_seen" -ge 2 ] && return 0 ;;
      activating|reloading) qn_seen=0 ;;
      *) return 1 ;;
    esac
    qn_left=$((qn_left - 1))
  done
  return 1
}
qn_ols_test() { # openlitespeed -t has no usable exit status: fail on reported errors and unbalanced blocks
  qn_o=$(/usr/local/lsws/bin/openlitespeed -t 2>&1); printf '%s\n' "$qn_o"
  if printf '%s\n' "$qn_o" | grep -q -e '\[ERROR\]' -e 'do not match'; then return 1; fi
  echo "Configuration OK (no errors reported)"; return 0
}
qn_journal() { if command -v journalctl >/dev/null 2>&1; then journalctl -u "$1" -n 15 --no-pager -o cat 2>/dev/null; fi; }
)sh";
}

// base takes the engine, its binary, a preferred package and then the unit names. The package is
// found through the file's owner, after links are resolved; on apt-get servers the preferred
// package replaces that owner when it is installed, so nginx is reported even if the binary
// belongs to nginx-core. For apk the version is cut off the name: "nginx-1.26.2-r0" gives package
// "nginx" and version "1.26.2-r0". unit falls back to the first name given when none exists, so
// the svc line has a value.
std::string_view web_detection_script() {
  // With DEEP=1 and root, the apt index is refreshed unless the stamp file is younger than ten
  // minutes; the stamp is touched only after a successful update, so a failed one is tried again.
  // ctest also needs both, and sends the last 60 lines of a configuration test as base64 on one
  // line, since raw line breaks would split the record. Socket paths containing a line break or
  // "|" are skipped for the same reason. "G|done|1" is printed last, so output without it was cut
  // short.
  return R"sh(fam=none
for qn_c in apt-get dnf yum apk; do if command -v "$qn_c" >/dev/null 2>&1; then fam=$qn_c; break; fi; done
uid=$(id -u)
printf '%s\n' "G|fam|$fam"
printf '%s\n' "G|uid|$uid"
[ -e /proc/net/if_inet6 ] && echo "G|ipv6|1"
[ -d /etc/nginx/sites-available ] && echo "G|sa|nginx"
[ -d /etc/apache2/sites-available ] && echo "G|sa|apache"
for qn_u in www-data nginx apache http; do if id "$qn_u" >/dev/null 2>&1; then printf '%s\n' "G|webuser|$qn_u"; break; fi; done
qn_nl=$(printf '\n.'); qn_nl=${qn_nl%.}
for qn_s in /run/php/*.sock /run/php-fpm/*.sock /run/php-fpm*/*.sock /run/php*-fpm.sock /var/run/php*-fpm.sock; do
  case "$qn_s" in *"$qn_nl"*|*"|"*) continue ;; esac
  [ -S "$qn_s" ] && printf 'G|php|%s\n' "$qn_s"
done
if [ "$DEEP" = 1 ] && [ "$uid" = 0 ] && [ "$fam" = apt-get ]; then
  if [ -z "$(find /var/cache/quarn-apt-update.stamp -mmin -10 2>/dev/null)" ]; then
    timeout 90 apt-get update -qq >/dev/null 2>&1 && touch /var/cache/quarn-apt-update.stamp
  fi
fi
unit() {
  for qn_c in "$@"; do
    if [ -d /run/systemd/system ]; then
      if [ -n "$(systemctl list-unit-files "$qn_c.service" --no-legend 2>/dev/null)" ]; then printf '%s\n' "$qn_c"; return; fi
    elif [ -e "/etc/init.d/$qn_c" ]; then printf '%s\n' "$qn_c"; return
    fi
  done
  printf '%s\n' "$1"
}
base() {
  qn_e=$1; qn_x=$2; qn_pref=$3; shift 3
  printf '%s\n' "E|$qn_e|installed|1"
  qn_unit=$(unit "$@")
  printf '%s\n' "E|$qn_e|svc|$qn_unit"
  printf '%s\n' "E|$qn_e|active|$(qn_svc is-active "$qn_unit" 2>/dev/null | head -n 1)"
  printf '%s\n' "E|$qn_e|enabled|$(qn_svc is-enabled "$qn_unit" 2>/dev/null | head -n 1)"
  qn_real=$(readlink -f -- "$qn_x" 2>/dev/null); [ -n "$qn_real" ] || qn_real=$qn_x
  P=; I=; C=; N=0
  case $fam in
    apt-get)
      P=$(dpkg -S "$qn_real" 2>/dev/null | head -n 1 | cut -d: -f1)
      if [ -n "$P" ] && [ -n "$qn_pref" ]; then
        case $(dpkg-query -W -f='${db:Status-Abbrev}' "$qn_pref" 2>/dev/null) in i*) P=$qn_pref ;; esac
      fi
      if [ -n "$P" ] && [ "$DEEP" = 1 ]; then
        qn_pol=$(apt-cache policy "$P" 2>/dev/null)
        I=$(printf '%s\n' "$qn_pol" | sed -n 's/^ *Installed: *//p' | head -n 1)
        C=$(printf '%s\n' "$qn_pol" | sed -n 's/^ *Candidate: *//p' | head -n 1)
        if [ -n "$I" ] && [ -n "$C" ] && [ "$C" != "(none)" ] && dpkg --compare-versions "$C" gt "$I" 2>/dev/null; then N=1; fi
      elif [ -n "$P" ]; then
        I=$(dpkg-query -W -f='${Version}' "$P" 2>/dev/null)
      fi ;;
    dnf|yum)
      P=$(rpm -qf --qf '%{NAME}' "$qn_real" 2>/dev/null | head -n 1)
      if [ -n "$P" ]; then
        I=$(rpm -q --qf '%{VERSION}-%{RELEASE}' "$P" 2>/dev/null | head -n 1)
        if [ "$DEEP" = 1 ]; then
          C=$($fam -q check-update "$P" 2>/dev/null | awk -v p="$P." 'index($1, p) == 1 { print $2; exit }')
          [ -n "$C" ] && N=1
        fi
      fi ;;
    apk)
      P=$(apk info -W "$qn_real" 2>/dev/null | sed -n 's/.* is owned by //p' | head -n 1 | sed 's/-[^-]*-r[0-9]*$//')
      if [ -n "$P" ]; then
        I=$(apk info -e -v "$P" 2>/dev/null | head -n 1); I=${I#"$P"-}
        if [ "$DEEP" = 1 ]; then
          C=$(apk version -l '<' "$P" 2>/dev/null | awk 'NR > 1 && $2 == "<" { print $3; exit }')
          [ -n "$C" ] && N=1
        fi
      fi ;;
  esac
  printf '%s\n' "E|$qn_e|pkg|$P"
  printf '%s\n' "E|$qn_e|inst|$I"
  printf '%s\n' "E|$qn_e|cand|$C"
  printf '%s\n' "E|$qn_e|newer|$N"
}
ctest() {
  [ "$DEEP" = 1 ] && [ "$uid" = 0 ] || return 0
  qn_e=$1; shift
  qn_out=$("$@" 2>&1); qn_st=$?
  printf '%s\n' "E|$qn_e|test|$qn_st"
  printf '%s\n' "E|$qn_e|testout|$(printf '%s\n' "$qn_out" | tail -n 60 | base64 | tr -d '\n')"
}
if command -v nginx >/dev/null 2>&1; then
  base nginx "$(command -v nginx)" nginx nginx
  printf '%s\n' "E|nginx|ver|$(nginx -v 2>&1 | sed -n 's|.*nginx/\([^ ]*\).*|\1|p' | head -n 1)"
  ctest nginx nginx -t
fi
qn_x=$(command -v apache2 2>/dev/null || command -v httpd 2>/dev/null)
if [ -n "$qn_x" ]; then
  qn_apache=$qn_x
  base apache "$qn_apache" apache2 apache2 httpd
  printf '%s\n' "E|apache|ver|$("$qn_apache" -v 2>&1 | sed -n 's|.*Apache/\([^ ]*\).*|\1|p' | head -n 1)"
  if command -v apache2ctl >/dev/null 2>&1; then ctest apache apache2ctl configtest
  elif command -v apachectl >/dev/null 2>&1; then ctest apache apachectl configtest
  else ctest apache "$qn_apache" -t
  fi
fi
if command -v caddy >/dev/null 2>&1; then
  base caddy "$(command -v caddy)" "" caddy
  qn_v=$(caddy version 2>/dev/null | head -n 1); qn_v=${qn_v%% *}
  printf '%s\n' "E|caddy|ver|${qn_v#v}"
  if [ -f /etc/caddy/Caddyfile ]; then ctest caddy caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile; fi
fi
if [ -x /usr/local/lsws/bin/openlitespeed ]; then
  base ols /usr/local/lsws/bin/openlitespeed "" lshttpd lsws openlitespeed
  printf '%s\n' "E|ols|ver|$(/usr/local/lsws/bin/openlitespeed -v 2>&1 | sed -n 's|.*LiteSpeed/\([^ ]*\).*|\1|p' | head -n 1)"
  ctest ols qn_ols_test
fi
if command -v ss >/dev/null 2>&1; then qn_ss=$(ss -ltnpH 2>/dev/null); qr_rec P "$(qr_b64 "$qn_ss")"; else echo "G|noss|1"; fi
echo "G|done|1"
)sh";
}

// The result is a complete script; the quick form skips the index refresh, the search for newer
// versions and the configuration tests.
std::string detection_script(bool deep) {
  std::string script(web_script_prelude());
  // DEEP is written in both cases, so a variable of that name in the login's environment cannot
  // change the mode.
  script += deep ? "DEEP=1\n" : "DEEP=0\n";
  // Has to precede the detection body, which calls qr_rec and qr_b64 for the socket list.
  script += text::kRecordShell;
  script += web_detection_script();
  return script;
}

}  // namespace quarn::webservers
