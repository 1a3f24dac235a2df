#!/usr/bin/env node
// Local adapter benchmark (a script, not a test).
//
//   node bench/local-bench.mjs [--pulls 5000] [--markers 200000] [--runs 15] [--no-browser]
//
// Builds a document of one season of raid nights, stores it in the memory store, in
// IndexedDB (fake-indexeddb) and in Debian's Chromium's own IndexedDB, and prints the adapter's
// median time for one read route (a session's pulls) and one write route (tagging a pull), the
// first request of an activation (which parses the stored text), and the document's size.

import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { benchPaths, seasonDb } from './local-season.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => Number(args[args.indexOf(`--${name}`) + 1] ?? fallback) || fallback;
const PULLS = option('pulls', 5000);
const MARKERS = option('markers', 200000);
const RUNS = option('runs', 15);

const server = await createServer({ root: ui, configFile: false, logLevel: 'error', server: { host: '127.0.0.1', port: 0, hmr: false }, optimizeDeps: { noDiscovery: true, include: [] } });
const load = (path) => server.ssrLoadModule(join(ui, path));
const { LocalApiAdapter } = await load('src/lib/local/adapter.ts');
const { defaultDb, newId } = await load('src/lib/local/db.ts');
const { MemoryKvStorage, LocalKvStorage, DB_KEY } = await load('src/lib/local/storage.ts');
const { IDBFactory } = await import('fake-indexeddb');

/** The page's local storage; only the flag would live here. */
function pageLocalStorage() {
  const items = new Map();
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), removeItem: (k) => items.delete(k) };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function timeRoute(adapter, method, path, body) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await adapter.request(method, path, body);
    times.push(performance.now() - start);
  }
  return median(times);
}

/** First request of an activation, then the medians of the read and the write route. */
async function measure(adapter, readPath, writePath) {
  const start = performance.now();
  await adapter.request('GET', readPath);
  const first = performance.now() - start;
  const read = await timeRoute(adapter, 'GET', readPath);
  const write = await timeRoute(adapter, 'PATCH', writePath, { status: 'wipe', note: 'bench' });
  return { first, read, write };
}

const report = (name, { first, read, write }) =>
  console.log(
    `${name}: read GET /api/sessions/{s}/pulls median ${read.toFixed(1)} ms (goal 30), ` +
      `write PATCH /api/sessions/{s}/pulls/{p} median ${write.toFixed(1)} ms (goal 100), ` +
      `first request ${first.toFixed(0)} ms, ${RUNS} runs each`
  );

/** The same in Debian's Chromium, with the adapter served by Vite and its real IndexedDB. */
async function inChromium() {
  const { chromium } = await import('playwright-core');
  await server.listen();
  const address = server.httpServer.address();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${address.port}/package.json`).catch(() => undefined);
    return await page.evaluate(
      async ([runs, pulls, markers]) => {
        const { LocalApiAdapter } = await import('/src/lib/local/adapter.ts');
        const { LocalKvStorage, DB_KEY } = await import('/src/lib/local/storage.ts');
        const { defaultDb, newId } = await import('/src/lib/local/db.ts');
        const { benchPaths, seasonDb } = await import('/bench/local-season.mjs');
        const storage = new LocalKvStorage(localStorage, indexedDB);
        const db = seasonDb(defaultDb, newId, pulls, markers);
        const { readPath: read, writePath: write } = benchPaths(db);
        await storage.setItem(DB_KEY, JSON.stringify(db));
        const adapter = new LocalApiAdapter(storage);
        const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
        const time = async (method, path, body) => {
          const t = [];
          for (let i = 0; i < runs; i++) {
            const start = performance.now();
            await adapter.request(method, path, body);
            t.push(performance.now() - start);
          }
          return median(t);
        };
        const start = performance.now();
        await adapter.request('GET', read);
        const first = performance.now() - start;
        return { first, read: await time('GET', read), write: await time('PATCH', write, { status: 'wipe', note: 'bench' }) };
      },
      [RUNS, PULLS, MARKERS]
    );
  } finally {
    await browser.close();
  }
}

const db = seasonDb(defaultDb, newId, PULLS, MARKERS);
const text = JSON.stringify(db);
const bytes = Buffer.byteLength(text);
const { readPath, writePath } = benchPaths(db);

console.log(`document: ${db.sessions.length} sessions, ${db.pulls.length} pulls, ${db.markers.length} markers, ${bytes} bytes (${(bytes / 1048576).toFixed(1)} MiB)`);
for (const [name, storage] of [
  ['memory store', new MemoryKvStorage()],
  ['IndexedDB (fake-indexeddb)', new LocalKvStorage(pageLocalStorage(), new IDBFactory())]
]) {
  await storage.setItem(DB_KEY, text);
  report(name, await measure(new LocalApiAdapter(storage), readPath, writePath));
}
if (!args.includes('--no-browser')) report('Chromium IndexedDB', await inChromium());
await server.close();
