# A WebSocket client (python3-websockets) that runs steps against a server and prints
# one line for each; tests/peers/node/ws_client.mjs takes the same steps and prints the
# same lines.
#   ws_client.py [--ca FILE] [--no-deflate] URL STEP...
# First line: "extensions: " and the server's Sec-WebSocket-Extensions answer, or "none".
# Steps:
#   text:STRING   sends STRING as text and reads one message: "echo text BYTES same"
#                 when the same type and bytes came back, "echo ... differs ..." otherwise
#   all-bytes     the same with a binary message of the 256 byte values
#   mib-text      the same with 1 MiB of UTF-8 text (words, some of them not ASCII)
#   mib-binary    the same with 1 MiB of random bytes
#   oversize      sends 16 MiB and 1 byte of binary and prints nothing itself
#   ping          sends a ping and waits for its pong: "pong"
#   wire          "wire BYTES": the bytes the connection received since the last wire
#                 step (or the opening), frames as they came, compressed or not
#   receive:N     reads N messages: "message MS text|binary CONTENT", MS the
#                 milliseconds since the connection opened
#   close:CODE    closes with CODE: "closed CODE REASON" as the server answered
#   wait-close    waits for the server's close: "closed CODE REASON"
# A connection that ends unexpectedly prints "closed CODE REASON" and ends the steps.
import argparse
import asyncio
import random
import ssl
import sys
import time

import websockets

WORDS = ["alpha", "beta", "gamma", "\u03b4\u03ad\u03bb\u03c4\u03b1", "\u0436\u0443\u043a", "\u2713", "\U0001d11e", "epsilon"]


def mib_text():
    rng = random.Random(1)
    parts, size = [], 0
    while size < (1 << 20) - 8:
        word = rng.choice(WORDS) + " "
        parts.append(word)
        size += len(word.encode())
    text = "".join(parts)
    return text + "x" * ((1 << 20) - len(text.encode()))


def payload(step):
    if step.startswith("text:"):
        return step[len("text:"):]
    return {
        "all-bytes": lambda: bytes(range(256)),
        "mib-text": mib_text,
        "mib-binary": lambda: random.Random(2).randbytes(1 << 20),
    }[step]()


class CountingProtocol(websockets.WebSocketClientProtocol):
    received = 0

    def data_received(self, data):
        self.received += len(data)
        super().data_received(data)


def describe(data):
    return "text" if isinstance(data, str) else "binary"


def size(data):
    return len(data.encode()) if isinstance(data, str) else len(data)


async def run(args):
    context = None
    if args.url.startswith("wss:"):
        context = ssl.create_default_context(cafile=args.ca)
    async with websockets.connect(args.url, ssl=context, max_size=None, create_protocol=CountingProtocol,
                                  compression=None if args.no_deflate else "deflate") as ws:
        opened = time.monotonic()
        counted = 0
        print("extensions:", ws.response_headers.get("Sec-WebSocket-Extensions", "none"), flush=True)
        try:
            for step in args.steps:
                if step == "oversize":
                    await ws.send(bytes((16 << 20) + 1))
                elif step == "ping":
                    await asyncio.wait_for(await ws.ping(b"are you there"), 10)
                    print("pong", flush=True)
                elif step == "wire":
                    print("wire", ws.received - counted, flush=True)
                    counted = ws.received
                elif step.startswith("receive:"):
                    for _ in range(int(step[len("receive:"):])):
                        data = await ws.recv()
                        ms = int((time.monotonic() - opened) * 1000)
                        print("message", ms, describe(data), data if isinstance(data, str) else data.hex(), flush=True)
                elif step.startswith("close:"):
                    await ws.close(code=int(step[len("close:"):]), reason="bye")
                    print("closed", ws.close_code, ws.close_reason, flush=True)
                elif step == "wait-close":
                    await ws.wait_closed()
                    print("closed", ws.close_code, ws.close_reason, flush=True)
                else:
                    sent = payload(step)
                    await ws.send(sent)
                    back = await ws.recv()
                    same = describe(back) == describe(sent) and back == sent
                    print("echo", describe(sent), size(sent), "same" if same else
                          f"differs: {describe(back)} of {size(back)} bytes", flush=True)
        except websockets.ConnectionClosed:
            print("closed", ws.close_code, ws.close_reason, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca")
    parser.add_argument("--no-deflate", action="store_true")
    parser.add_argument("url")
    parser.add_argument("steps", nargs="*")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
