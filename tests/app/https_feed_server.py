"""Serves a folder over HTTPS on 127.0.0.1 for the update tests; writes the port to a file."""
import http.server
import ssl
import sys
import functools
import os

folder, cert, key, port_file = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    # A file NAME.cut is served as NAME with a length twice its size, and the connection closed
    # after its bytes: a download cut short.
    def do_GET(self):
        cut = os.path.join(folder, os.path.basename(self.path) + ".cut")
        if not os.path.exists(cut):
            return super().do_GET()
        with open(cut, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(2 * len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


handler = functools.partial(Handler, directory=folder)
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
