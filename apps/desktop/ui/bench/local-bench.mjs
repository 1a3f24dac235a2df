#!/usr/bin/env node
// Local adapter benchmark (a script, not a test).
//
//   node bench/local-bench.mjs [--pulls 5000] [--markers 200000] [--runs 15]
//
// Builds a document of one season of raid nights, stores it in the memory store and in
// IndexedDB (fake-indexeddb), and prints the adapter's median time for one read route
// (a session's pulls) and one write route (tagging a pull), and the document's size in bytes.

import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => Number(args[args.indexOf(`--${name}`) + 1] ?? fallback) || fallback;
const PULLS = option('pulls', 5000);
const MARKERS = option('markers', 200000);
const RUNS = option('runs', 15);
const PULLS_PER_NIGHT = 50;

const server = await createServer({ root: ui, configFile: false, logLevel: 'error', server: { middlewareMode: true, hmr: false } });
const load = (path) => server.ssrLoadModule(join(ui, path));
const { LocalApiAdapter } = await load('src/lib/local/adapter.ts');
const { defaultDb, newId } = await load('src/lib/local/db.ts');
const { MemoryKvStorage, LocalKvStorage, DB_KEY } = await load('src/lib/local/storage.ts');
const { IDBFactory } = await import('fake-indexeddb');

let seed = 0x2545f491;
const random = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
};

function seasonDb() {
  const db = defaultDb(Date.UTC(2025, 0, 1));
  const season = Date.UTC(2025, 0, 7, 19);
  const nights = Math.ceil(PULLS / PULLS_PER_NIGHT);
  const at = (ms) => new Date(ms).toISOString();
  for (let n = 0; n < nights; n++) {
    const night = season + n * 86_400_000 * 2;
    const session = { ...db.sessions[0], id: newId('session'), title: `Night ${n + 1}`, scheduled_for: at(night), created_at: at(night) };
    db.sessions.unshift(session);
    const act = { id: newId('act'), group_id: 'local-static', session_id: session.id, uploaded_by: 'local-user', filename: 'Network_2025.log', source_type: 'manual', source_hash: newId('hash'), encounter_count: PULLS_PER_NIGHT, fight_count: PULLS_PER_NIGHT, marker_count: 0, sync_point_count: 0, created_at: at(night), completed_at: at(night) };
    db.actImports.push(act);
    for (let i = 0; i < PULLS_PER_NIGHT && db.pulls.length < PULLS; i++) {
      const start = night + i * 300_000;
      const duration = 60_000 + Math.floor(random() * 480_000);
      db.pulls.push({
        id: newId('pull'), session_id: session.id, act_import_id: act.id, encounter_key: 'm7s', title: `Pull ${i + 1}`, sort_order: i, pull_index: i + 1,
        status: random() < 0.05 ? 'clear' : 'wipe', duration_ms: duration, boss_hp_remaining_pct: Math.round(random() * 10000) / 100,
        phase_reached_key: random() < 0.5 ? 'p2' : 'p1', note: null, tagged_by: null, tagged_at: null, fflogs_report_id: null, fflogs_fight_index: null,
        started_at: at(start), ended_at: at(start + duration), source: 'act', primary_act_import_id: null, created_at: at(start), territory_id: '1261', territory_name: 'AAC Cruiserweight M3 (Savage)'
      });
    }
  }
  const types = ['death', 'ability', 'phase', 'wipe'];
  for (let m = 0; m < MARKERS; m++) {
    const pull = db.pulls[m % db.pulls.length];
    const type = types[m % types.length];
    db.markers.push({
      id: newId('marker'), session_id: pull.session_id, video_id: null, fight_id: pull.id, act_import_id: pull.act_import_id, user_id: 'local-user',
      timestamp_ms: Math.floor(random() * pull.duration_ms), marker_type: type, label: type === 'death' ? 'Player Name3 died' : 'Brutal Impact',
      metadata: { kind: type, confidence: 'high', source_id: '40001234', source_name: 'Brute Bomber', target_id: '10FF0003', target_name: 'Player Name3' },
      created_at: pull.created_at
    });
  }
  for (const act of db.actImports) act.marker_count = MARKERS / db.actImports.length;
  return db;
}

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

const db = seasonDb();
const text = JSON.stringify(db);
const bytes = Buffer.byteLength(text);
const session = db.sessions[0];
const pull = db.pulls.find((p) => p.session_id === session.id);
const readPath = `/api/sessions/${session.id}/pulls`;
const writePath = `/api/sessions/${session.id}/pulls/${pull.id}`;

console.log(`document: ${db.sessions.length} sessions, ${db.pulls.length} pulls, ${db.markers.length} markers, ${bytes} bytes (${(bytes / 1048576).toFixed(1)} MiB)`);
for (const [name, storage] of [
  ['memory store', new MemoryKvStorage()],
  ['IndexedDB (fake-indexeddb)', new LocalKvStorage(pageLocalStorage(), new IDBFactory())]
]) {
  await storage.setItem(DB_KEY, text);
  const adapter = new LocalApiAdapter(storage);
  await adapter.request('GET', readPath); // first read of an activation parses the stored text
  const read = await timeRoute(adapter, 'GET', readPath);
  const write = await timeRoute(adapter, 'PATCH', writePath, { status: 'wipe', note: 'bench' });
  console.log(`${name}: read GET ${'/api/sessions/{s}/pulls'} median ${read.toFixed(1)} ms (goal 30), write PATCH ${'/api/sessions/{s}/pulls/{p}'} median ${write.toFixed(1)} ms (goal 100), ${RUNS} runs each`);
}
await server.close();
