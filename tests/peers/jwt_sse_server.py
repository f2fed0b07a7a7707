# An event stream that needs a valid bearer token, checked with PyJWT.
#   jwt_sse_server.py PORT ALG KEYFILE
# Listens on 127.0.0.1:PORT. GET with "Authorization: Bearer <token>" whose signature
# (ALG, public key or secret in KEYFILE), audience "verifiers" and issuer "vyn-test"
# check out: 200 text/event-stream, one event "data: iat=<iat> token=<token>", then
# close. Anything else: 401 with the reason.
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt

PORT, ALG, KEYFILE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
KEY = open(KEYFILE, "rb").read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        try:
            if not auth.startswith("Bearer "):
                raise ValueError("no bearer token")
            token = auth[len("Bearer "):]
            claims = jwt.decode(token, KEY, algorithms=[ALG], audience="verifiers", issuer="vyn-test")
        except Exception as error:
            body = ("rejected: %s\n" % error).encode()
            self.send_response(401)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(("data: iat=%s token=%s\n\n" % (claims.get("iat"), token)).encode())
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
