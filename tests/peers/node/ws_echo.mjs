// A WebSocket echo server on the npm package ws, for the client's tests:
//   node ws_echo.mjs [--tls CERT KEY] [--deflate]
// Listens on 127.0.0.1 with a free port and prints "PORT <n>"; every message goes back
// unchanged (text as text, binary as binary). A text "close CODE" is answered with a close
// with that code and the reason "asked".
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

let WebSocketServer;
try {
  ({ WebSocketServer } = await import('ws'));
} catch {
  console.error('the WebSocket echo server needs the npm package ws (scripts/install-deps)');
  process.exit(2);
}

const args = process.argv.slice(2);
const tls = args.indexOf('--tls');
const server = tls >= 0
  ? https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) })
  : http.createServer();
const wss = new WebSocketServer({ server, perMessageDeflate: args.includes('--deflate'), maxPayload: 0 });
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? '' : data.toString();
    if (text.startsWith('close ')) ws.close(Number(text.slice(6)), 'asked');
    else ws.send(data, { binary: isBinary });
  });
});
server.listen(0, '127.0.0.1', () => console.log(`PORT ${server.address().port}`));
