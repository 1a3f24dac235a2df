#!/usr/bin/env node
// Local adapter benchmark (a script, not a test).
//
//   node bench/local-bench.mjs [--pulls 5000] [--markers 200000] [--sample-ms 3000] [--runs 15]
//                              [--no-browser] [--window BUILD_DIR/tarvio-ui-window]
//
// Builds one season of raid nights (5,000 pulls, 200,000 markers) and prints, per store, the
// adapter's median time for one read route (a raid night's pulls) and one write route (tagging a
// pull), the first request after local mode is switched on, and what is stored:
//   memory store and IndexedDB in Node (fake-indexeddb): the season as it is;
//   Debian's Chromium and the application's own window (WebKitGTK under Xvfb, the store players
//   have, driven through the test build's page-script hooks): the season stored as an earlier
//   build kept it, moved into the records, the position samples of a real-sized import added to
//   every raid night (eight players and the boss, one sample each every --sample-ms through every
//   pull), then a fresh page. The window run also prints the web process's memory after the first
//   request. --window needs a window-test build (scripts/build.sh) and TARVIO_WINDOW_TEST_PORT as
//   it was built with.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, createServer } from 'vite';
import { benchPaths, seasonDb } from './local-season.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(`--${name}`) ? args[args.indexOf(`--${name}`) + 1] : fallback);
const PULLS = Number(option('pulls', 5000));
const MARKERS = Number(option('markers', 200000));
const RUNS = Number(option('runs', 15));
const SAMPLE_MS = Number(option('sample-ms', 3000));
const CHUNK = 10000;
const WINDOW = option('window', null);
const seedOptions = { pulls: PULLS, markers: MARKERS, sampleMs: SAMPLE_MS, chunk: CHUNK };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (bytes) => (bytes / 1048576).toFixed(1);
const line = (name, r) =>
  console.log(
    `${name}: read median ${r.read.toFixed(1)} ms, write median ${r.write.toFixed(1)} ms, first request ${r.first.toFixed(0)} ms, stored ${r.storedMiB.toFixed(1)} MiB`
  );

async function nodeRuns() {
  const server = await createServer({
    root: ui,
    configFile: false,
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  try {
    const load = (path) => server.ssrLoadModule(join(ui, path));
    const { LocalApiAdapter } = await load('src/lib/local/adapter.ts');
    const { defaultDb, newId } = await load('src/lib/local/db.ts');
    const { MemoryKvStorage, LocalKvStorage, DB_KEY, closeLocalConnection } = await load('src/lib/local/storage.ts');
    const { IDBFactory, IDBKeyRange } = await import('fake-indexeddb');
    globalThis.IDBKeyRange ??= IDBKeyRange;
    const db = seasonDb(defaultDb, newId, PULLS, MARKERS);
    const text = JSON.stringify(db);
    const paths = benchPaths(db);
    console.log(
      `season: ${db.sessions.length} raid nights, ${db.pulls.length} pulls, ${db.markers.length} markers, ${mib(Buffer.byteLength(text))} MiB as one document`
    );
    const local = () => {
      const items = new Map();
      return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), removeItem: (k) => items.delete(k) };
    };
    const time = async (adapter, method, path, body) => {
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        const t = performance.now();
        await adapter.request(method, path, body);
        times.push(performance.now() - t);
      }
      return median(times);
    };
    const measure = async (adapter, storedMiB) => {
      const start = performance.now();
      await adapter.readUser();
      await adapter.request('GET', paths.readPath);
      const first = performance.now() - start;
      return {
        first,
        read: await time(adapter, 'GET', paths.readPath),
        write: await time(adapter, 'PATCH', paths.writePath, { status: 'wipe', note: 'bench' }),
        storedMiB
      };
    };
    const memory = new MemoryKvStorage();
    memory.setItem(DB_KEY, text);
    line('memory', await measure(new LocalApiAdapter(memory), Buffer.byteLength(text) / 1048576));

    closeLocalConnection();
    const factory = new IDBFactory();
    const indexed = new LocalKvStorage(local(), factory);
    await indexed.setItem(DB_KEY, text);
    const start = performance.now();
    await new LocalApiAdapter(indexed).readUser();
    const moved = performance.now() - start;
    const entries = await indexed.readEntries([], ['']);
    const stored = [...entries].reduce((n, [k, v]) => n + k.length + v.length, 0);
    line('fake-indexeddb', await measure(new LocalApiAdapter(indexed), stored / 1048576));
    console.log(`fake-indexeddb: moving the document into ${entries.size} records took ${moved.toFixed(0)} ms`);
  } finally {
    await server.close();
  }
}

async function chromiumRun() {
  const { chromium } = await import('playwright-core');
  const server = await createServer({
    root: ui,
    configFile: false,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, hmr: false },
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  await server.listen();
  const url = `http://127.0.0.1:${server.httpServer.address().port}/package.json`;
  const profile = await mkdtemp(join(tmpdir(), 'tarvio-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync'
    ]
  });
  try {
    const page = await context.newPage();
    page.on('console', (m) => m.type() === 'log' && console.log(`     chromium ${m.text()}`));
    await page.goto(url);
    const seeded = await page.evaluate(async (options) => {
      const { seed } = await import('/bench/local-page.mjs');
      return seed(options, async (step, data) => console.log(step, JSON.stringify(data)));
    }, seedOptions);
    await page.close();
    const fresh = await context.newPage();
    await fresh.goto(url);
    const result = await fresh.evaluate(
      async ([runs, paths]) => {
        const { measure } = await import('/bench/local-page.mjs');
        const answer = await measure({ runs, paths });
        return { ...answer, heapMiB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null };
      },
      [RUNS, seeded.paths]
    );
    line('chromium', result);
    console.log(
      `chromium: ${seeded.samples} position samples over ${seeded.nights} raid nights imported in ${seeded.importSeconds.toFixed(0)} s; the season document moved in ${seeded.moveMs.toFixed(0)} ms; positions of one pull median ${result.positions.toFixed(1)} ms; JS heap after the runs ${result.heapMiB?.toFixed(0)} MiB`
    );
  } finally {
    await context.close();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }
}

/** The page part as one script for the window's page-script hooks. */
async function pageBundle() {
  const out = await mkdtemp(join(tmpdir(), 'tarvio-bench-bundle-'));
  await build({
    root: ui,
    configFile: false,
    logLevel: 'error',
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(ui, 'bench/local-page.mjs'), formats: ['iife'], name: 'TarvioBench', fileName: () => 'bench.js' }
    }
  });
  const code = await readFile(join(out, 'bench.js'), 'utf8');
  await rm(out, { recursive: true, force: true });
  return code;
}

/** Starts the application with a page script and answers the script's result; the process is then ended. */
async function runPage(binary, env, started) {
  const child = spawn(resolve(binary), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  started(child);
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  try {
    const result = await new Promise((resolveDone, reject) => {
      child.stdout.on('data', (d) => {
        out += d;
        const found = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
        if (found) resolveDone(found);
      });
      child.on('exit', (code) => reject(new Error(`the window ended (${code}) before its result: ${out.slice(-400)} ${err.slice(-800)}`)));
    });
    if (result.startsWith('TEST-ERROR')) throw new Error(result);
    return JSON.parse(result.slice(12));
  } finally {
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.on('exit', r));
      child.kill('SIGTERM');
      await Promise.race([ended, new Promise((r) => setTimeout(r, 5000))]);
      if (child.exitCode === null) child.kill('SIGKILL');
    }
  }
}

function rssOfWebProcess(appPid) {
  for (const pid of execFileSync('ps', ['-o', 'pid=', '--ppid', String(appPid)], { encoding: 'utf8' })
    .split('\n')
    .map((s) => s.trim())
    .filter(Boolean)) {
    const status = execFileSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' });
    if (!/^Name:\s+WebKitWebProces/m.test(status)) continue;
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
  }
  return null;
}

async function windowRun(binary) {
  const { appEnv, startX } = await import('../tests/window/run.mjs');
  const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);
  const origin = `http://127.0.0.1:${port}`;
  const home = await mkdtemp(join(tmpdir(), 'tarvio-bench-window-'));
  const bundle = await pageBundle();
  const x = await startX();
  let app = null;
  const notes = {};
  const sync = createHttpServer((request, response) => {
    let body = '';
    request.on('data', (d) => (body += d));
    request.on('end', () => {
      const step = request.url.replace('/bench/', '');
      const data = body ? JSON.parse(body) : {};
      if (step === 'first-request') notes.rss = rssOfWebProcess(app.pid);
      if (step !== 'night' || data.night % 20 === 0) console.log(`     webkit ${step} ${JSON.stringify(data)}`);
      response.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
      response.end('ok');
    });
  });
  await new Promise((r) => sync.listen(port, '127.0.0.1', r));
  try {
    const tell = `const tell = (step, data) => fetch('${origin}/bench/' + step, { method: 'POST', body: JSON.stringify(data) }).catch(() => null);`;
    const seedScript = join(home, 'seed.js');
    const measureScript = join(home, 'measure.js');
    await writeFile(
      seedScript,
      `${bundle}\n${tell}
const seeded = await TarvioBench.seed(${JSON.stringify(seedOptions)}, tell);
localStorage.setItem('tarvio.bench.paths', JSON.stringify(seeded.paths));
return seeded;`
    );
    await writeFile(
      measureScript,
      `${bundle}\n${tell}
${process.env.BENCH_PROBE ? 'globalThis.TARVIO_BENCH_PROBE = true;' : ''}
// Switched on as a user does: once the sign-in page is up.
for (const end = Date.now() + 30000; !document.querySelector('.login-form') && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return await TarvioBench.measure({ runs: ${RUNS}, paths: JSON.parse(localStorage.getItem('tarvio.bench.paths')) }, tell);`
    );
    // Seeding in one start of the application; the figures in the next, a process of its own.
    const seeded = await runPage(
      binary,
      { ...appEnv(home, x.display), TARVIO_TEST_SCRIPT_FILE: seedScript, TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' },
      (child) => (app = child)
    );
    const measured = await runPage(
      binary,
      { ...appEnv(home, x.display), TARVIO_TEST_SCRIPT_FILE: measureScript },
      (child) => (app = child)
    );
    const onDisk = Number(execFileSync('du', ['-sb', join(home, 'data')], { encoding: 'utf8' }).split('\t')[0]);
    line('webkit', measured);
    console.log(
      `webkit: web process memory after the first request ${mib(notes.rss)} MiB (${(notes.rss / (measured.storedMiB * 1048576)).toFixed(2)} x stored), ${mib(onDisk)} MiB on disk; ${seeded.samples} position samples over ${seeded.nights} raid nights imported in ${seeded.importSeconds.toFixed(0)} s; the season document (${seeded.documentMiB.toFixed(1)} MiB) moved in ${seeded.moveMs.toFixed(0)} ms; positions of one pull median ${measured.positions.toFixed(1)} ms`
    );
  } finally {
    if (app && app.exitCode === null) app.kill('SIGKILL');
    sync.close();
    x.stop();
    await rm(home, { recursive: true, force: true });
  }
}

console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
await nodeRuns();
if (!args.includes('--no-browser')) await chromiumRun();
if (WINDOW) await windowRun(WINDOW);
console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
