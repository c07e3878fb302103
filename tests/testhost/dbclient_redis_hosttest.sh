#!/usr/bin/env bash
# The database client's Redis commands through quarn-ipc on the isolated test host's Redis 7: the
# console's checks and runs with their history, batches of commands as parsed replies, INFO
# sections, key pages by pattern with a binary name and an account refused MEMORY, every type's
# content with its caps, string saves that keep the expiry, writes and their first error; a
# second server with requirepass (no password, the right one, a wrong one), a password with a
# line feed refused, a database the server does not have, a saved password on the server without
# one reaching databases other than 0, the missing client, and the password kept off command
# lines.
set -euo pipefail
bash "${QUARN_SOURCE_DIR:?}/tests/support/testhost_reset.sh"

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import json, os, shlex, subprocess, threading, time
from ipc_driver import Checks, QuarnIpc, testhost_root, save_testhost_server

check = Checks()
auth_pw = " p'w\"$HOME #x\\y "

testhost_root(r"""
systemctl is-active redis-server
redis-cli FLUSHALL >/dev/null
redis-cli SET greeting "hello world" >/dev/null
redis-cli SET session:1 token EX 1000 >/dev/null
printf '\377\376raw' | redis-cli -x SET blob >/dev/null
printf 'v' | redis-cli -x SET "$(printf 'bin\376name')" >/dev/null
redis-cli HSET user:1 name Ada mail ada@example.org >/dev/null
redis-cli HSET user:2 name Bob >/dev/null
redis-cli SADD tags b ab a >/dev/null
redis-cli ZADD board 3 carol 1 alice 2 bob >/dev/null
redis-cli XADD events 1-1 kind login >/dev/null
redis-cli RPUSH five a b c d e >/dev/null
seq 1 1200 | sed 's/^/RPUSH long item/' | redis-cli >/dev/null
redis-cli ACL SETUSER nomem on '>nomem pw' '~*' '&*' +@all -memory >/dev/null
printf 'port 6380\nbind 127.0.0.1\ndaemonize yes\nsave ""\ndir /tmp\npidfile /tmp/auth6380.pid\n' > /tmp/auth6380.conf
redis-server /tmp/auth6380.conf
for i in $(seq 1 50); do redis-cli -p 6380 PING 2>/dev/null | grep -q PONG && break; sleep 0.1; done
printf '%s' ' p'"'"'w"$HOME #x\y ' | redis-cli -p 6380 -x CONFIG SET requirepass
""")

work = os.environ["WORK"]
data = os.path.join(work, "data")
q = QuarnIpc(data)
server = save_testhost_server(q)


def connection(cid, port=6379, user=""):
    return {"id": cid, "serverId": server, "engine": "redis", "name": cid, "host": "127.0.0.1", "port": port,
            "user": user, "database": "", "filePath": "", "localAdmin": False}


passwords = {"nomem": "nomem pw", "auth": auth_pw, "wrong": "wrong", "spare": "not needed"}
for record in (connection("plain"), connection("nomem", user="nomem"), connection("none", 6380),
               connection("auth", 6380), connection("wrong", 6380), connection("lf", 6380), connection("spare")):
    saved = q.call("dbc_save", timeout=90, connection=record, password=passwords.get(record["id"]))
    check("dbc_save " + record["id"], "ok" in saved, saved)
# A password with a line feed, which the save refuses, as a keyring from elsewhere may hold it.
subprocess.run(["secret-tool", "store", "--label=x", "xdg:schema", "com.quarn.app", "account", "lf:database"],
               input="a\nb", text=True, check=True)


def call(cmd, **args):
    return q.call(cmd, timeout=90, **args)


def ok(what, reply, want=None):
    good = "ok" in reply and (want is None or reply["ok"] == want)
    check(what, good, reply)
    return reply.get("ok")


def error(what, reply, text):
    check(what, reply.get("error") == text, reply)


def host(script):
    return testhost_root(script).strip()


def scan_all(cid, pattern, dbn=0):
    cursor, keys, calls = "0", [], 0
    while True:
        page = ok(f"scan {pattern!r} from {cursor}", call("dbc_redis_scan", id=cid, cursor=cursor, pattern=pattern, dbn=dbn))
        calls += 1
        if not page:
            return keys, calls
        keys += page["keys"]
        cursor = page["next"]
        if cursor == "0" or calls > 50:
            return keys, calls


# ---- Console line checks -----------------------------------------------------------------------
ok("check flushall", call("dbc_redis_check", line=" flushall "),
   {"blocked": None, "confirm": "FLUSHALL deletes every key in every database on this Redis server."})
ok("check monitor", call("dbc_redis_check", line="  monitor"),
   {"blocked": "MONITOR keeps the connection open and cannot be used in this console.", "confirm": None})
ok("check empty", call("dbc_redis_check", line=""), {"blocked": None, "confirm": None})

# ---- INFO --------------------------------------------------------------------------------------
sections = ok("info", call("dbc_redis_info", id="plain", dbn=0)) or []
names = [s["name"] for s in sections]
check("info sections", all(n in names for n in ("Server", "Clients", "Memory", "Persistence", "Stats",
                                                 "Replication", "Keyspace")), names)
check("info section keys in order", sections and list(sections[0]) == ["name", "items"], sections[:1])
keyspace = dict(next((s["items"] for s in sections if s["name"] == "Keyspace"), []))
check("keyspace counts db0", keyspace.get("db0", "").startswith("keys=11,"), keyspace)

# ---- Key pages ---------------------------------------------------------------------------------
keys, calls = scan_all("plain", "")
by_name = {k["name"]: k for k in keys}
check("scan lists every key", len(keys) == 11 and len(by_name) == 11, sorted(by_name))
check("entry keys in order", keys and list(keys[0]) == ["name", "type", "ttl", "bytes", "binaryName"], keys[:1])
binary = [k for k in keys if k["binaryName"]]
check("a binary name is flagged", len(binary) == 1 and binary[0] == {
    "name": "bin\ufffdname", "type": "?", "ttl": -1, "bytes": None, "binaryName": True}, binary)
check("details of a hash", by_name.get("user:1", {}).get("type") == "hash" and by_name["user:1"]["ttl"] == -1
      and isinstance(by_name["user:1"]["bytes"], int), by_name.get("user:1"))
check("expiry shows", 0 < by_name.get("session:1", {}).get("ttl", -1) <= 1000, by_name.get("session:1"))
users, _ = scan_all("plain", " user:* ")
check("scan with a pattern", sorted(k["name"] for k in users) == ["user:1", "user:2"], users)
none, _ = scan_all("plain", "nothing:*")
check("a pattern that matches nothing", none == [], none)
refused, _ = scan_all("nomem", "*")
check("MEMORY refused: bytes null, page kept", len(refused) == 11 and all(k["bytes"] is None for k in refused)
      and {k["name"]: k["type"] for k in refused}.get("tags") == "set", refused[:3])
error("bad cursor", call("dbc_redis_scan", id="plain", cursor="x", pattern="", dbn=0), "ERR invalid cursor")

# ---- Values ------------------------------------------------------------------------------------
def value(key, cid="plain", dbn=0):
    return ok(f"value {key!r}", call("dbc_redis_value", id=cid, key=key, dbn=dbn)) or {}


long = value("long")
check("a 1,200-item list reads 500 items", long.get("length") == 1200 and len(long.get("items", [])) == 500
      and long["items"][0] == "item1" and long["items"][-1] == "item500", {k: long.get(k) for k in ("type", "length")})
check("value keys in order", list(long) == ["type", "ttl", "length", "string", "binary", "pairs", "items"], list(long))
check("a binary string", value("blob") == {"type": "string", "ttl": -1, "length": 5, "string": "\ufffd\ufffdraw",
                                           "binary": True, "pairs": [], "items": []}, value("blob"))
check("a set sorted by bytes", value("tags")["items"] == ["a", "ab", "b"], value("tags"))
check("a sorted set by score", value("board")["pairs"] == [["alice", "1"], ["bob", "2"], ["carol", "3"]], value("board"))
check("a hash", sorted(value("user:1")["pairs"]) == [["mail", "ada@example.org"], ["name", "Ada"]], value("user:1"))
check("a stream", value("events") == {"type": "stream", "ttl": -1, "length": 0, "string": None, "binary": False,
                                      "pairs": [], "items": []}, value("events"))
check("a missing key", value("gone") == {"type": "none", "ttl": -2, "length": 0, "string": None, "binary": False,
                                         "pairs": [], "items": []}, value("gone"))

# ---- String saves and writes -------------------------------------------------------------------
text = "caf\u00e9 \"q\" \\ line\nnext\ttab \U0001F600"
ok("set string keeps the expiry", call("dbc_redis_set_string", id="plain", key="session:1", value=text, ttl=1000, dbn=0), None)
saved = value("session:1")
check("the value reads back byte for byte", saved.get("string") == text and not saved.get("binary"), saved)
check("the TTL is kept", 0 < saved.get("ttl", -1) <= 1000, saved)
check("the bytes on the server", host("redis-cli --raw GET session:1 | od -An -c | tr -s ' ' | head -1").startswith("c a f"),
      host("redis-cli GET session:1"))
ok("set string on a new key", call("dbc_redis_set_string", id="plain", key="fresh key", value="v", ttl=-1, dbn=0), None)
check("a new key has no expiry", host("redis-cli TTL 'fresh key'") == "-1", host("redis-cli TTL 'fresh key'"))

ok("mutate", call("dbc_redis_mutate", id="plain", commands=[["HSET", "user:2", "age", "41"], ["EXPIRE", "user:2", "500"]],
                  dbn=0), None)
check("mutate applied", host("redis-cli HGET user:2 age; redis-cli TTL user:2").split() in (["41", "500"], ["41", "499"]),
      host("redis-cli HGET user:2 age"))
marker = "__quarn_removed_0e1c"
ok("remove a list item", call("dbc_redis_mutate", id="plain", commands=[["LSET", "five", "1", marker],
                                                                          ["LREM", "five", "1", marker]], dbn=0), None)
check("the item is gone", value("five")["items"] == ["a", "c", "d", "e"], value("five"))
error("remove past the end", call("dbc_redis_mutate", id="plain", commands=[["LSET", "five", "7", marker],
                                                                             ["LREM", "five", "1", marker]], dbn=0),
      "ERR index out of range")
error("the first error of a batch", call("dbc_redis_mutate", id="plain",
                                         commands=[["SET", "a", "1"], ["HSET", "a", "f", "v"], ["SET", "b", "2"]], dbn=0),
      "WRONGTYPE Operation against a key holding the wrong kind of value")
check("commands before and after the failing one ran", host("redis-cli GET a; redis-cli GET b") == "1\n2",
      host("redis-cli GET a; redis-cli GET b"))

# ---- Batches -----------------------------------------------------------------------------------
ok("an empty batch", call("dbc_redis_exec", id="plain", commands=[], dbn=0), [])
replies = ok("a batch with a failing command", call("dbc_redis_exec", id="plain", commands=[
    ["EXISTS", "greeting"], ["INCR", "greeting"], ["GET", "blob"], ["SET", "n", "x", "NX"], ["SCAN", "0", "COUNT", "1"],
    ["GET", "gone"]], dbn=0)) or []
check("replies in place", replies[:4] == [
    {"kind": "integer", "value": 1},
    {"kind": "error", "value": "ERR value is not an integer or out of range"},
    {"kind": "string", "value": {"text": "\ufffd\ufffdraw", "valid": False}},
    {"kind": "status", "value": "OK"}] and replies[4]["kind"] == "array" and replies[5] == {"kind": "null"}, replies)
ok("another database", call("dbc_redis_exec", id="plain", commands=[["SET", "in3", "yes"]], dbn=3))
check("written to db3", host("redis-cli -n 3 GET in3; redis-cli -n 0 EXISTS in3") == "yes\n0", host("redis-cli -n 3 GET in3"))
# redis-cli carries on in db0 when -n cannot be selected; the run must stop instead.
error("a database the server does not have", call("dbc_redis_mutate", id="plain", commands=[["SET", "stray", "1"]], dbn=20),
      "SELECT 20 failed: ERR DB index is out of range")
check("nothing written to db0", host("redis-cli EXISTS stray") == "0", host("redis-cli EXISTS stray"))
error("an unknown connection", call("dbc_redis_exec", id="nope", commands=[["PING"]], dbn=0), "This connection no longer exists.")
check("a negative database is refused by decoding", "error" in call("dbc_redis_info", id="plain", dbn=-1))

# ---- Console -----------------------------------------------------------------------------------
entry = ok("console GET", call("dbc_redis_console", id="plain", line="  GET greeting  ", dbn=0)) or {}
check("console entry", list(entry) == ["command", "reply", "isError", "ms"] and entry["command"] == "GET greeting"
      and entry["reply"] == '"hello world"' and entry["isError"] is False and entry["ms"] > 0, entry)
entry = ok("console error", call("dbc_redis_console", id="plain", line="HSET greeting f v", dbn=0)) or {}
check("an error reply", entry.get("isError") is True and entry.get("reply", "").startswith("(error) WRONGTYPE"), entry)
entry = ok("console as typed", call("dbc_redis_console", id="plain", line='SET "two words" "a\\x41"', dbn=0)) or {}
check("redis-cli's own quoting", entry.get("reply") == "OK" and host("redis-cli GET 'two words'") == "aA", entry)
entry = ok("console array", call("dbc_redis_console", id="plain", line="HGETALL user:1", dbn=0)) or {}
check("an array reply", entry.get("reply") in ('1) "name"\n2) "Ada"\n3) "mail"\n4) "ada@example.org"',
                                               '1) "mail"\n2) "ada@example.org"\n3) "name"\n4) "Ada"'), entry)
error("two commands", call("dbc_redis_console", id="plain", line="GET a\nGET b", dbn=0), "Enter one command.")
error("subscribe refused", call("dbc_redis_console", id="plain", line="subscribe news", dbn=0),
      "SUBSCRIBE keeps the connection open and cannot be used in this console.")
entry = ok("flushdb runs without a back-end confirmation", call("dbc_redis_console", id="plain", line="FLUSHDB", dbn=3)) or {}
check("flushed db3", entry.get("reply") == "OK" and host("redis-cli -n 3 DBSIZE") == "0", entry)
secrets = ["ACL SETUSER window on >acl-secret ~* +@all", "MIGRATE 127.0.0.1 6390 k 0 100 AUTH2 u migrate-secret",
           "AUTH\tnomem auth-secret"]
for line in secrets:
    ok(f"console {line.split()[0]}", call("dbc_redis_console", id="plain", line=line, dbn=0))
history = ok("history", call("dbc_history", id="plain")) or []
check("console lines in the history, newest first", history[:5] == secrets[::-1] + ["FLUSHDB", "HGETALL user:1"],
      history[:6])
with open(os.path.join(data, "db-client-history.json")) as f:
    stored = f.read()
check("the history file keeps lines but not the credentials", "GET greeting" in stored and "secret" not in stored, stored)

# ---- requirepass -------------------------------------------------------------------------------
error("no password: exec fails with NOAUTH", call("dbc_redis_exec", id="none", commands=[["PING"]], dbn=0),
      "(error) NOAUTH Authentication required.")
error("no password: a batch of two", call("dbc_redis_exec", id="none", commands=[["PING"], ["PING"]], dbn=0),
      "(error) NOAUTH Authentication required.")
entry = ok("no password: the console", call("dbc_redis_console", id="none", line="PING", dbn=0)) or {}
check("an error entry", entry.get("isError") is True and entry.get("reply") == "(error) NOAUTH Authentication required.",
      entry)
ok("the right password", call("dbc_redis_exec", id="auth", commands=[["PING"]], dbn=0), [{"kind": "status", "value": "PONG"}])
ok("the right password, another database", call("dbc_redis_exec", id="auth", commands=[["PING"]], dbn=2),
   [{"kind": "status", "value": "PONG"}])
error("a wrong password", call("dbc_redis_exec", id="wrong", commands=[["PING"]], dbn=0),
      "AUTH failed: WRONGPASS invalid username-password pair or user is disabled.")
error("a password with a line feed", call("dbc_redis_exec", id="lf", commands=[["PING"]], dbn=0),
      "The password cannot hold a line break or a NUL character.")

# A saved password on a server without one: redis-cli warns that its AUTH was refused, goes on
# unauthenticated and skips the SELECT of -n, so every database is selected by the run itself.
host("redis-cli SET where db0 >/dev/null; redis-cli -n 1 SET where db1 >/dev/null")
check("the connection test passes", isinstance(call("dbc_test", connection=connection("spare"), password=None).get("ok"), float))
for dbn in (0, 1):
    ok(f"PING in db{dbn}", call("dbc_redis_exec", id="spare", commands=[["PING"]], dbn=dbn), [{"kind": "status", "value": "PONG"}])
ok("db1's own value", call("dbc_redis_exec", id="spare", commands=[["GET", "where"]], dbn=1),
   [{"kind": "string", "value": {"text": "db1", "valid": True}}])
entry = ok("the console in db1", call("dbc_redis_console", id="spare", line="GET where", dbn=1)) or {}
check("the console reads db1", entry.get("reply") == '"db1"', entry)
ok("a write to db1", call("dbc_redis_mutate", id="spare", commands=[["SET", "written", "here"]], dbn=1), None)
check("written to db1, not db0", host("redis-cli -n 1 GET written; redis-cli EXISTS written") == "here\n0",
      host("redis-cli -n 1 GET written; redis-cli EXISTS written"))
failed = call("dbc_redis_mutate", id="spare", commands=[["SET", "stray", "1"]], dbn=20).get("error") or ""
check("a database the server does not have still stops the run", "SELECT 20 failed: ERR DB index is out of range" in failed, failed)
check("nothing written to db0", host("redis-cli EXISTS stray") == "0", host("redis-cli EXISTS stray"))

# The password reaches redis-cli through its environment only: not on a command line, not in
# another process's environment, not in a file. The batch waits until the checks have looked (a
# push ends it; 25 s stays inside the runner's 30), as a busy machine can take longer over them
# than a short wait.
slow = q.send("dbc_redis_exec", id="auth", commands=[["BLPOP", "never", "25"]], dbn=0)
seen = ""
for _ in range(100):
    seen = host("ps -eo pid,args | grep '[r]edis-cli --no-raw' || true")
    if seen:
        break
    time.sleep(0.05)
pids = [line.split()[0] for line in seen.splitlines()]
check("the client ran", pids, seen)
check("no command line holds the password", "#x" not in host("ps -eo args"), seen)
holders = host("for p in /proc/[0-9]*; do grep -qF '#x\\y' $p/environ 2>/dev/null && basename $p; done; true").split()
check("only redis-cli has it in its environment", holders and set(holders) <= set(pids), (holders, pids))
host(f"REDISCLI_AUTH={shlex.quote(auth_pw)} redis-cli -p 6380 LPUSH never now >/dev/null")
ok("the slow batch", q.reply(slow, timeout=60))
check("no file in /tmp holds it", host("grep -rlF '#x\\y' /tmp /home 2>/dev/null || true") == "",
      host("grep -rlF '#x' /tmp /home 2>/dev/null || true"))

# ---- The missing client ------------------------------------------------------------------------
host("mv /usr/bin/redis-cli /usr/bin/redis-cli.away")
entry = ok("console without redis-cli", call("dbc_redis_console", id="plain", line="PING", dbn=0)) or {}
check("the missing-client entry", entry.get("reply") == "redis-cli is not installed on this server."
      and entry.get("isError") is True, entry)
check("still recorded", (ok("history", call("dbc_history", id="plain")) or [None])[0] == "PING")
error("exec without redis-cli", call("dbc_redis_exec", id="plain", commands=[["PING"]], dbn=0),
      "redis-cli is not installed on this server.")
host("mv /usr/bin/redis-cli.away /usr/bin/redis-cli; kill $(cat /tmp/auth6380.pid)")

q.close()
check.finish()
PY
