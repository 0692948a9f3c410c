'use strict';
// A small static HTTP server for watching a segmenter's output folder in a browser: it serves the
// player page at `/`, hls.js at `/hls.js`, and every other path from the output folder. It listens
// on 127.0.0.1 only.
//
// Run: node server.js DIR [--port N]     (port 0, the default, takes a free one)
// Use: const { createPlayerServer } = require('./server.js')

const fs = require('fs');
const http = require('http');
const path = require('path');

const PAGE_DIR = __dirname;
const HLS_JS = path.join(PAGE_DIR, 'node_modules', 'hls.js', 'dist', 'hls.min.js');

// The page's own files; everything else comes from the output folder.
const PAGE_FILES = {
  '/': path.join(PAGE_DIR, 'index.html'),
  '/index.html': path.join(PAGE_DIR, 'index.html'),
  '/player.js': path.join(PAGE_DIR, 'player.js'),
  '/player.css': path.join(PAGE_DIR, 'player.css'),
  '/hls.js': HLS_JS,
};

const CONTENT_TYPES = {
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t',
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A playlist is rewritten after every segment; a reader that lands in the middle of a rewrite sees
// a short file. Read again for a moment until it is whole (starts with the tag, ends a line).
async function readPlaylist(file) {
  let body = await fs.promises.readFile(file);
  for (let attempt = 0; attempt < 10; attempt++) {
    const text = body.toString('utf8');
    if (text.startsWith('#EXTM3U') && text.endsWith('\n')) break;
    await sleep(20);
    body = await fs.promises.readFile(file);
  }
  return body;
}

// Maps a request path into `root`, or null when it would leave it.
function resolveInside(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch (e) {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const file = path.resolve(root, '.' + path.posix.normalize('/' + decoded));
  return file === root || file.startsWith(root + path.sep) ? file : null;
}

// Options: root (the output folder), onRequest(method, urlPath, status) called after each reply.
function createPlayerServer({ root, onRequest }) {
  const rootDir = path.resolve(root);
  return http.createServer(async (request, response) => {
    const urlPath = new URL(request.url, 'http://localhost').pathname;
    const reply = (status, headers, body) => {
      response.writeHead(status, headers);
      response.end(request.method === 'HEAD' ? undefined : body);
      if (onRequest) onRequest(request.method, urlPath, status);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      reply(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' }, 'method not allowed\n');
      return;
    }
    const file = PAGE_FILES[urlPath] || resolveInside(rootDir, urlPath);
    if (!file) {
      reply(404, { 'Content-Type': 'text/plain' }, 'not found\n');
      return;
    }
    try {
      const stat = await fs.promises.stat(file);
      if (!stat.isFile()) throw Object.assign(new Error('not a file'), { code: 'ENOENT' });
      const extension = path.extname(file).toLowerCase();
      const body = extension === '.m3u8' ? await readPlaylist(file) : await fs.promises.readFile(file);
      reply(200, {
        'Content-Type': CONTENT_TYPES[extension] || 'application/octet-stream',
        'Content-Length': body.length,
        // Playlists change while a presentation is being written: never reuse an old copy.
        'Cache-Control': extension === '.m3u8' ? 'no-store' : 'no-cache',
      }, body);
    } catch (error) {
      const missing = error.code === 'ENOENT' || error.code === 'ENOTDIR';
      if (missing && urlPath === '/hls.js') {
        reply(500, { 'Content-Type': 'text/plain' }, 'hls.js is not installed: run npm ci in ' + PAGE_DIR + '\n');
      } else if (missing) {
        reply(404, { 'Content-Type': 'text/plain' }, 'not found\n');
      } else {
        reply(500, { 'Content-Type': 'text/plain' }, String(error.message) + '\n');
      }
    }
  });
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function usage(message) {
  if (message) console.error('serve: ' + message);
  console.error('usage: scripts/serve DIR [--port N]');
  process.exit(2);
}

async function main(argv) {
  let dir = null;
  let port = 0;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port' || arg.startsWith('--port=')) {
      const value = arg === '--port' ? argv[++i] : arg.slice('--port='.length);
      port = Number(value);
      if (!Number.isInteger(port) || port < 0 || port > 65535) usage('bad port: ' + value);
    } else if (arg === '-h' || arg === '--help') {
      usage();
    } else if (dir === null && !arg.startsWith('-')) {
      dir = arg;
    } else {
      usage('unexpected argument: ' + arg);
    }
  }
  if (dir === null) usage('no folder given');
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) usage('not a folder: ' + dir);
  if (!fs.existsSync(HLS_JS)) console.error('serve: warning: ' + HLS_JS + ' is missing (run npm ci in ' + PAGE_DIR + ')');

  const server = createPlayerServer({ root: dir });
  let bound;
  try {
    bound = await listen(server, port);
  } catch (error) {
    console.error('serve: cannot listen on 127.0.0.1:' + port + ': ' + error.message);
    process.exit(1);
  }

  // The page plays live.m3u8 unless told otherwise; point at the one playlist there when it has
  // another name.
  const playlists = fs.readdirSync(dir).filter((name) => name.endsWith('.m3u8'));
  const query = playlists.length === 1 && playlists[0] !== 'live.m3u8'
    ? '?src=' + encodeURIComponent(playlists[0]) : '';
  console.log('Serving ' + path.resolve(dir) + ' with the player page.');
  console.log('Open http://127.0.0.1:' + bound + '/' + query);
  if (playlists.length > 1) console.log('Playlists: ' + playlists.join(', ') + ' (pick one with ?src=NAME)');
  console.log('Press Ctrl-C to stop.');

  const stop = () => {
    console.log('Stopped.');
    server.close(() => process.exit(0));
    server.closeAllConnections();
    setTimeout(() => process.exit(0), 1000).unref();
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

module.exports = { createPlayerServer, listen };

if (require.main === module) {
  main(process.argv.slice(2));
}
