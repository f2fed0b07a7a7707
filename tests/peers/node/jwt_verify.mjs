// Verifies JSON Web Tokens with jose. Reads lines "ALG KEYFILE TOKEN" from the file
// named by the first argument (KEYFILE: the secret for HS*, a public key PEM
// otherwise) and prints one line per token: "ok" or "rejected <reason>". Audience
// "verifiers" and issuer "vyn-test" are required.
import { readFileSync } from 'node:fs';
import * as jose from 'jose';

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
for (const line of lines) {
  const [alg, keyfile, token] = line.split(' ');
  const key = alg.startsWith('HS') ? readFileSync(keyfile) : await jose.importSPKI(readFileSync(keyfile, 'utf8'), alg);
  try {
    await jose.jwtVerify(token, key, { algorithms: [alg], audience: 'verifiers', issuer: 'vyn-test' });
    console.log('ok');
  } catch (error) {
    console.log('rejected', error.code ?? error.name);
  }
}
