'use strict';
// S3 test peer: s3rver on 127.0.0.1, behind a proxy on 127.0.0.1 that lets a request through
// only when it carries a valid signature version 4 header (re-derived here from the request as
// it came over the wire) or a registered bearer token with its instance id. s3rver itself checks
// only the form of a signature, so this proxy is what makes a wrong signature fail.
//
// Start: node peer.js. The first line on standard output is {"endpoint": "http://127.0.0.1:N",
// "upstream": "http://127.0.0.1:M"}: the proxy, and s3rver itself (for the benches, unsigned).
// Every answer of the proxy carries "x-amz-id-2" (the host id), which s3rver does not send.
// The peer ends on SIGTERM, SIGINT or when its standard input closes.
// Control (JSON bodies): POST /__peer/keys {"id", "secret"}; POST /__peer/tokens {"token",
// "instance", "type" (default "Bearer")}; GET /__peer/stats; GET /__peer/rejected.

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const S3rver = require('s3rver');

const SKEW_MS = 15 * 60 * 1000;
const ALGORITHM = 'AWS4-HMAC-SHA256';
const UNSIGNED = 'UNSIGNED-PAYLOAD';
const HOST_ID = 'peer-host-' + crypto.randomBytes(6).toString('hex');

const keys = new Map(); // access key id -> secret
const tokens = new Map(); // "<type> <token>" -> instance id
const rejected = []; // {code, reason, canonical}
const stats = { signed: 0, bearer: 0, rejected: 0 };

function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}
function hmac(key, data) {
  return crypto.createHmac('sha256', key).update(data).digest();
}
function escapeXml(s) {
  return String(s).replace(/[<>&'"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' })[c]);
}

function sendError(res, status, code, message, extra = {}) {
  let body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${escapeXml(message)}</Message>`;
  for (const [k, v] of Object.entries(extra)) body += `<${k}>${escapeXml(v)}</${k}>`;
  body += '<RequestId>peer</RequestId></Error>';
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body), 'x-amz-id-2': HOST_ID });
  res.end(body);
}

function reject(res, status, code, message, canonical) {
  stats.rejected++;
  rejected.push({ code, reason: message, canonical: canonical || '' });
  if (canonical) process.stderr.write(`peer: ${code}: ${message}\n--- canonical request ---\n${canonical}\n---\n`);
  sendError(res, status, code, message, canonical ? { CanonicalRequest: canonical } : {});
}

// Letters, digits and - _ . ~ stay; every other byte becomes %XX.
function encodeStrict(s) {
  return encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function decodeForm(s) {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '));
  } catch (e) {
    return s;
  }
}

function compareBytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

function canonicalQuery(raw) {
  if (!raw) return '';
  const pairs = raw
    .split('&')
    .filter((p) => p.length > 0)
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? [decodeForm(p), ''] : [decodeForm(p.slice(0, eq)), decodeForm(p.slice(eq + 1))];
    });
  pairs.sort((x, y) => compareBytes(x[0], y[0]) || compareBytes(x[1], y[1]));
  return pairs.map(([k, v]) => `${encodeStrict(k)}=${encodeStrict(v)}`).join('&');
}

// Header values by lower-case name, in arrival order.
function headerValues(req) {
  const out = new Map();
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    if (!out.has(name)) out.set(name, []);
    out.get(name).push(req.rawHeaders[i + 1]);
  }
  return out;
}

function parseAuthorization(value) {
  if (!value.startsWith(ALGORITHM + ' ')) return null;
  const fields = {};
  for (const part of value.slice(ALGORITHM.length + 1).split(',')) {
    const eq = part.indexOf('=');
    if (eq < 0) return null;
    fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  if (!fields.Credential || !fields.SignedHeaders || !fields.Signature) return null;
  const scope = fields.Credential.split('/');
  if (scope.length !== 5 || scope[4] !== 'aws4_request') return null;
  return { keyId: scope[0], date: scope[1], region: scope[2], service: scope[3], signedHeaders: fields.SignedHeaders, signature: fields.Signature };
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

// The signature check of one request; null when it passes, else [status, code, message, canonical].
function checkSignature(req, auth, values) {
  const secret = keys.get(auth.keyId);
  if (secret === undefined) return [403, 'InvalidAccessKeyId', 'The access key id is not registered.', ''];
  const amzDate = (values.get('x-amz-date') || [''])[0];
  const when = parseAmzDate(amzDate);
  if (when === null) return [403, 'AccessDenied', 'X-Amz-Date is missing or malformed.', ''];
  if (Math.abs(Date.now() - when) > SKEW_MS)
    return [403, 'RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.', ''];
  if (amzDate.slice(0, 8) !== auth.date) return [403, 'SignatureDoesNotMatch', 'The credential date is not the request date.', ''];
  const payload = (values.get('x-amz-content-sha256') || [''])[0];
  if (!payload) return [400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256', ''];

  const target = req.url;
  const q = target.indexOf('?');
  const rawPath = q < 0 ? target : target.slice(0, q);
  const rawQuery = q < 0 ? '' : target.slice(q + 1);
  const names = auth.signedHeaders.split(';');
  const lines = names.map((name) => {
    const vals = (values.get(name) || []).map((v) => v.trim()).join(',');
    return `${name}:${vals}`.trim().replace(/ +/g, ' ');
  });
  const canonical = [req.method, rawPath || '/', canonicalQuery(rawQuery), lines.join('\n') + '\n', auth.signedHeaders, payload].join('\n');
  const scope = `${auth.date}/${auth.region}/${auth.service}/aws4_request`;
  const stringToSign = [ALGORITHM, amzDate, scope, sha256Hex(canonical)].join('\n');
  let key = hmac('AWS4' + secret, auth.date);
  key = hmac(key, auth.region);
  key = hmac(key, auth.service);
  key = hmac(key, 'aws4_request');
  const want = hmac(key, stringToSign).toString('hex');
  const got = Buffer.from(auth.signature);
  if (got.length !== want.length || !crypto.timingSafeEqual(got, Buffer.from(want)))
    return [403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.', canonical];
  return null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const sha = crypto.createHash('sha256');
    const md5 = crypto.createHash('md5');
    req.on('data', (c) => {
      chunks.push(c);
      sha.update(c);
      md5.update(c);
    });
    req.on('end', () => resolve({ body: Buffer.concat(chunks), sha256: sha.digest('hex'), md5: md5.digest('base64') }));
    req.on('error', reject);
  });
}

function readJson(req) {
  return readBody(req).then(({ body }) => JSON.parse(body.toString('utf8') || '{}'));
}

async function control(req, res) {
  const send = (status, value) => {
    const body = value === undefined ? '' : JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  };
  if (req.method === 'POST' && req.url === '/__peer/keys') {
    const { id, secret } = await readJson(req);
    keys.set(id, secret);
    return send(204);
  }
  if (req.method === 'POST' && req.url === '/__peer/tokens') {
    const { token, instance, type } = await readJson(req);
    tokens.set(`${type || 'Bearer'} ${token}`, instance || '');
    return send(204);
  }
  if (req.method === 'GET' && req.url === '/__peer/stats') return send(200, stats);
  if (req.method === 'GET' && req.url === '/__peer/rejected') return send(200, rejected);
  return send(404, { error: 'unknown control path' });
}

function forward(req, res, body, upstreamPort) {
  const headers = {};
  for (const [name, vals] of headerValues(req)) {
    if (name === 'authorization' || name === 'transfer-encoding' || name === 'connection') continue;
    headers[name] = vals.join(',');
  }
  headers['content-length'] = String(body.length);
  const up = http.request({ host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url, headers }, (upRes) => {
    res.writeHead(upRes.statusCode, { 'x-amz-id-2': HOST_ID, ...upRes.headers });
    upRes.pipe(res);
  });
  up.on('error', (e) => sendError(res, 502, 'PeerUpstreamError', e.message));
  up.end(body);
}

async function handle(req, res, upstreamPort) {
  if (req.url.startsWith('/__peer/')) return control(req, res);
  const values = headerValues(req);
  const authorization = (values.get('authorization') || [''])[0];
  if (!authorization) return reject(res, 403, 'AccessDenied', 'The request carries no credentials.');

  if (authorization.startsWith(ALGORITHM)) {
    const auth = parseAuthorization(authorization);
    if (!auth) return reject(res, 400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed.');
    const failure = checkSignature(req, auth, values);
    if (failure) return reject(res, ...failure);
    const { body, sha256, md5 } = await readBody(req);
    const payload = values.get('x-amz-content-sha256')[0];
    if (payload !== UNSIGNED && payload !== sha256)
      return reject(res, 400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.");
    const contentMd5 = (values.get('content-md5') || [''])[0];
    if (contentMd5 && contentMd5 !== md5)
      return reject(res, 400, 'BadDigest', 'The Content-MD5 you specified did not match what we received.');
    stats.signed++;
    return forward(req, res, body, upstreamPort);
  }

  const instance = tokens.get(authorization);
  const given = (values.get('velorin-service-instance-id') || [''])[0];
  if (instance === undefined || instance !== given)
    return reject(res, 403, 'AccessDenied', 'The token or its instance id is not registered.');
  const { body } = await readBody(req);
  stats.bearer++;
  return forward(req, res, body, upstreamPort);
}

async function main() {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tessel-s3peer-'));
  const s3 = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory, allowMismatchedSignatures: true, vhostBuckets: false });
  const upstream = await s3.run();
  const proxy = http.createServer((req, res) => {
    handle(req, res, upstream.port).catch((e) => sendError(res, 500, 'PeerError', String(e && e.stack ? e.stack : e)));
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  let ending = false;
  const end = () => {
    if (ending) return;
    ending = true;
    proxy.close();
    s3.close().finally(() => {
      fs.rmSync(directory, { recursive: true, force: true });
      process.exit(0);
    });
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', end);
  process.on('SIGINT', end);
  process.stdin.on('end', end);
  process.stdin.on('error', end);
  process.stdin.resume();
  process.stdout.write(
    JSON.stringify({ endpoint: `http://127.0.0.1:${proxy.address().port}`, upstream: `http://127.0.0.1:${upstream.port}` }) + '\n',
  );
}

main().catch((e) => {
  process.stderr.write(`peer: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
