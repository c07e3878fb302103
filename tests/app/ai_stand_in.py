"""A stand-in for the Anthropic Messages API on 127.0.0.1, for the assistant's tests.

    python3 ai_stand_in.py RECORD SCRIPT PORT_FILE [CERT KEY]

Every request it receives is appended to RECORD as one JSON line: {"method", "path", "headers":
[[name, value], ...], "body"}. Each answer is read from SCRIPT (rewritten by the test between
requests): {"status": 200, "json": {...}} or {"status": 502, "raw": "text"}, optional "headers"
{name: value} and "delay" in seconds before the answer. With CERT and KEY it speaks HTTPS.
The port goes to PORT_FILE once it listens.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

record_file, script_file, port_file = sys.argv[1:4]
record_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": body}
        with record_lock, open(record_file, "a") as f:
            f.write(json.dumps(entry) + "\n")
        try:
            with open(script_file) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {"status": 500, "raw": "no script"}
        time.sleep(script.get("delay", 0))
        if "json" in script:
            payload, kind = json.dumps(script["json"]).encode(), "application/json"
        else:
            payload, kind = script.get("raw", "").encode(), "text/html"
        try:
            self.send_response(script.get("status", 200))
            self.send_header("content-type", kind)
            self.send_header("content-length", str(len(payload)))
            for name, value in script.get("headers", {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up (a time-out test)

    do_POST = answer
    do_GET = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) >= 6:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
