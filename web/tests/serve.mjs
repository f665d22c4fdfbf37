// SPDX-License-Identifier: MIT
// The built page served on 127.0.0.1 (a secure context, as WebHID needs),
// as any static server would serve it.
import {createServer} from 'node:http';
import {readFile} from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript',
  '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json', '.webmanifest': 'application/manifest+json',
};

// `files`: a folder also served, under /files/. `port`: 0 for any free one.
// `slow`: path -> milliseconds to wait before answering it, as a slow link.
export async function serve(root, {port = 0, files = null, slow = {}} = {}) {
  const server = createServer(async (request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    let base = root;
    if (files && name.startsWith('/files/')) {
      base = files;
      name = name.slice('/files'.length);
    }
    if (slow[name]) await new Promise((resolve) => setTimeout(resolve, slow[name]));
    const file = path.join(base, name === '/' ? 'index.html' : path.normalize(name));
    const inside = path.relative(base, file);
    if (inside.startsWith('..') || path.isAbsolute(inside)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/`, close: () => {
    server.closeAllConnections();
    server.close();
  }};
}
