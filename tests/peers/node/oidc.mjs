// An OAuth 2.0 authorization server over https on 127.0.0.1, with an event stream that
// only a token it issued may read.
//   node oidc.mjs PORT CERT KEY [ACCESS_TOKEN_SECONDS]
// Clients: "app" (secret "app-secret", Basic client authentication) and "app-post" (secret
// "post-secret", sent in the body); both may use the authorization-code, refresh-token
// and client-credentials grants with the redirect URI http://127.0.0.1:<any port>/
// (loopback, RFC 8252). The development login and consent pages accept any login.
// GET /events with "Authorization: Bearer <token>": 200 text/event-stream, one event
// "data: client=<client id> token=<token>", then the end; 401 for any other token.
import Provider from 'oidc-provider';
import https from 'node:https';
import fs from 'node:fs';

const [port, cert, key, accessTTL] = process.argv.slice(2);
const issuer = `https://127.0.0.1:${port}`;
const client = (id, secret, method) => ({
  client_id: id, client_secret: secret, application_type: 'native', token_endpoint_auth_method: method,
  redirect_uris: ['http://127.0.0.1/', 'http://127.0.0.1'], response_types: ['code'],
  grant_types: ['authorization_code', 'refresh_token', 'client_credentials'], scope: 'openid offline_access api',
});
const provider = new Provider(issuer, {
  clients: [client('app', 'app-secret', 'client_secret_basic'), client('app-post', 'post-secret', 'client_secret_post')],
  scopes: ['openid', 'offline_access', 'api'],
  features: { devInteractions: { enabled: true }, clientCredentials: { enabled: true } },
  issueRefreshToken: async (ctx, c) => c.grantTypeAllowed('refresh_token'),
  pkce: { required: () => false },
  cookies: { keys: ['fixture-cookie-key'] },
  ttl: accessTTL ? { AccessToken: Number(accessTTL) } : {},
  findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id }) }),
});
const callback = provider.callback();

async function events(req, res) {
  const auth = req.headers.authorization || '';
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
  const found = token && ((await provider.AccessToken.find(token)) || (await provider.ClientCredentials.find(token)));
  if (!found) {
    res.writeHead(401, { 'Content-Type': 'text/plain', Connection: 'close' });
    res.end(`rejected: ${auth}\n`);
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream', Connection: 'close' });
  res.end(`data: client=${found.clientId} token=${token}\n\n`);
}

https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  if (req.url === '/events') events(req, res).catch((e) => { res.writeHead(500); res.end(String(e)); });
  else callback(req, res);
}).listen(Number(port), '127.0.0.1');
