#!/usr/bin/python3
"""A WebSocket server for the tests, on python3-websockets, listening on 127.0.0.1.

Prints "PORT <n>" once it listens. What a connection does depends on its path:
  /echo              every message back unchanged (text as text, binary as binary)
  /feed?n=N          N text messages "message i", then a close with 1000
  /close?code=C      a close with code C and the reason "bye"
  /ping              a ping with the payload "are you there", then echo
  /drop              the connection dropped without a close frame, after one message
  /silent            nothing at all, never answers a close
  /headers           one text message: the handshake's request headers as JSON
  /verify-echo       sends messages of every kind and checks that each comes back
                     unchanged: a close with 1000 "verified", or with 4000 naming the
                     first that did not
  /extensions        one text message: the extensions agreed ("none" for none), then a
                     close with 1000
  /refuse            the handshake answered with 403
Options: --tls CERT KEY (wss), --no-compress (refuse permessage-deflate),
--subprotocol P (may repeat: the subprotocols it accepts).
"""
import argparse
import asyncio
import http
import json
import ssl
import sys
import urllib.parse

try:
    import websockets
    import websockets.server
except ImportError:
    sys.exit("the WebSocket test server needs the Debian package python3-websockets")


async def handler(ws, path=None):
    url = urllib.parse.urlsplit(ws.path)
    query = dict(urllib.parse.parse_qsl(url.query))
    if url.path == "/echo":
        async for message in ws:
            await ws.send(message)
    elif url.path == "/feed":
        for i in range(int(query.get("n", "3"))):
            await ws.send(f"message {i}")
        await ws.close(1000, "done")
    elif url.path == "/close":
        await ws.close(int(query.get("code", "1000")), "bye")
    elif url.path == "/ping":
        await ws.ping(b"are you there")
        async for message in ws:
            await ws.send(message)
    elif url.path == "/drop":
        await ws.send("one")
        ws.transport.abort()
    elif url.path == "/silent":
        await asyncio.sleep(3600)
    elif url.path == "/headers":
        await ws.send(json.dumps({k: v for k, v in ws.request_headers.raw_items()}))
        async for message in ws:
            pass
    elif url.path == "/verify-echo":
        sent = ["hello", "gr\u00fc\u00dfe \u2713", "", "two\nlines", bytes(range(256)), b"",
                bytes((i * 7 + 3) % 256 for i in range(200000))]
        for message in sent:
            await ws.send(message)
        for i, message in enumerate(sent):
            back = await ws.recv()
            if type(back) is not type(message) or back != message:
                await ws.close(4000, f"message {i} came back changed")
                return
        await ws.close(1000, "verified")
    elif url.path == "/extensions":
        await ws.send(", ".join(e.name for e in ws.extensions) or "none")
        await ws.close(1000, "done")
    else:
        await ws.close(4404, "no such path")


async def refuse(path, headers):
    if urllib.parse.urlsplit(path).path == "/refuse":
        return http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], b"not here\n"
    return None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--no-compress", action="store_true")
    parser.add_argument("--subprotocol", action="append")
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
    kwargs = {}
    if args.subprotocol:
        kwargs["subprotocols"] = args.subprotocol
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, max_size=None,
                                compression=None if args.no_compress else "deflate",
                                ping_interval=None, close_timeout=60, process_request=refuse,
                                **kwargs) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


asyncio.run(main())
