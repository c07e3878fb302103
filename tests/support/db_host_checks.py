"""What the database servers' host tests share: the test host's logins saved in a quarn-ipc, SQL run
on the host with the engines' own clients (passwords on standard input), and checks of replies,
of the structured rejection's keys among them."""
import os
import subprocess
import threading
import time
from ipc_driver import Checks, QuarnIpc, cpu_load, testhost_env, testhost_ssh

__all__ = ["env", "check", "source", "cpu_load", "on_host", "testhost_ssh", "maria", "psql", "maria_as", "pg_as", "q", "root", "nosudo",
           "sudoer", "call", "ok", "fails", "db_error", "os", "subprocess", "threading", "time"]

env = testhost_env()
check = Checks()
source = os.environ["QUARN_SOURCE_DIR"]
envdir = os.environ["QUARN_TEST_ENV_DIR"]


def on_host(script, user=None, stdin=None):
    """Runs a script on the host (as root unless told) through its key login; stdout and stderr."""
    done = subprocess.run(testhost_ssh(env, user) + [script], input=stdin, capture_output=True, text=True,
                          timeout=300)
    return done.stdout + done.stderr


def maria(sql):
    """SQL as MariaDB's root over the socket."""
    return on_host("mariadb --protocol=socket -u root --batch --skip-column-names", stdin=sql)


def psql(sql, database="postgres"):
    return on_host(f"cd / && runuser -u postgres -- psql -X -q -A -t -d {database}", stdin=sql)


def maria_as(user, password, sql):
    """SQL as a MariaDB account, the user and password on standard input; output or the error."""
    return on_host("IFS= read -r U; IFS= read -r P; MYSQL_PWD=\"$P\" mariadb --batch --skip-column-names -u \"$U\"",
                   stdin=user + "\n" + password + "\n" + sql).strip()


def pg_as(user, password, sql, database):
    return on_host(
        "IFS= read -r U; IFS= read -r D; IFS= read -r P; PGPASSWORD=\"$P\" psql -X -q -A -t -h 127.0.0.1 -U \"$U\" -d \"$D\"",
        stdin=user + "\n" + database + "\n" + password + "\n" + sql).strip()


q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))


def save(name, user):
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TESTHOST_SSH_HOST"],
        "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": user,
        "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets={})["ok"]["id"]


root = save("root", env["QUARN_TESTHOST_ROOT_USER"])
nosudo = save("nosudo", env["QUARN_TESTHOST_NOSUDO_USER"])
sudoer = save("sudoer", env["QUARN_TESTHOST_NOPASSWD_USER"])


def call(cmd, timeout=120, **args):
    return q.call(cmd, timeout=timeout, **args)


def ok(what, reply, want=None):
    good = "ok" in reply and (want is None or reply["ok"] == want)
    check(what, good, reply)
    return reply.get("ok")


def fails(what, reply, text=None, contains=None):
    """A failure answered as a plain sentence: this text, or one holding `contains`."""
    error = reply.get("error")
    good = isinstance(error, str) and (text is None or error == text) and (contains is None or contains in error)
    check(what, good, reply)
    return error


def db_error(what, reply, message=None, needs_auth=False, contains=None):
    error = reply.get("error")
    good = isinstance(error, dict) and list(error) == ["message", "needsAuth"] and error["needsAuth"] is needs_auth
    if good and message is not None:
        good = error["message"] == message
    if good and contains is not None:
        good = contains in error["message"]
    check(what, good, reply)
    return error
