#!/usr/bin/env python3
"""An event server for bench/scale: holds many idle event streams on one epoll loop and
sends one event to every stream at once on command.

  scale_server.py [--cert FILE --key FILE] [--seconds S]

Listens on 127.0.0.1 (ephemeral ports) and prints one line
"scale-server: http PORT https PORT" (https 0 without a certificate). On either port:
  GET /stream  a chunked text/event-stream; its first event is "event: open"
  GET /burst   sends "event: burst" to every stream, answers with their count
Ends after S seconds (default 900) or when its standard input closes.
"""
import argparse
import errno
import os
import resource
import select
import socket
import ssl
import sys
import time

OPEN_EVENT = b"event: open\ndata: hello\n\n"
BURST_EVENT = b"event: burst\ndata: wake\n\n"


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


STREAM_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n" + chunk(OPEN_EVENT))


class Connection:
    __slots__ = ("sock", "tls", "handshaken", "request", "out", "stream", "close_after")

    def __init__(self, sock, tls):
        self.sock = sock
        self.tls = tls
        self.handshaken = not tls
        self.request = b""
        self.out = b""
        self.stream = False  # answered
        self.close_after = False  # an answer: closed once it is sent


class Server:
    def __init__(self, context):
        self.context = context
        self.epoll = select.epoll()
        self.connections = {}  # fd -> Connection
        self.listeners = {}  # fd -> (socket, tls)
        self.streams = set()  # fds of open streams

    def listen(self, tls):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(65535)
        s.setblocking(False)
        self.listeners[s.fileno()] = (s, tls)
        self.epoll.register(s.fileno(), select.EPOLLIN)
        return s.getsockname()[1]

    def accept(self, listener, tls):
        while True:
            try:
                sock, _ = listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                if e.errno in (errno.EMFILE, errno.ENFILE):
                    print("scale-server: out of file descriptors", file=sys.stderr, flush=True)
                    return
                raise
            sock.setblocking(False)
            if tls:
                sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
            c = Connection(sock, tls)
            self.connections[sock.fileno()] = c
            self.epoll.register(sock.fileno(), select.EPOLLIN)
            self.advance(c)

    def close(self, c):
        fd = c.sock.fileno()
        self.streams.discard(fd)
        self.connections.pop(fd, None)
        try:
            self.epoll.unregister(fd)
        except OSError:
            pass
        c.sock.close()

    def send(self, c, data):
        c.out += data
        self.flush(c)

    def flush(self, c):
        try:
            while c.out:
                n = c.sock.send(c.out)
                c.out = c.out[n:]
        except (BlockingIOError, InterruptedError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
            pass
        except OSError:
            self.close(c)
            return
        if not c.out and c.close_after:
            self.close(c)
            return
        if c.sock.fileno() >= 0 and c.sock.fileno() in self.connections:
            self.epoll.modify(c.sock.fileno(), select.EPOLLIN | (select.EPOLLOUT if c.out else 0))

    def advance(self, c):
        """Handshake, then read the request; a stream stays open, reading only its close."""
        try:
            if not c.handshaken:
                c.sock.do_handshake()
                c.handshaken = True
            while True:
                data = c.sock.recv(65536)
                if not data:
                    self.close(c)
                    return
                if c.stream:
                    continue
                c.request += data
                if len(c.request) > 65536:
                    self.close(c)
                    return
                if b"\r\n\r\n" in c.request:
                    self.answer(c)
                    if c.sock.fileno() < 0:
                        return
        except ssl.SSLWantWriteError:
            self.epoll.modify(c.sock.fileno(), select.EPOLLIN | select.EPOLLOUT)
        except (BlockingIOError, InterruptedError, ssl.SSLWantReadError):
            pass
        except (OSError, ssl.SSLError):
            self.close(c)

    def answer(self, c):
        target = c.request.split(b" ", 2)[1] if c.request.count(b" ") >= 2 else b""
        c.stream = True  # answered: what the client sends later is read and dropped
        if target.startswith(b"/stream"):
            self.streams.add(c.sock.fileno())
            self.send(c, STREAM_HEAD)
        elif target.startswith(b"/burst"):
            event = chunk(BURST_EVENT)
            for fd in list(self.streams):
                s = self.connections.get(fd)
                if s is not None:
                    self.send(s, event)
            body = b"%d\n" % len(self.streams)
            c.close_after = True
            self.send(c, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        else:
            c.close_after = True
            self.send(c, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def run(self, deadline):
        while time.monotonic() < deadline:
            for fd, mask in self.epoll.poll(1.0):
                if fd == 0:
                    if not os.read(0, 4096):
                        return
                    continue
                if fd in self.listeners:
                    self.accept(*self.listeners[fd])
                    continue
                c = self.connections.get(fd)
                if c is None:
                    continue
                if mask & select.EPOLLOUT and c.handshaken and c.out:
                    self.flush(c)
                if fd in self.connections and mask & (select.EPOLLIN | select.EPOLLOUT | select.EPOLLHUP | select.EPOLLERR):
                    self.advance(c)


def main():
    parser = argparse.ArgumentParser(description="many idle event streams on one epoll loop")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--seconds", type=float, default=900)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(context)
    http_port = server.listen(False)
    https_port = server.listen(True) if context else 0
    try:
        server.epoll.register(0, select.EPOLLIN)
    except OSError:
        pass  # not a pipe or terminal: the time limit alone ends the server
    print("scale-server: http %d https %d" % (http_port, https_port), flush=True)
    server.run(time.monotonic() + args.seconds)


if __name__ == "__main__":
    main()
