#!/usr/bin/env bash
# Output streams driven through the quarn-ipc process against the loopback test server: lines in
# order, the exit message of a stream that ends by itself, and a stop by stream_stop or by the page
# dropping the channel, each of which must end the whole remote process tree. The loopback server
# is this machine, so the tree is looked for with pgrep here.
#
# No command of the app starts a plain output stream; quarn-ipc's own "test_output_stream" starts
# one through the same runner the feature commands use.
set -euo pipefail

exec bash "${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}/tests/support/run_ipc_checks.sh" <<'PY'
import os, random, subprocess, time
from ipc_driver import Checks, QuarnIpc, save_loopback_server

check = Checks()

def marked_processes(marker):
    """The command lines of the processes here that carry the marker."""
    found = subprocess.run(["pgrep", "-a", "-f", marker], capture_output=True, text=True).stdout
    return found.splitlines()

def gone_within(marker, seconds=30):
    end = time.time() + seconds
    while marked_processes(marker):
        if time.time() > end:
            return False
        time.sleep(0.2)
    return True

def new_marker():
    # Made at run time, so that no command line of this test itself carries it.
    return "3600.%06d" % random.randrange(10**6)

def tree_script(marker, body):
    """A child shell and its sleep, both carrying the marker, beside the body."""
    return "sh -c \x27sleep %s; echo late\x27 &\n%s\nwait" % (marker, body)

def lines_of(messages):
    return [line for m in messages if m["event"] == "lines" for line in m["data"]]

def start(q, channel, script, server):
    return q.call("test_output_stream", serverId=server, script=script,
                  onEvent={"$channel": channel})

def exit_message(q, channel):
    return q.wait(lambda m: m.get("channel") == channel and m["message"]["event"] == "exit")["message"]

q = QuarnIpc(os.path.join(os.environ["WORK"], "data"))
sid = save_loopback_server(q)
check("server_connect succeeds", "ok" in q.call("server_connect", id=sid))

# stream_stop ends the stream and every process it started.
marker = new_marker()
started = start(q, 1, tree_script(marker, "for i in 1 2 3 4 5; do echo line$i; sleep 0.2; done"), sid)
stream = started.get("ok")
check("the stream answers its id", isinstance(stream, str) and len(stream) == 36, started)
q.wait(lambda m: m.get("channel") == 1 and "line5" in m["message"]["data"])
messages = q.channel(1)
check("the lines arrive in order", lines_of(messages) == ["line%d" % i for i in range(1, 6)], messages)
check("each message is a non-empty batch, event first",
      all(list(m) == ["event", "data"] and m["event"] == "lines" and m["data"] for m in messages),
      messages)
tree = marked_processes(marker)
check("the remote tree runs: the child shell and the sleep below the stream", len(tree) >= 2, tree)
check("stream_stop answers null", q.call("stream_stop", id=stream).get("ok", "missing") is None)
check("the stopped stream ends with exit -2", exit_message(q, 1) == {"event": "exit", "data": -2})
check("stream_stop ends the whole remote tree", gone_within(marker), marked_processes(marker))
check("nothing follows the exit message", q.channel(1)[-1]["event"] == "exit" and
      [m["event"] for m in q.channel(1)].count("exit") == 1, q.channel(1))
check("a second stop answers null too", q.call("stream_stop", id=stream).get("ok", "missing") is None)

# A dropped channel stops the stream as well: its next send fails.
marker = new_marker()
stream = start(q, 2, tree_script(marker, "while :; do echo tick; sleep 0.2; done"), sid).get("ok")
q.wait(lambda m: m.get("channel") == 2)
tree = marked_processes(marker)
check("the second remote tree runs", len(tree) >= 2, tree)
q.close_channel(2)
check("a dropped channel ends the whole remote tree", gone_within(marker), marked_processes(marker))
check("stopping the dropped stream answers null", q.call("stream_stop", id=stream).get("ok", "missing") is None)

# Streams that end by themselves: the output, then the exit message with the remote status.
cases = [
    ("echo ok", [{"event": "lines", "data": ["ok"]}, {"event": "exit", "data": 0}]),
    ("exit 1", [{"event": "exit", "data": 1}]),
    ("kill -9 $$", [{"event": "exit", "data": -1}]),
]
for channel, (script, expected) in enumerate(cases, start=10):
    started = start(q, channel, script, sid)
    check("%r starts" % script, "ok" in started, started)
    exit_message(q, channel)
    check("%r sends its messages" % script, q.channel(channel) == expected, q.channel(channel))

missing = start(q, 20, "echo never", "gone")
check("an unknown server fails the start",
      missing.get("error") == "This server is no longer in the library.", missing)

check("quarn-ipc exits cleanly", q.close() == 0)
check("the unknown server got nothing on its channel", q.channel(20) == [], q.channel(20))
check.finish()
PY
