#!/usr/bin/env bash
# The server library, host key, settings, snippet and backup commands driven through quarn-ipc
# against the loopback test servers, with the secrets in a real Secret Service (a private
# gnome-keyring on a private session bus). The backup is also opened by an independent tool
# (python3-cryptography) to prove the file format.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" home/.ssh data2 <<'PY'
import base64, hashlib, json, os, re, subprocess
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from ipc_driver import Checks, QuarnIpc, loopback_env

env = loopback_env()
work = os.environ["WORK"]
check = Checks()

def secret(account):
    found = subprocess.run(["secret-tool", "lookup", "account", account], capture_output=True, text=True)
    return found.stdout if found.returncode == 0 else None

host, port = env["QUARN_TEST_SSH_HOST"], int(env["QUARN_TEST_SSH_PORT"])
data = os.path.join(work, "data")
q = QuarnIpc(data)

def server(user, **extra):
    return dict({"id": "", "name": "loop", "host": host, "port": port, "username": user,
                 "authMethod": "Password"}, **extra)

saved = q.call("server_save", server=server(env["QUARN_TEST_NOPASSWD_USER"]),
               secrets={"password": env["QUARN_TEST_PASSWORD"]})
sid = saved["ok"]["id"]
check("server_save stores the password in the Secret Service", secret(sid + ":password") == env["QUARN_TEST_PASSWORD"])

info = q.call("server_connect", id=sid).get("ok")
check("server_connect answers the privilege mode", info and info["sudoMode"] == "passwordless", info)
check("server_connect answers the host key", info and info["hostKey"]["knownHostsLine"].startswith(f"[{host}]:{port} "), info)
fingerprint_form = re.compile(r"SHA256:[A-Za-z0-9+/]{43} \(ED25519\)")
check("server_connect's fingerprint names the key type", info and fingerprint_form.fullmatch(info["hostKey"]["fingerprint"]), info)
check("server_connect answers the OS name", info and info["osName"] != "", info)
listed = q.call("servers_list")["ok"]
check("servers_list shows Connected", listed[0]["status"] == "Connected", listed)
check("server_connect stamps the record", listed[0]["lastConnected"] > 0 and listed[0]["osName"] == info["osName"], listed)
check("a server record keeps its declared key order", list(listed[0])[:6] == ["id", "name", "host", "port", "username", "authMethod"], list(listed[0]))
check("the connect answer keeps its key order", list(info) == ["sudoMode", "hostKey", "osName"] and list(info["hostKey"]) == ["fingerprint", "knownHostsLine"], info)
check("server_disconnect answers null", q.call("server_disconnect", id=sid) == {"id": q.next_id, "ok": None})
check("servers_list shows Disconnected after disconnect", q.call("servers_list")["ok"][0]["status"] == "Disconnected")

bad = q.call("server_test", server=server(env["QUARN_TEST_PASSWORD_USER"], id=sid), secrets={"password": "wrong"})["ok"]
check("server_test reports authFailed", bad["ok"] is False and bad["error"]["kind"] == "authFailed" and bad["error"]["message"], bad)
good = q.call("server_test", server=server(env["QUARN_TEST_NOPASSWD_USER"], id=sid), secrets={})["ok"]
check("server_test uses the saved password", good["ok"] is True and good["error"] is None and good["hostKey"], good)
check("server_test's fingerprint names the key type", fingerprint_form.fullmatch(good["hostKey"]["fingerprint"]), good)
closed = q.call("server_test", server=dict(server("x"), port=1), secrets={"password": "x"})["ok"]
check("server_test reports unreachable", closed["error"] == {"kind": "unreachable", "message": "Connection refused"} and closed["hostKey"] is None, closed)
invalid = q.call("server_test", server=dict(server("x"), host="bad host"), secrets={})
check("server_test refuses an invalid record", invalid.get("error") == "Enter a host name or IP address without spaces.", invalid)

# Another key of the same type under this host field: the server now looks changed.
known_hosts = os.path.join(data, "known_hosts")
field = f"[{host}]:{port}"
blob = b"\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20" + b"\x01" * 32
with open(known_hosts, "w") as f:
    f.write(f"{field} ssh-ed25519 {base64.b64encode(blob).decode()}\n")
changed = q.call("server_test", server=server(env["QUARN_TEST_NOPASSWD_USER"], id=sid), secrets={})["ok"]
check("server_test reports hostKeyChanged with the new key", changed["error"] == {"kind": "hostKeyChanged"} and changed["hostKey"], changed)
refused = q.call("server_connect", id=sid)
check("server_connect rejects with hostKeyChanged", refused.get("error") == {"kind": "hostKeyChanged"}, refused)
scanned = q.call("host_key_scan", id=sid)["ok"]
check("host_key_scan answers the key", scanned and scanned["knownHostsLine"].startswith(field + " "), scanned)
check("host_key_scan fingerprint is SHA256 of the key",
      scanned["fingerprint"] == "SHA256:" + base64.b64encode(hashlib.sha256(base64.b64decode(scanned["knownHostsLine"].split(" ")[2])).digest()).decode().rstrip("=") + " (ED25519)", scanned)
foreign = q.call("host_key_trust", id=sid, key={"fingerprint": "x", "knownHostsLine": "evil.example " + scanned["knownHostsLine"].split(" ", 1)[1]})
check("host_key_trust refuses another host line", foreign.get("error") == "This host key does not belong to this server.", foreign)
check("host_key_trust accepts the scanned key", q.call("host_key_trust", id=sid, key=[scanned["fingerprint"], scanned["knownHostsLine"]]).get("ok", 1) is None)
check("host_key_trust leaves only the new line", open(known_hosts).read() == scanned["knownHostsLine"] + "\n")
check("server_connect works after trusting", "ok" in q.call("server_connect", id=sid))

# A damaged entry of this server in the trust file: named with the file and its line, and
# forgotten on request, after which the server's key is learned anew.
q.call("server_disconnect", id=sid)
sound = open(known_hosts).read()
with open(known_hosts, "w") as f:
    f.write(f"# kept\n{field} ssh-ed25519 @@damaged@@\n" + sound)
damaged = q.call("server_connect", id=sid)
check("server_connect names the damaged trust entry",
      damaged.get("error") == {"kind": "unreachable", "damagedTrustEntry": True,
                               "message": f"The trust file {known_hosts} holds a damaged entry for this server on line 2."}, damaged)
check("host_key_forget_damaged answers null", q.call("host_key_forget_damaged", id=sid).get("ok", 1) is None)
check("host_key_forget_damaged keeps the sound entries", open(known_hosts).read() == "# kept\n" + sound)
check("server_connect works after forgetting", "ok" in q.call("server_connect", id=sid))

# The same through a jump host whose own entry is damaged: the sentence names the jump host, and
# forgetting the damaged entry from the server behind it lets both connect again.
q.call("server_disconnect", id=sid)
key_user, jump_port = env["QUARN_TEST_KEY_USER"], int(env["QUARN_TEST_JUMP_PORT"])
behind = q.call("server_save", server=dict(server(key_user), name="behind", authMethod="SSH Private Key",
                                           keyPath=env["QUARN_TEST_KEY"], jumpHost=f"{key_user}@{host}:{jump_port}"),
                secrets={})["ok"]["id"]
jump_field = f"[{host}]:{jump_port}"
sound = open(known_hosts).read()
with open(known_hosts, "w") as f:
    f.write(sound + f"{jump_field} ssh-ed25519 @@damaged@@\n")
damaged = q.call("server_connect", id=behind)
line = len(sound.splitlines()) + 1
check("server_connect through the jump host names the jump host's damaged entry",
      damaged.get("error") == {"kind": "unreachable", "damagedTrustEntry": True,
                               "message": f"The trust file {known_hosts} holds a damaged entry for the jump host {host} on line {line}."}, damaged)
check("host_key_forget_damaged forgets the jump host's damaged entry", q.call("host_key_forget_damaged", id=behind).get("ok", 1) is None
      and open(known_hosts).read() == sound, open(known_hosts).read())
check("server_connect through the jump host works after forgetting", "ok" in q.call("server_connect", id=behind))
q.call("server_disconnect", id=behind)
q.call("server_delete", id=behind)

with open(os.path.join(work, "home/.ssh/config"), "w") as f:
    f.write("Host web\n  HostName web.example\nHost db !bastion bastion\n  Port=2200\n  ProxyJump None\n"
            "Host web-*\n  User nobody\nHost *\n  User admin\n  IdentityFile ~/.ssh/id_x\n")
hosts = q.call("ssh_config_hosts")["ok"]
check("ssh_config_hosts lists the concrete hosts", [h["alias"] for h in hosts] == ["web", "db", "bastion"], hosts)
check("ssh_config_hosts merges Host blocks", hosts[0] == {"alias": "web", "host": "web.example", "port": 22, "user": "admin", "keyPath": "~/.ssh/id_x", "jumpHost": None}, hosts)
check("ssh_config_hosts reads Port= and a ProxyJump of none", hosts[1]["port"] == 2200 and hosts[1]["jumpHost"] is None, hosts)

q.call("settings_save", settings={"zeta": 2, "foo": 1, "requireUnlock": True})
settings = q.call("settings_get")["ok"]
check("settings_save keeps unknown keys", settings.get("foo") == 1 and settings.get("zeta") == 2, settings)
stored = json.load(open(os.path.join(data, "settings.json")))
check("settings_get answers the keys in the order of the settings file", list(settings) == list(stored), list(settings))
check("declared keys come first, extra keys last in byte order",
      list(settings)[0] == "themeMode" and list(settings)[-3:] == ["autoDownloadUpdates", "foo", "zeta"], list(settings))
snips = [{"id": "1", "title": "t", "command": "uptime"}]
q.call("snippets_save", snippets=snips)
check("snippets round-trip", q.call("snippets_get")["ok"] == snips)

backup = os.path.join(work, "backup.quarn")
exported = q.call("app_backup_export", path=backup, password="sesame")
check("export answers its sentence", exported.get("ok") == "Saved encrypted backup.quarn including passwords and keys.", exported)
q.close()

envelope = json.load(open(backup))
raw = base64.b64decode(envelope["sealed"])
key = hashlib.pbkdf2_hmac("sha256", b"sesame", base64.b64decode(envelope["salt"]), envelope["iterations"], 32)
payload = json.loads(AESGCM(key).decrypt(raw[:12], raw[12:], None))
check("an independent tool opens the sealed payload", list(payload) == ["servers", "settings", "secrets", "keyFiles"] and payload["servers"][0]["id"] == sid and payload["secrets"] == {sid + ":password": env["QUARN_TEST_PASSWORD"]}, list(payload))
check("the envelope has the sealed form", list(envelope) == ["format", "version", "exportedAt", "encrypted", "iterations", "salt", "sealed"] and envelope["iterations"] == 310000)

tampered = os.path.join(work, "tampered.quarn")
flipped = bytearray(raw); flipped[20] ^= 1
json.dump(dict(envelope, sealed=base64.b64encode(bytes(flipped)).decode()), open(tampered, "w"))
other = QuarnIpc(os.path.join(work, "data2"))
check("check asks for the password", other.call("app_backup_check", path=backup)["ok"] == {"kind": "password", "wrong": False})
check("a wrong password is wrong", other.call("app_backup_check", path=backup, password="nope")["ok"] == {"kind": "password", "wrong": True})
check("a tampered file is wrong", other.call("app_backup_check", path=tampered, password="sesame")["ok"] == {"kind": "password", "wrong": True})
refusal = other.call("app_backup_import", path=tampered, password="sesame")
check("importing a tampered file is refused", refusal.get("error") == "The backup could not be opened with that password.", refusal)
check("a refused import changes nothing", other.call("servers_list")["ok"] == [])
summary = other.call("app_backup_check", path=backup, password="sesame")["ok"]
user = env["QUARN_TEST_NOPASSWD_USER"]
expected = (f"1 server(s): 1 new, 0 replacing ones you have.\n\nloop ({user}@{host})\n\n"
            "1 saved password(s) and SSH key(s).\n\nYour preferences are replaced.")
check("check summarises the import", summary == {"kind": "ready", "summary": expected}, summary)
imported = other.call("app_backup_import", path=backup, password="sesame")
check("import counts the servers and the secrets it stored",
      imported.get("ok") == {"added": 1, "updated": 0, "secretsStored": 1, "secretsNotStored": []}, imported)
check("import brings the settings", other.call("settings_get")["ok"]["foo"] == 1)
other.close()

q = QuarnIpc(data)
check("server_delete answers null", q.call("server_delete", id=sid).get("ok", 1) is None)
check("server_delete removes the saved secrets", secret(sid + ":password") is None)
check("server_delete removes the server", q.call("servers_list")["ok"] == [])
q.close()

check.finish()
PY
