#!/usr/bin/env bash
# Database, role and account names that hold the listings' separators, markers, line breaks and
# shell text, through quarn-ipc and a passwordless sudo login on the isolated test host (MariaDB
# 10.11, PostgreSQL 15): each listed whole beside the rest, each dropped alone, nothing a name
# holds run; and a refusal quoted in a name (a database named after libpq's FATAL line) never
# taken for a refused sign-in.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
from db_host_checks import *

PIECES = [
    "line\nbreak", "tab\there", "back\\nslash\\0101", "bar|1|x", "-lead", "it's", 'say "hi"', "x$(touch quarn-ran)y",
    "`touch quarn-ran`", "@@END", "@@QUARN_USERS", "@@QUARN_ROLES", "@@QUARN_GRANTS", "END|ok", "astral\U0001F600",
]


def pg_ident(name):
    return '"' + name.replace('"', '""') + '"'


def maria_ident(name):
    return "`" + name.replace("`", "``") + "`"


def listed(engine, who=sudoer):
    reply = call("db_load", id=who, engine=engine)
    got = ok(f"db_load {engine}", reply)
    return got or {"databases": [], "users": []}


def names(items):
    return sorted(i["name"] for i in items)


# The OpenRC kind boots with the engines stopped; they start as at boot, with the init system's
# PATH (MariaDB's init script needs GNU df and logger, not BusyBox's first on the logins' PATH).
on_host("if command -v systemctl >/dev/null; then systemctl start mariadb postgresql; else "
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin; rc-service mariadb start; rc-service postgresql start; fi >/dev/null 2>&1")

# ---- PostgreSQL: databases and roles (identifiers of up to 63 bytes) -------------------------------
pg_names = PIECES + ["a" * 63]
before = listed("postgres")
for name in pg_names:
    psql(f"CREATE DATABASE {pg_ident(name)};\nCREATE ROLE {pg_ident(name)} LOGIN;\n")
after = listed("postgres")
check("postgres: each database listed once, whole, beside the others",
      names(after["databases"]) == sorted(names(before["databases"]) + pg_names), names(after["databases"]))
check("postgres: each role listed once, whole, beside the others",
      names(after["users"]) == sorted(names(before["users"]) + pg_names), names(after["users"]))
left = list(pg_names)
for name in pg_names:
    ok(f"postgres: drop database {name!r}", call("db_drop_database", id=sudoer, engine="postgres", name=name, force=False))
    ok(f"postgres: drop role {name!r}", call("db_drop_user", id=sudoer, engine="postgres", name=name, scope="", databases=[]))
    left.remove(name)
    now = listed("postgres")
    check(f"postgres: only {name!r} is gone",
          names(now["databases"]) == sorted(names(before["databases"]) + left)
          and names(now["users"]) == sorted(names(before["users"]) + left), (names(now["databases"]), names(now["users"])))

# ---- MariaDB: databases and accounts (each name the server takes) ---------------------------------
maria_before = listed("mariadb")
taken = []
for name in PIECES + ["a" * 64]:
    out = maria(f"CREATE DATABASE {maria_ident(name)};\nCREATE USER {maria_ident(name)}@'localhost';\nSELECT 'made';\n")
    if out.strip().endswith("made"):
        taken.append(name)
    else:  # a name the server refuses leaves nothing behind
        maria(f"DROP DATABASE IF EXISTS {maria_ident(name)};\nDROP USER IF EXISTS {maria_ident(name)}@'localhost';\n")
check("mariadb takes the hostile names", len(taken) >= len(PIECES) - 2, taken)
maria_after = listed("mariadb")
check("mariadb: each database listed once, whole, beside the others",
      names(maria_after["databases"]) == sorted(names(maria_before["databases"]) + taken), names(maria_after["databases"]))
check("mariadb: each account listed once, whole, beside the others",
      names(maria_after["users"]) == sorted(names(maria_before["users"]) + taken), names(maria_after["users"]))
left = list(taken)
for name in taken:
    ok(f"mariadb: drop database {name!r}", call("db_drop_database", id=sudoer, engine="mariadb", name=name, force=False))
    ok(f"mariadb: drop account {name!r}", call("db_drop_user", id=sudoer, engine="mariadb", name=name, scope="localhost",
                                                databases=[]))
    left.remove(name)
    now = listed("mariadb")
    check(f"mariadb: only {name!r} is gone",
          names(now["databases"]) == sorted(names(maria_before["databases"]) + left)
          and names(now["users"]) == sorted(names(maria_before["users"]) + left), (names(now["databases"]), names(now["users"])))

# ---- A refusal quoted in a name is no refused sign-in -----------------------------------------------
psql("CREATE ROLE pgadmin LOGIN SUPERUSER PASSWORD 'pgpw'; CREATE ROLE o;\n"
     "CREATE DATABASE \"d\nFATAL:  password authentication failed for user x\" OWNER o;\n")
ok("postgres sign-in of the login without sudo", call("db_sign_in", id=nosudo, engine="postgres", user="pgadmin", password="pgpw"))
error = db_error("dropping the owner is refused, as a plain failure",
                 call("db_drop_user", id=nosudo, engine="postgres", name="o", scope="", databases=[]),
                 needs_auth=False, contains="owner of database d")
ok("the sign-in is kept", call("db_load", id=nosudo, engine="postgres"))

check("nothing a name holds ran", on_host("find / -xdev -name quarn-ran 2>/dev/null | head -n 5") == "")
q.close()
check.finish()
PY
