#!/usr/bin/env python3
"""A TLS 1.3 server on loopback that answers a request only once the whole of it is in
(the blank line after its headers) and sends nothing else unasked: no session tickets
after the handshake, so nothing of its own acknowledges the client's last handshake
bytes before the request. Each answer is a one-event stream, then the connection
closes. Prints the port it listens on, then serves until it is stopped.

    bench/tls13_peer.py CERT KEY
"""
import socket
import ssl
import sys

ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
          b"Content-Length: 11\r\nConnection: close\r\n\r\ndata: one\n\n")


def serve(context, listener):
    while True:
        conn, _ = listener.accept()
        try:
            with context.wrap_socket(conn, server_side=True) as tls:
                request = b""
                while b"\r\n\r\n" not in request:
                    block = tls.recv(65536)
                    if not block:
                        break
                    request += block
                else:
                    tls.sendall(ANSWER)
        except (ssl.SSLError, OSError):
            pass  # a client that gave up; the next one is served all the same


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: tls13_peer.py CERT KEY")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.num_tickets = 0
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    serve(context, listener)


if __name__ == "__main__":
    main()
