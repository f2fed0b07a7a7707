#!/usr/bin/python3
"""A WebSocket server that breaks the protocol on purpose, for the client's tests.

Listens on 127.0.0.1 with a free port and prints "PORT <n>". Each connection's path
names what it does after (or instead of) a correct handshake; the first close frame the
client sends is reported on standard output as "CLOSE <path> <code>" (code 1005 for a
close without one), and a connection the client ends without a close as "GONE <path>".
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import zlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def frame(opcode, payload=b"", fin=True, rsv=0, mask=None, length=None):
    head = bytes([(0x80 if fin else 0) | rsv | opcode])
    n = len(payload) if length is None else length
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack("!H", n)
    else:
        head += bytes([m | 127]) + struct.pack("!Q", n)
    if mask:
        head += mask
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + payload


def bomb():
    # A small compressed message that inflates to 64 MiB of zeros.
    d = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = d.compress(b"\0" * (64 << 20)) + d.flush(zlib.Z_SYNC_FLUSH)
    return frame(0x2, data[:-4], rsv=0x40)


# What each path sends once the handshake is done (None: it answers the handshake
# itself, wrongly).
SCRIPTS = {
    "/masked": lambda: frame(0x1, b"hello", mask=b"\1\2\3\4"),
    "/bad-utf8": lambda: frame(0x1, b"ok \xc3\x28 no"),
    "/bad-utf8-fragments": lambda: frame(0x1, b"caf\xc3", fin=False) + frame(0x0, b"\xa9\xff"),
    "/bad-close-code": lambda: frame(0x8, struct.pack("!H", 1006)),
    "/one-byte-close": lambda: frame(0x8, b"\x03"),
    "/reserved-bits": lambda: frame(0x1, b"x", rsv=0x20),
    "/unknown-opcode": lambda: frame(0x3, b""),
    "/interleaved": lambda: frame(0x1, b"part", fin=False) + frame(0x2, b"other"),
    "/oversized-frame": lambda: frame(0x2, b"", length=1 << 40),
    "/big-message": lambda: b"".join(frame(0x2 if i == 0 else 0x0, b"x" * 65536, fin=False) for i in range(40)),
    "/bomb": bomb,
    "/ping-flood": lambda: frame(0x9, b"p" * 125) * 20000 + frame(0x1, b"after the flood"),
    "/long-ping": lambda: frame(0x9, b"p" * 126),
    "/fragmented-ping": lambda: frame(0x9, b"p", fin=False),
    "/no-close-answer": lambda: frame(0x1, b"hi"),
}


def handshake_answer(path, key, extensions):
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    if path == "/wrong-accept":
        accept = base64.b64encode(b"0123456789abcdefghij").decode()
    lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Accept: " + accept]
    if path == "/bomb" and "permessage-deflate" in extensions:
        lines.append("Sec-WebSocket-Extensions: permessage-deflate")
    if path == "/unoffered-extension":
        lines.append("Sec-WebSocket-Extensions: x-unknown")
    if path == "/no-upgrade":
        lines.remove("Upgrade: websocket")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_close(conn, path):
    buf = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            print(f"GONE {path}", flush=True)
            return
        buf += data
        while len(buf) >= 2:
            opcode, n = buf[0] & 0x0F, buf[1] & 0x7F
            at = 2
            if n == 126:
                if len(buf) < 4:
                    break
                n, at = struct.unpack("!H", buf[2:4])[0], 4
            elif n == 127:
                if len(buf) < 10:
                    break
                n, at = struct.unpack("!Q", buf[2:10])[0], 10
            if len(buf) < at + 4 + n:
                break
            mask = buf[at:at + 4]
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buf[at + 4:at + 4 + n]))
            buf = buf[at + 4 + n:]
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
                print(f"CLOSE {path} {code}", flush=True)
                if path != "/no-close-answer":
                    conn.sendall(frame(0x8, payload[:2]))
                    conn.shutdown(socket.SHUT_WR)
                else:
                    # Never answered: the client's close time-out has to end it.
                    threading.Event().wait(30)
                return


def serve(conn):
    with conn:
        conn.settimeout(30)
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
        if path == "/truncated-handshake":
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: webs")
            return
        conn.sendall(handshake_answer(path, headers.get("sec-websocket-key", ""),
                                      headers.get("sec-websocket-extensions", "")))
        script = SCRIPTS.get(path)
        if script:
            try:
                conn.sendall(script())
            except OSError:
                pass
        read_close(conn, path)


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
