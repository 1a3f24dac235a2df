// Helpers the browser cases share for local mode: the page's local store and "Continue locally".

/** Where the local document lives in the local store. */
export const LOCAL_DB_KEY = 'tarvio.localRaid.db.v1';

// Runs in the page: reads or writes one entry of the local store "kv".
export function pageKv([mode, key, value]) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tarvio.localRaid', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('kv', mode === 'get' ? 'readonly' : 'readwrite');
      const store = tx.objectStore('kv');
      const request = mode === 'get' ? store.get(key) : store.put(value, key);
      tx.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

// Runs in the page: the local document the page has stored, as JSON text. The page keeps it as
// records (one entry per record, per-pull batches of the bulky lists, under a head entry), put
// together here in each collection's stored order; before its first start, the old single entry.
export function pageLocalDocument() {
  const R = 'tarvio.localRaid.records/';
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tarvio.localRaid', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const store = db.transaction('kv').objectStore('kv');
      const keys = store.getAllKeys();
      const values = store.getAll();
      values.onsuccess = () => {
        db.close();
        const entries = new Map(keys.result.map((key, i) => [key, values.result[i]]));
        if (!entries.has(`${R}head`)) return resolve(entries.get('tarvio.localRaid.db.v1') ?? null);
        const doc = { version: 1, members: {}, invites: {} };
        const lists = {};
        const put = (collection, order, record) => (lists[collection] ??= []).push([order, record]);
        for (const [key, value] of entries) {
          if (!key.startsWith(R) || key === `${R}head`) continue;
          if (key === `${R}meta`) {
            Object.assign(doc, JSON.parse(value));
            continue;
          }
          const [kind, part, collection] = key.slice(R.length).split('/');
          const stored = JSON.parse(value);
          if (kind === 'members' || kind === 'invites') doc[kind][decodeURIComponent(part)] = stored;
          else if (kind === 'groups' || kind === 'sessions') put(kind, stored[0], stored[1]);
          else if (Array.isArray(stored)) put(collection, stored[0], stored[1]);
          else if (stored.r) stored.r.forEach((record, i) => put(collection, stored.o[i], record));
          else {
            // one shape: its keys, the values all share, and the others' cells, a row per record
            // ("v") or a list per key ("x"); a key with a table ("d") names its values by place
            const tables = stored.d ?? {};
            stored.o.forEach((order, i) => {
              const record = {};
              for (const key of stored.k) {
                const f = stored.f.indexOf(key);
                if (f === -1) record[key] = stored.c[key];
                else {
                  const cell = stored.x ? stored.x[f][i] : stored.v[i][f];
                  record[key] = Object.hasOwn(tables, key) ? tables[key][cell] : cell;
                }
              }
              put(collection, order, record);
            });
          }
        }
        for (const collection of [
          'groups',
          'sessions',
          'pulls',
          'markers',
          'syncPoints',
          'comments',
          'videos',
          'actImports',
          'positions',
          'mechanicEvents'
        ]) {
          doc[collection] = (lists[collection] ?? []).sort((a, b) => a[0] - b[0]).map(([, record]) => record);
        }
        resolve(JSON.stringify(doc));
      };
    };
  });
}

// Runs in the page: replaces the stored records with a whole document (JSON text) in the form an
// earlier build stored it, which the page moves into its records at its next read.
export function pageWriteLocalDocument(text) {
  const R = 'tarvio.localRaid.records/';
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tarvio.localRaid', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('kv', 'readwrite');
      tx.objectStore('kv').delete(IDBKeyRange.bound(R, `${R}\uffff`));
      tx.objectStore('kv').put(text, 'tarvio.localRaid.db.v1');
      tx.oncomplete = () => {
        db.close();
        resolve(true);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

/** The local document the page has stored. */
export async function readLocalDocument(page) {
  return JSON.parse(await page.evaluate(pageLocalDocument));
}

/** Stores a whole local document (an object or its JSON text) for the page to read next. */
export async function writeLocalDocument(page, doc) {
  await page.evaluate(pageWriteLocalDocument, typeof doc === 'string' ? doc : JSON.stringify(doc));
}

/** From the sign-in page into local mode; resolves once the page has gone home. */
export async function continueLocally(page, siteUrl) {
  await page.getByRole('button', { name: 'Continue locally' }).click();
  await page.waitForURL(siteUrl + '/');
}
