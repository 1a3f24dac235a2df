// The local benchmark's part that runs inside a page (Debian's Chromium, or the application's
// own window): the season stored as an earlier build kept it, moved into the records, every raid
// night's positions imported; then, in a fresh page, the first request and the medians.
import { LocalApiAdapter } from '../src/lib/local/adapter.ts';
import { defaultDb, newId } from '../src/lib/local/db.ts';
import { DB_KEY, IDB_NAME, IDB_STORE, LocalKvStorage } from '../src/lib/local/storage.ts';
import { benchPaths, nightSamples, seasonDb, seasonNights } from './local-season.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function withStore(mode, work) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction(IDB_STORE, mode);
      const answer = work(tx.objectStore(IDB_STORE));
      tx.oncomplete = () => {
        db.close();
        resolve(answer.value);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

/** Characters stored in the page's local store, read entry by entry. */
export function storedSize() {
  return withStore('readonly', (store) => {
    const answer = { value: 0 };
    store.openCursor().onsuccess = (event) => {
      const cursor = event.target.result;
      if (!cursor) return;
      answer.value += String(cursor.key).length + (typeof cursor.value === 'string' ? cursor.value.length : 0);
      cursor.continue();
    };
    return answer;
  });
}

const pageStorage = () => new LocalKvStorage(localStorage, indexedDB);

export async function seed({ pulls, markers, sampleMs, chunk }, tell = async () => {}) {
  const db = seasonDb(defaultDb, newId, pulls, markers);
  const text = JSON.stringify(db);
  await withStore('readwrite', (store) => (store.put(text, DB_KEY), { value: null }));
  let start = performance.now();
  await new LocalApiAdapter(pageStorage()).readUser();
  const moveMs = performance.now() - start;
  await tell('moved', { moveMs: Math.round(moveMs), documentMiB: +(text.length / 1048576).toFixed(1) });
  start = performance.now();
  let samples = 0;
  const nights = seasonNights(db);
  for (const [n, night] of nights.entries()) {
    // A page of its own per night, as the import dialog of one evening.
    const adapter = new LocalApiAdapter(pageStorage());
    for (const batch of nightSamples(night.pulls, sampleMs, chunk)) {
      await adapter.request('POST', `/api/sessions/${night.session}/act-imports/${night.act}/positions`, {
        samples: batch,
        replace_existing: false
      });
      samples += batch.length;
    }
    if (n % 10 === 9) await tell('night', { night: n + 1, samples, seconds: Math.round((performance.now() - start) / 1000) });
  }
  return {
    moveMs,
    documentMiB: text.length / 1048576,
    samples,
    nights: nights.length,
    importSeconds: (performance.now() - start) / 1000,
    paths: benchPaths(db)
  };
}

/** A fresh page: local mode switched on, its first request, then `runs` reads and writes. */
export async function measure({ runs, paths }, tell = async () => {}) {
  if (globalThis.TARVIO_BENCH_PROBE) {
    const t = performance.now();
    await new Promise((r) => {
      const o = indexedDB.open('probe-db', 1);
      o.onsuccess = () => {
        o.result.close();
        r();
      };
      o.onupgradeneeded = () => o.result.createObjectStore('x');
    });
    const t2 = performance.now();
    const db = await new Promise((r) => {
      const o = indexedDB.open(IDB_NAME, 1);
      o.onsuccess = () => r(o.result);
    });
    const t3 = performance.now();
    await new Promise((r) => {
      const q = db.transaction(IDB_STORE).objectStore(IDB_STORE).get('x');
      q.onsuccess = r;
    });
    const t4 = performance.now();
    await new Promise((r) => {
      const q = db.transaction(IDB_STORE).objectStore(IDB_STORE).get('x');
      q.onsuccess = r;
    });
    const t5 = performance.now();
    db.close();
    await tell('probe', { probeOpenMs: t2 - t, ownOpenMs: t3 - t2, firstTxMs: t4 - t3, secondTxMs: t5 - t4 });
  }
  const start = performance.now();
  const adapter = new LocalApiAdapter(pageStorage());
  await adapter.readUser();
  const switchedOn = performance.now() - start;
  await adapter.request('GET', paths.readPath);
  const first = performance.now() - start;
  await tell('first-request', { first, switchedOn });
  const time = async (method, path, body) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      await adapter.request(method, path, body);
      times.push(performance.now() - t);
    }
    return median(times);
  };
  const read = await time('GET', paths.readPath);
  const write = await time('PATCH', paths.writePath, { status: 'wipe', note: 'bench' });
  const positions = await time('GET', paths.positionsPath);
  await tell('measured', {});
  return { first, read, write, positions, storedMiB: (await storedSize()) / 1048576 };
}
