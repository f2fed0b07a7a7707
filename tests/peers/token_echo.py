# A token endpoint over https whose tokens are written with JSON escapes.
#   token_echo.py PORT CERT KEY
# POST (any other path): 200 with access_token "acc\/ess", token_type "Bearer",
# expires_in 3600, refresh_token "re\/fresh" and "body", the form body received
# (JSON-escaped).
# POST /mirror: 200 with the body received as it is, as application/json.
# POST /silent: reads the request and never answers; the connection stays open until
# the client closes it (at most a minute).
# GET /events: with "Authorization: Bearer acc/ess" one event "data: ok", then close;
# 401 otherwise.
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, CERT, KEY = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/mirror":
            self.answer(200, "application/json", body.encode())
            return
        if self.path == "/silent":
            self.connection.settimeout(60)
            try:
                self.rfile.read(1)
            except OSError:
                pass
            self.close_connection = True
            return
        text = ('{"access_token":"acc\\/ess","token_type":"Bearer","expires_in":3600,'
                '"refresh_token":"re\\/fresh","body":%s}' % json.dumps(body))
        self.answer(200, "application/json", text.encode())

    def do_GET(self):
        if self.path == "/events" and self.headers.get("Authorization") == "Bearer acc/ess":
            self.answer(200, "text/event-stream", b"data: ok\n\n")
        else:
            self.answer(401, "text/plain", ("rejected: %s\n" % self.headers.get("Authorization")).encode())

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
