// A Digest-protected event stream for the integration tests:
//   node digest.mjs PORT HTDIGEST_FILE [md5|md5-sess|no-qop|md5-sess-no-qop]
// Listens on 127.0.0.1:PORT; an authorised GET gets two events and the end of the stream.
import http from 'node:http';
import auth from 'http-auth';

const [port, file, mode = 'md5'] = process.argv.slice(2);
const options = {
  md5: {},
  'md5-sess': { algorithm: 'MD5-sess' },
  'no-qop': { qop: 'none' },
  'md5-sess-no-qop': { algorithm: 'MD5-sess', qop: 'none' },
}[mode];
const digest = auth.digest({ realm: 'test', file, ...options });

const stream = digest.check((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  for (const word of ['one', 'two']) res.write(`data: ${word}\n\n`);
  res.end();
});

http.createServer(stream).listen(Number(port), '127.0.0.1');
