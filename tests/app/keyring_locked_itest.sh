#!/usr/bin/env bash
# A locked keyring through quarn-ipc, on the tests' own gnome-keyring (locked by its D-Bus Lock
# call, as an idle lock would; no prompt can open to unlock it): a connect, a save and a
# duplicate say that the keyring is locked, a sealed export counts the secrets it could put in,
# and an import names the secrets it could not store.
set -euo pipefail
# Without a display the keyring's unlock prompt cannot open, whatever the caller's session has.
unset DISPLAY WAYLAND_DISPLAY
exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" data2 <<'PY'
import os, subprocess
from ipc_driver import Checks, QuarnIpc, loopback_env

env = loopback_env()
work = os.environ["WORK"]
check = Checks()
LOCKED = ("The keyring that keeps Quarn's saved secrets is locked. Unlock it (in the desktop's "
          "Passwords and Keys, or by signing in to the desktop again) and try again.")

host, port = env["QUARN_TEST_SSH_HOST"], int(env["QUARN_TEST_SSH_PORT"])


def server(name, user):
    return {"id": "", "name": name, "host": host, "port": port, "username": user, "authMethod": "Password"}


q = QuarnIpc(os.path.join(work, "data"))
web = q.call("server_save", server=server("web", env["QUARN_TEST_NOPASSWD_USER"]),
             secrets={"password": env["QUARN_TEST_PASSWORD"], "sudo": "sudo-pw"})["ok"]["id"]
q.call("server_save", server=server("db", env["QUARN_TEST_PASSWORD_USER"]), secrets={"password": env["QUARN_TEST_PASSWORD"]})
full = os.path.join(work, "full.quarn")
exported = q.call("app_backup_export", path=full, password="sesame")
check("an export while unlocked holds every secret", exported.get("ok") == "Saved encrypted full.quarn including passwords and keys.", exported)

subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"],
               check=True, capture_output=True)

refused = q.call("server_connect", id=web)
check("a connect says the keyring is locked, not that no password is saved",
      refused.get("error") == {"kind": "authFailed", "message": LOCKED}, refused)
saved = q.call("server_save", server=server("new", env["QUARN_TEST_NOPASSWD_USER"]), secrets={"password": "x"})
check("a save into the locked keyring says so", saved.get("error") == LOCKED, saved)
copied = q.call("server_duplicate", id=web)
check("a duplicate that cannot read the secrets says so", copied.get("error") == LOCKED, copied)
locked = os.path.join(work, "b-locked.json")
exported = q.call("app_backup_export", path=locked, password="sesame")
check("an export while locked counts the secrets it holds",
      exported.get("ok") == "Saved encrypted b-locked.json including 0 of 3 saved secrets: the keyring is locked; unlock it and export again.",
      exported)
q.close()

other = QuarnIpc(os.path.join(work, "data2"))
imported = other.call("app_backup_import", path=full, password="sesame").get("ok") or {}
missed = sorted(imported.pop("secretsNotStored", []), key=lambda e: (e["server"], e["kind"]))
check("an import while locked counts the servers and no secret stored",
      imported == {"added": 2, "updated": 0, "secretsStored": 0}, imported)
check("an import while locked names each secret it could not store, and why",
      missed == [{"server": "db", "kind": "password", "error": LOCKED}, {"server": "web", "kind": "password", "error": LOCKED},
                 {"server": "web", "kind": "sudo", "error": LOCKED}], missed)
other.close()

check.finish()
PY
