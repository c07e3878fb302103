"""Drives quarn-ipc for the shell integration tests.

    from ipc_driver import Checks, QuarnIpc, loopback_env, testhost_env

    env = loopback_env()                         # or testhost_env() in a host test
    check = Checks()
    q = QuarnIpc(data_dir)                       # starts build/tools/quarn-ipc on that data folder
    testhost_root("systemctl start nginx")       # a host test's setup, as root on the test host
    testhost_guest("ufw status")                 # the same inside the guest, not over the link
    testhost_login_works(port=2222)              # whether a brand-new root login gets in
    testhost_restart(check)                      # the guest restarted from inside, its new init up
    with testhost_full_folder("/var/www/x"): ... # a full small tmpfs over that folder meanwhile
    with cpu_load(): ...                         # every core of this test's cpuset kept busy
    sid = save_testhost_server(q)                # the test host in q's library (key login)
    reply = q.call("servers_list")               # {"id": n, "ok": ...} or {"id": n, "error": ...}
    request = q.send("task_run", serverId=sid)   # no wait; q.reply(request) waits later
    q.wait(lambda m: m.get("event") == "task-update")
    end = q.task_end(task_id, 300)               # the task's last update (its exitCode is set)
    q.task_lines(task_id)                        # its log lines so far, in order
    q.events("task-update"); q.channel(1)        # what has arrived so far
    q.channel_bytes(2)                           # the bytes sent on channel 2 so far, joined
    q.close_channel(1)                           # as if the page dropped channel 1
    q.peak_mib()                                 # quarn-ipc's peak memory so far (VmHWM)
    q.close()                                    # end of input: quarn-ipc ends the database client's
                                                 # runs (as a quit), finishes its requests, flushes, exits
    check("what it shows", ok, detail); check.finish()

Every line quarn-ipc prints is kept in arrival order (q.seen) with its JSON members in the order
they were written, so tests can check key order too. The scripts find this module through
PYTHONPATH=$QUARN_SOURCE_DIR/tests/support.
"""
import atexit
import base64
import contextlib
import faulthandler
import json
import os
import queue
import subprocess
import sys
import threading
import time


# A test that CTest would end at its time limit prints nothing of where it stood (its output so far
# may still be in a buffer): shortly before, every thread's stack goes to standard error and the
# script ends as failed.
if os.environ.get("QUARN_TEST_TIMEOUT"):
    faulthandler.dump_traceback_later(max(int(os.environ["QUARN_TEST_TIMEOUT"]) - 30, 30), exit=True)


def _env_file(name):
    path = os.path.join(os.environ["QUARN_TEST_ENV_DIR"], name)
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def loopback_env():
    """The loopback test servers' addresses and logins (loopback.env of the CTest fixture)."""
    return _env_file("loopback.env")


def testhost_env():
    """The isolated test host's address, logins and link address (testhost.env of its slot)."""
    return _env_file("testhost.env")


def testhost_ssh(env, user=None, port=None):
    """The ssh command line (without the remote command) that logs in to the isolated test host with
    its key as a user, root unless told, checking the host key; on another port than its SSH port
    the host key is not checked (the known hosts file names the SSH port only)."""
    known = (["-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + env["QUARN_TESTHOST_KNOWN_HOSTS"]]
             if port is None else ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null"])
    return ["ssh", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", *known, "-o", "LogLevel=ERROR",
            "-p", str(port or env["QUARN_TESTHOST_SSH_PORT"]), "-i", env["QUARN_TESTHOST_KEY"],
            (user or env["QUARN_TESTHOST_ROOT_USER"]) + "@" + env["QUARN_TESTHOST_SSH_HOST"]]


def testhost_root(script, timeout=120):
    """Runs a shell script (sh -e) as root on the isolated test host through its key login and
    answers its standard output; a failure ends the test with the script and its errors."""
    env = testhost_env()
    try:
        done = subprocess.run(testhost_ssh(env) + ["sh", "-e"], input=script, capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"FAIL: on the host: {script!r}: no answer within {timeout} s\n"
                         + testhost_link_report(env)) from None
    if done.returncode != 0:
        raise SystemExit(f"FAIL: on the host: {script!r}: {done.stderr}")
    return done.stdout


def testhost_link_report(env):
    """What this machine and the guest show of the SSH link, for a login that got no answer: this
    machine's route to the guest and the guest's sshd, its connections on port 22, its firewall and
    its sshd journal, read from inside the guest (not over the link)."""
    guest = env["QUARN_TESTHOST_SSH_HOST"]
    here = subprocess.run(["sh", "-c", f"ip -4 -o addr show | grep -F ' {guest[:-1]}'; ip route get {guest}"],
                          capture_output=True, text=True)
    inside = testhost_guest("systemctl is-active ssh ssh.socket 2>&1; ss -tn '( sport = :22 )' 2>&1 | head -n 20; "
                            "ps -eo pid,stat,etime,args 2>&1 | grep -E 'sshd|sh -e|systemd-logind' | grep -v grep; "
                            "iptables -S 2>&1 | head -n 30; journalctl -u ssh -u systemd-logind -n 30 --no-pager 2>&1")
    return f"this machine:\n{here.stdout}{here.stderr}the guest:\n{inside}"


def testhost_guest(script, timeout=120):
    """Runs a shell script as root inside the test host's namespaces, not over the link (so it
    works while SSH to the guest is cut), and answers its standard output; one that has not ended
    within `timeout` s ends the test with the script."""
    proc = subprocess.Popen(
        [os.path.join(os.environ["QUARN_SOURCE_DIR"], "tools/testhost/guest-exec"),
         os.environ["QUARN_TEST_ENV_DIR"], "sh", "-c", script], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        # The command, in the guest, goes with it (same process group).
        os.killpg(proc.pid, 9)
        try:
            _, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            err = "(unread)"
        raise SystemExit(f"FAIL: in the guest: {script!r}: not ended within {timeout} s; its errors: {err!r}") from None
    return out


# ufw's accept of established connections in its before.rules, beside which a lock-out's DROP goes.
UFW_ESTABLISHED = "-A ufw-before-input -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT"


def ufw_lockout_setup(env):
    """Readies the test host for firewall changes that cut this machine off behind ufw's analysis:
    22/tcp allowed, and a copy of before.rules in /root/before.rules.orig to start each case from.
    Answers the DROP of TCP 22 from this machine's link address that `ufw_drop_step` puts in."""
    testhost_guest("ufw allow 22/tcp >/dev/null && cp -p /etc/ufw/before.rules /root/before.rules.orig")
    return f"-A ufw-before-input -p tcp -s {env['QUARN_TESTHOST_LINK_ADDR']} --dport 22 -j DROP"


def ufw_drop_step(drop, before=False):
    """The guest's command that puts `drop` into before.rules after (or before) the accept of
    established connections: after it, only new connections are cut."""
    placed = f"{drop}\\n&" if before else f"&\\n{drop}"
    return f"sed -i 's|^{UFW_ESTABLISHED}$|{placed}|' /etc/ufw/before.rules"


def testhost_login_works(port=None):
    """Whether a brand-new root login to the test host succeeds (on its SSH port unless told; the
    host key is checked on that port only)."""
    line = testhost_ssh(testhost_env(), port=port) + ["-o", "ConnectTimeout=3", "-o", "ServerAliveInterval=5",
                                                      "-o", "ServerAliveCountMax=2"]
    # A login that got in but waits (on a guest that is still booting) counts as not working yet.
    try:
        return subprocess.run(line + ["true"], capture_output=True, timeout=30).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def testhost_restart(check, seconds=120):
    """Restarts the test host's guest from inside (as a power cut would end a change) and waits until
    its new init runs: its start time, which a new boot changes, differs from before."""
    def boot():
        # While the guest goes down and comes up, a look that does not end counts as not yet.
        try:
            return testhost_guest("cut -d' ' -f22 /proc/1/stat 2>/dev/null", timeout=20).strip()
        except SystemExit:
            return ""
    before = boot()
    testhost_guest("reboot >/dev/null 2>&1 &")
    check.poll("the guest restarts", lambda: boot() not in ("", before), seconds)


def testhost_fill(folder):
    """Every block of the small file system at `folder` taken by a file "fill" there (its inodes
    stay free); the test ends when a byte can still be written."""
    testhost_root(f"dd if=/dev/zero of={folder}/fill bs=4k 2>/dev/null || true\n"
                  f"! printf x 2>/dev/null > {folder}/probe || {{ echo '{folder} is not full' >&2; exit 1; }}\n"
                  f"rm -f {folder}/probe\n")


@contextlib.contextmanager
def testhost_full_folder(folder, prepare="", size="256k", fill=True):
    """A tmpfs of `size` and 64 inodes mounted over `folder` on the test host, `prepare` run in it,
    then (unless told) filled by `testhost_fill`. Unmounted again at the end, whatever happened."""
    testhost_root(f"mkdir -p {folder} && mount -t tmpfs -o size={size},nr_inodes=64,mode=755 quarn-full {folder}")
    try:
        if prepare:
            testhost_root(f"cd {folder}\n{prepare}\n")
        if fill:
            testhost_fill(folder)
        yield
    finally:
        testhost_root(f"umount {folder}")


class cpu_load:
    """A busy machine inside a with block: stress-ng keeps every core of this process's cpuset busy
    (one worker per core), as the other work of a loaded machine would."""

    def __enter__(self):
        self.proc = subprocess.Popen(["stress-ng", "--cpu", str(len(os.sched_getaffinity(0))), "--timeout", "600",
                                      "--quiet"], start_new_session=True)
        return self

    def __exit__(self, *_):
        os.killpg(self.proc.pid, 15)
        self.proc.wait(timeout=60)


def save_loopback_server(q, name="loop"):
    """Saves the loopback server in the quarn-ipc's library with its key login and answers the new
    server id."""
    env = loopback_env()
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TEST_SSH_HOST"],
        "port": int(env["QUARN_TEST_SSH_PORT"]), "username": env["QUARN_TEST_KEY_USER"],
        "authMethod": "SSH Private Key", "keyPath": env["QUARN_TEST_KEY"]}, secrets={})["ok"]["id"]


def save_testhost_server(q, name="host", user=None, secrets=None):
    """Saves the test host in the quarn-ipc's library with its key login (the passwordless sudo
    user unless told) and answers the new server id."""
    env = testhost_env()
    return q.call("server_save", server={
        "id": "", "name": name, "host": env["QUARN_TESTHOST_SSH_HOST"],
        "port": int(env["QUARN_TESTHOST_SSH_PORT"]), "username": user or env["QUARN_TESTHOST_NOPASSWD_USER"],
        "authMethod": "SSH Private Key", "keyPath": env["QUARN_TESTHOST_KEY"]}, secrets=secrets or {})["ok"]["id"]


class Checks:
    """Counts checks and prints each failure; finish() ends the script with the verdict."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what} {detail}", flush=True)
        return ok

    def poll(self, what, condition, seconds):
        """Waits up to `seconds` for `condition()`, looking twice a second; a check of its last
        answer when time runs out."""
        end = time.time() + seconds
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.5)
        return self(what, condition())

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        sys.exit(1 if self.failed else 0)


class QuarnIpc:
    """One quarn-ipc process. A reader thread keeps every line it prints."""

    def __init__(self, data_dir, binary=None, env=None):
        binary = binary or os.path.join(os.environ["QUARN_BINARY_DIR"], "tools", "quarn-ipc")
        self.proc = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, QUARN_DATA_DIR=data_dir, **(env or {})))
        self.next_id = 0
        self.seen = []
        self.ended = False  # quarn-ipc closed its output (it exited)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        # A script that ends (or fails) without close() would leave quarn-ipc writing into the
        # data folder while the test's clean-up removes it, and bring back part of it.
        atexit.register(self._end)

    def _end(self):
        if self.proc.poll() is not None:
            return
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(json.loads(line))
        self._lines.put(None)  # the output ended

    def _take(self, timeout):
        """Moves one arrived line into seen; False when none came in time or the output ended."""
        if self.ended:
            return False
        try:
            message = self._lines.get(timeout=max(timeout, 0))
        except queue.Empty:
            return False
        if message is None:
            self.ended = True
            return False
        self.seen.append(message)
        return True

    def write(self, line):
        """One raw input line (a request of any form)."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def send(self, cmd, **args):
        """Sends a request without waiting; returns its id."""
        self.next_id += 1
        self.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args}))
        return self.next_id

    def close_channel(self, channel_id):
        """Acts as the page dropping a channel: quarn-ipc's later sends on it fail."""
        self.write(json.dumps({"closeChannel": channel_id}))

    def wait(self, pred, timeout=60):
        """The first line so far or to come that `pred` accepts; TimeoutError after `timeout` s."""
        end = time.time() + timeout
        checked = 0
        while True:
            for message in self.seen[checked:]:
                if pred(message):
                    return message
            checked = len(self.seen)
            left = end - time.time()
            if self.ended:
                raise EOFError(f"quarn-ipc ended (exit status {self.proc.wait()}) without such a line")
            if left <= 0:
                raise TimeoutError(f"quarn-ipc printed no such line within {timeout} s")
            self._take(left)

    def reply(self, request_id, timeout=60):
        return self.wait(lambda m: m.get("id") == request_id and "event" not in m, timeout)

    def call(self, cmd, timeout=60, **args):
        """Sends a request and waits for its answer."""
        return self.reply(self.send(cmd, **args), timeout)

    def task_end(self, task_id, timeout=300):
        """The update that ends a task: the first with its exit code (a cancel's own update has
        none; the exit follows once the run has stopped). TimeoutError after `timeout` s."""
        return self.wait(lambda m: m.get("event") == "task-update" and m["payload"]["id"] == task_id
                         and m["payload"]["exitCode"] is not None, timeout)["payload"]

    def task_lines(self, task_id):
        """The log lines of the task's updates that have arrived so far, in order."""
        return [line for u in self.events("task-update") if u["id"] == task_id for line in u["lines"]]

    def drain(self, seconds=0.0):
        """Collects what arrives within `seconds` (what has already arrived when 0)."""
        end = time.time() + seconds
        while self._take(max(end - time.time(), 0)) or (time.time() < end and not self.ended):
            pass

    def events(self, name):
        """The payloads of the events of this name that have arrived so far."""
        self.drain()
        return [m["payload"] for m in self.seen if m.get("event") == name]

    def channel(self, channel_id):
        """The messages on this channel that have arrived so far."""
        self.drain()
        return [m["message"] for m in self.seen
                if m.get("channel") == channel_id and "message" in m]

    def channel_bytes(self, channel_id):
        """The bytes (terminal output) sent on this channel so far, joined in order."""
        self.drain()
        return b"".join(base64.b64decode(m["bytes"]) for m in self.seen
                        if m.get("channel") == channel_id and "bytes" in m)

    def peak_mib(self):
        """quarn-ipc's peak resident memory so far (VmHWM of /proc), in MiB."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) / 1024 for line in f if line.startswith("VmHWM:"))

    def close(self, timeout=60):
        """Ends the input (quarn-ipc then ends the database client's runs on their servers, as the
        window's quit does, finishes its requests and flushes); the exit status."""
        self.proc.stdin.close()
        status = self.proc.wait(timeout=timeout)
        self.drain(0.2)
        return status
