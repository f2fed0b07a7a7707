// A WebSocket client (npm ws) that runs steps against a server and prints one line for
// each: the steps and lines of tests/peers/ws_client.py, which describes them.
//   node ws_client.mjs [--ca FILE] [--no-deflate] URL STEP...
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';

const WORDS = ['alpha', 'beta', 'gamma', '\u03b4\u03ad\u03bb\u03c4\u03b1', '\u0436\u0443\u043a', '\u2713', '\u{1d11e}', 'epsilon'];
const MiB = 1 << 20;

// A small generator of its own: the payloads are the same on every run.
function random(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

function mibText() {
  const next = random(1);
  const parts = [];
  let size = 0;
  while (size < MiB - 8) {
    const word = WORDS[Math.floor(next() * WORDS.length)] + ' ';
    parts.push(word);
    size += Buffer.byteLength(word);
  }
  const text = parts.join('');
  return text + 'x'.repeat(MiB - Buffer.byteLength(text));
}

function payload(step) {
  if (step.startsWith('text:')) return step.slice('text:'.length);
  if (step === 'all-bytes') return Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  if (step === 'mib-text') return mibText();
  if (step === 'mib-binary') {
    const next = random(2);
    return Buffer.from(Array.from({ length: MiB }, () => Math.floor(next() * 256)));
  }
  throw new Error(`unknown step ${step}`);
}

const args = process.argv.slice(2);
let ca;
let deflate = true;
while (args[0]?.startsWith('--')) {
  const option = args.shift();
  if (option === '--ca') ca = readFileSync(args.shift());
  else if (option === '--no-deflate') deflate = false;
  else throw new Error(`unknown option ${option}`);
}
const [url, ...steps] = args;

const ws = new WebSocket(url, { perMessageDeflate: deflate, ca, maxPayload: 64 * MiB });
// Messages and the close as they come, taken by the steps in order.
const messages = [];
let closed = null;
let wake = () => {};
ws.on('message', (data, isBinary) => {
  messages.push({ data, isBinary });
  wake();
});
ws.on('close', (code, reason) => {
  closed = `closed ${code} ${reason.toString()}`;
  wake();
});
ws.on('error', (error) => {
  console.error(`ws_client.mjs: ${error.message}`);
});

function next() {
  return new Promise((resolve) => {
    const check = () => {
      if (messages.length) resolve(messages.shift());
      else if (closed) resolve(null);
      else wake = check;
    };
    check();
  });
}

async function main() {
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('close', () => reject(new Error(closed)));
  });
  const opened = performance.now();
  // Bytes read from the socket so far (the handshake included): the frames as they came.
  const read = () => ws._socket.bytesRead;
  let counted = read();
  console.log(`extensions: ${ws.extensions || 'none'}`);
  for (const step of steps) {
    if (step === 'oversize') {
      ws.send(Buffer.alloc(16 * MiB + 1));
    } else if (step === 'ping') {
      await new Promise((resolve) => {
        ws.once('pong', resolve);
        ws.ping('are you there');
      });
      console.log('pong');
    } else if (step === 'wire') {
      console.log(`wire ${read() - counted}`);
      counted = read();
    } else if (step.startsWith('receive:')) {
      for (let n = Number(step.slice('receive:'.length)); n > 0; --n) {
        const m = await next();
        if (!m) break;
        const ms = Math.floor(performance.now() - opened);
        console.log(`message ${ms} ${m.isBinary ? 'binary' : 'text'} ${m.isBinary ? m.data.toString('hex') : m.data.toString()}`);
      }
    } else if (step.startsWith('close:')) {
      ws.close(Number(step.slice('close:'.length)), 'bye');
    } else if (step === 'wait-close') {
      // The close line follows below.
    } else {
      const sent = payload(step);
      const binary = Buffer.isBuffer(sent);
      const bytes = binary ? sent : Buffer.from(sent);
      ws.send(sent, { binary });
      const back = await next();
      if (!back) break;
      const same = back.isBinary === binary && Buffer.compare(back.data, bytes) === 0;
      console.log(`echo ${binary ? 'binary' : 'text'} ${bytes.length} ${same ? 'same' : `differs: ${back.isBinary ? 'binary' : 'text'} of ${back.data.length} bytes`}`);
    }
    if (closed) break;
  }
  if (!closed && !steps.some((step) => step.startsWith('close:') || step === 'wait-close')) ws.close();
  while (!closed) await next();
  console.log(closed);
}

main().catch((error) => {
  console.error(`ws_client.mjs: ${error.message}`);
  process.exit(1);
});
