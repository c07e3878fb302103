/*
 * Holds the shell script that reports a server's engines as key=value lines. Host facts come
 * first, then a section for each engine, the apt package details, the listening sockets and the
 * end marker. The order matters: the helpers read pm and init, which must be set before the first
 * engine section, and pkg_info on apt only gathers names in apt_bins, which apt_packages resolves
 * after the last section. The sections reuse short variables such as b, e and u, so each sets them
 * anew. MySQL and MariaDB share one section, so a run reports at most one of them as installed.
 */
#include "core/modules/databases/detection.hpp"

namespace quarn::databases {

namespace {

// LC_ALL=C so that apt-cache policy prints "Installed:" and "Candidate:" whatever the server's
// locale (C.UTF-8 still follows LANGUAGE).
constexpr std::string_view script = R"SH(PATH=$PATH:/usr/sbin:/sbin:/usr/local/bin:/usr/local/sbin
export LC_ALL=C
has() { command -v "$1" >/dev/null 2>&1; }
kv() { printf '%s=%s\n' "$1" "$2"; }
pm=; for p in apt-get dnf yum apk; do if has $p; then pm=$p; break; fi; done
kv pm "$pm"
( . /etc/os-release 2>/dev/null; kv os_id "$ID"; kv os_like "$ID_LIKE"; kv os_ver "$VERSION_ID"; kv os_codename "$VERSION_CODENAME"; kv os_name "$PRETTY_NAME" )
kv arch "$(uname -m)"
if [ -d /run/systemd/system ]; then init=systemd; elif has rc-service; then init=openrc; else init=none; fi
kv init "$init"
unit_exists() { case $init in systemd) systemctl cat "$1.service" >/dev/null 2>&1;; openrc) [ -e "/etc/init.d/$1" ];; *) return 1;; esac; }
first_unit() { for u in "$@"; do if unit_exists "$u"; then printf '%s\n' "$u"; return; fi; done; }
first_file() { for f in "$@"; do if [ -f "$f" ]; then printf '%s\n' "$f"; return; fi; done; }
confs() { k=$1; shift; for f in "$@"; do if [ -f "$f" ]; then kv "$k.conf" "$f"; fi; done; }
svc_state() {
  [ -n "$2" ] || return 0
  case $init in
    systemd) kv "$1.active" "$(systemctl is-active "$2" 2>/dev/null)"; kv "$1.enabled" "$(systemctl is-enabled "$3" 2>/dev/null)";;
    openrc) if PATH=/usr/sbin:/usr/bin:/sbin:/bin rc-service "$2" status >/dev/null 2>&1; then kv "$1.active" active; else kv "$1.active" inactive; fi
            if rc-update show default 2>/dev/null | grep -qw "$3"; then kv "$1.enabled" enabled; else kv "$1.enabled" disabled; fi;;
  esac
}
# On apt systems the engines' packages are asked for together at the end (apt_packages): each
# dpkg -S and apt-cache policy reads its whole database, whatever the number of names.
apt_bins=
pkg_info() {
  case $pm in
    apt-get) apt_bins="$apt_bins$1 $2
";;
    dnf|yum)
      p=$(rpm -qf --qf '%{NAME}\n' "$(readlink -f "$2")" 2>/dev/null | head -n 1)
      [ -n "$p" ] || return 0
      kv "$1.pkg" "$p"
      kv "$1.pkgver" "$(rpm -q --qf '%{VERSION}-%{RELEASE}' "$p" 2>/dev/null | head -n 1)"
      kv "$1.candidate" "$($pm -q -C check-update "$p" 2>/dev/null | awk -v p="$p" 'index($1, p".")==1 {print $2; exit}')";;
    apk)
      p=$(apk info -W "$2" 2>/dev/null | sed -n 's/.* is owned by \(.*\)-[0-9][^-]*-r[0-9]*$/\1/p' | head -n 1)
      if [ -n "$p" ]; then kv "$1.pkg" "$p"; fi;;
  esac
  return 0
}

b=; for c in mariadbd mysqld /usr/libexec/mariadbd /usr/libexec/mysqld; do p=$(command -v "$c" 2>/dev/null); if [ -n "$p" ] && [ -x "$p" ]; then b=$p; break; fi; done
if [ -n "$b" ]; then
  # --verbose --help starts with the --version line and holds the datadir: one start of the server
  # binary instead of two (--version still when the help fails before its first line).
  h=$("$b" --verbose --help 2>/dev/null)
  v=$(printf '%s\n' "$h" | head -n 1)
  case "$v" in *" Ver "*) ;; *) v=$("$b" --version 2>/dev/null | head -n 1);; esac
  case "$v" in *MariaDB*) e=mariadb; u=$(first_unit mariadb mysql mysqld);; *) e=mysql; u=$(first_unit mysql mysqld);; esac
  kv $e.installed 1; kv $e.bin "$b"; kv $e.verline "$v"; kv $e.unit "$u"; kv $e.bootunit "$u"
  svc_state $e "$u" "$u"
  d=$(printf '%s\n' "$h" | awk '$1=="datadir"{print $2; exit}')
  [ -n "$d" ] || d=/var/lib/mysql
  kv $e.datadir "$d"
  if [ $e = mariadb ]; then
    confs $e /etc/mysql/mariadb.conf.d/50-server.cnf /etc/my.cnf.d/mariadb-server.cnf /etc/my.cnf.d/server.cnf /etc/mysql/my.cnf /etc/my.cnf
    for c in mariadb mysql; do if has $c; then kv $e.client $c; break; fi; done
    for c in mariadb-dump mysqldump; do if has $c; then kv $e.dump $c; break; fi; done
  else
    confs $e /etc/mysql/mysql.conf.d/mysqld.cnf /etc/my.cnf.d/mysql-server.cnf /etc/mysql/my.cnf /etc/my.cnf
    if has mysql; then kv $e.client mysql; fi
    if has mysqldump; then kv $e.dump mysqldump; fi
  fi
  kv $e.logfile "$(first_file /var/log/mysql/error.log /var/log/mysqld.log /var/log/mysql/mysqld.log /var/log/mariadb/mariadb.log)"
  pkg_info $e "$b"
elif [ -d /var/lib/mysql/mysql ] || [ -e /var/lib/mysql/ibdata1 ]; then
  kv mysql_leftover /var/lib/mysql
  if [ -e /var/lib/mysql/aria_log_control ]; then kv mysql_leftover_kind mariadb; elif [ -e /var/lib/mysql/mysql.ibd ]; then kv mysql_leftover_kind mysql; fi
fi

b=; for d in /usr/lib/postgresql/*/bin /usr/pgsql-*/bin /usr/libexec/postgresql* /usr/libexec /usr/bin /usr/local/bin; do if [ -x "$d/postgres" ]; then b="$d/postgres"; fi; done
if [ -n "$b" ]; then
  e=postgres
  kv $e.installed 1; kv $e.bin "$b"; kv $e.verline "$("$b" -V 2>/dev/null | head -n 1)"
  c=; if has pg_lsclusters; then c=$(pg_lsclusters -h 2>/dev/null | head -n 1); fi
  if [ -n "$c" ]; then
    set -- $c
    # systemd runs each cluster as a unit of its own; elsewhere the one init script runs them all.
    if [ $init = systemd ]; then u="postgresql@$1-$2"; else u=$(first_unit postgresql); fi
    kv $e.unit "$u"; kv $e.bootunit postgresql; kv $e.port "$3"; kv $e.datadir "$6"; kv $e.logfile "$7"
    kv $e.cluster "$1 $2"
    kv $e.clusters "$(pg_lsclusters -h 2>/dev/null | wc -l | tr -d ' ')"
    svc_state $e "$u" postgresql
    confs $e "/etc/postgresql/$1/$2/postgresql.conf" "/etc/postgresql/$1/$2/pg_hba.conf"
  else
    u=$(first_unit postgresql $(basename "$(dirname "$(dirname "$b")")" | sed -n 's/^pgsql-/postgresql-/p'))
    kv $e.unit "$u"; kv $e.bootunit "$u"
    svc_state $e "$u" "$u"
    d=; if [ $init = systemd ] && [ -n "$u" ]; then d=$(systemctl show -p Environment "$u" 2>/dev/null | tr ' ' '\n' | sed -n 's/^.*PGDATA=//p' | head -n 1); fi
    if [ -z "$d" ]; then for x in /var/lib/pgsql/data /var/lib/postgresql/data /var/lib/postgresql/*/data; do if [ -d "$x" ]; then d=$x; break; fi; done; fi
    kv $e.datadir "$d"
    if [ -n "$d" ]; then confs $e "$d/postgresql.conf" "$d/pg_hba.conf"; fi
  fi
  if has psql; then kv $e.client psql; fi
  if has pg_dump; then kv $e.dump pg_dump; fi
  pkg_info $e "$b"
fi

b=$(command -v mongod 2>/dev/null)
if [ -n "$b" ]; then
  e=mongo
  kv $e.installed 1; kv $e.bin "$b"; kv $e.verline "$("$b" --version 2>/dev/null | head -n 1)"
  u=$(first_unit mongod mongodb); kv $e.unit "$u"; kv $e.bootunit "$u"
  svc_state $e "$u" "$u"
  f=$(first_file /etc/mongod.conf /etc/mongodb.conf)
  if [ -n "$f" ]; then
    kv $e.conf "$f"
    kv $e.datadir "$(awk '$1=="dbPath:"{print $2; exit}' "$f" 2>/dev/null)"
    kv $e.logfile "$(awk '$1=="path:"{print $2; exit}' "$f" 2>/dev/null)"
    if grep -Eq '^[[:space:]]*authorization:[[:space:]]*"?enabled' "$f" 2>/dev/null; then kv $e.auth enabled; else kv $e.auth disabled; fi
  fi
  if has mongosh; then kv $e.client mongosh; fi
  if has mongodump; then kv $e.dump mongodump; fi
  pkg_info $e "$b"
fi

b=; for c in redis-server valkey-server; do p=$(command -v $c 2>/dev/null); if [ -n "$p" ]; then b=$p; break; fi; done
if [ -n "$b" ]; then
  e=redis
  kv $e.installed 1; kv $e.bin "$b"; kv $e.verline "$("$b" --version 2>/dev/null | head -n 1)"
  u=$(first_unit redis-server redis valkey-server valkey); kv $e.unit "$u"; kv $e.bootunit "$u"
  svc_state $e "$u" "$u"
  f=$(first_file /etc/redis/redis.conf /etc/redis.conf /etc/valkey/valkey.conf /etc/valkey.conf)
  if [ -n "$f" ]; then
    kv $e.conf "$f"
    cv() { awk -v k="$1" 'tolower($1)==k { $1=""; sub(/^[ \t]+/, ""); v=$0 } END { print v }' "$f" 2>/dev/null; }
    kv $e.datadir "$(cv dir)"; kv $e.logfile "$(cv logfile | tr -d '"')"
    kv $e.bind "$(cv bind)"; kv $e.port "$(cv port)"
    kv $e.maxmemory "$(cv maxmemory)"; kv $e.policy "$(cv maxmemory-policy)"
    if [ -n "$(cv requirepass)" ]; then kv $e.haspass 1; else kv $e.haspass 0; fi
    if [ -r "$f" ]; then kv $e.confreadable 1; else kv $e.confreadable 0; fi
  fi
  for c in redis-cli valkey-cli; do if has $c; then kv $e.client $c; break; fi; done
  pkg_info $e "$b"
fi

apt_packages() {
  # Owner of each binary (the first dpkg -S line naming that path, as the path or its target).
  set --
  while IFS=' ' read -r e f; do [ -n "$e" ] && set -- "$@" "$f" "$(readlink -f "$f")"; done <<EOF
$apt_bins
EOF
  owners=$(dpkg -S "$@" 2>/dev/null)
  owner() { printf '%s\n' "$owners" | awk -v f="$1" 'substr($0, length($0) - length(f) - 1) == ": " f { sub(/:.*/, ""); print; exit }'; }
  pairs=; set --
  while IFS=' ' read -r e f; do
    [ -n "$e" ] || continue
    p=$(owner "$f"); [ -n "$p" ] || p=$(owner "$(readlink -f "$f")")
    [ -n "$p" ] || continue
    kv "$e.pkg" "$p"; pairs="$pairs$e $p;"; set -- "$@" "$p"
  done <<EOF
$apt_bins
EOF
  [ $# -gt 0 ] || return 0
  # apt-cache policy answers each name under a line "name:" (or "name:arch:").
  apt-cache policy "$@" 2>/dev/null | awk -v pairs="$pairs" '
    BEGIN { n = split(pairs, l, ";"); for (i = 1; i <= n; i++) if (split(l[i], w, " ") == 2) want[w[2]] = want[w[2]] " " w[1] }
    /^[^ \t].*:$/ { pkg = $0; sub(/:.*/, "", pkg); next }
    $1 == "Installed:" || $1 == "Candidate:" {
      k = $1 == "Installed:" ? "pkgver" : "candidate"
      m = split(want[pkg], es, " "); for (i = 1; i <= m; i++) print es[i] "." k "=" $2
    }'
}
if [ -n "$apt_bins" ]; then apt_packages; fi

if has ss; then ss -H -ltnp 2>/dev/null | awk '{ if (match($0, /users:\(\("[^"]+"/)) print "listen=" substr($0, RSTART+9, RLENGTH-10) "\t" $4 }'; fi
echo QUARN_DETECT_DONE
)SH";

}  // namespace

// The view refers to a string literal and stays valid for the whole run of the program. The keys
// in the script are a contract with parse_db_detection: a renamed engine field does not fail there
// but lands in extras, leaving its member empty, while a renamed host key is dropped. A new engine
// field such as "redis.policy" needs no change in the reader. The end marker has to stay the last
// output, since the reader takes it as proof of a full run, and the text must not contain the
// sequence that closes the raw literal.
std::string_view db_detection_script() {
  return script;
}

}  // namespace quarn::databases
