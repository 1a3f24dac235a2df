// Key-value storage of local mode: local storage for small keys, IndexedDB for the document.

export interface KvStorage {
  getItem(key: string): string | null | Promise<string | null>;
  setItem(key: string, value: string): void | Promise<void>;
  removeItem(key: string): void | Promise<void>;
}

export const FLAG_KEY = 'tarvio.localRaid.enabled';
export const DB_KEY = 'tarvio.localRaid.db.v1';
export const IDB_NAME = 'tarvio.localRaid';
export const IDB_STORE = 'kv';

export const OPEN_FAILED_TEXT = 'Failed to open local raid storage.';
export const BLOCKED_TEXT = 'Local raid storage is blocked by another window.';
export const READ_ABORTED_TEXT = 'Local raid storage read was aborted.';
export const WRITE_FAILED_TEXT = 'Local raid storage write failed.';
export const WRITE_ABORTED_TEXT = 'Local raid storage write was aborted.';
export const DELETE_FAILED_TEXT = 'Local raid storage delete failed.';
export const DELETE_ABORTED_TEXT = 'Local raid storage delete was aborted.';

/** Keys that hold a whole document (the live one and any copy kept aside) live in IndexedDB. */
export const isDocumentKey = (key: string) => key === DB_KEY || key.startsWith(`${DB_KEY}.`);

export class MemoryKvStorage implements KvStorage {
  readonly #items = new Map<string, string>();
  getItem(key: string) {
    return this.#items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.#items.set(key, String(value));
  }
  removeItem(key: string) {
    this.#items.delete(key);
  }
}

const errorOr = (error: DOMException | null | undefined, text: string) => error ?? new Error(text);

// One connection for every storage and adapter of the page, opened on first need.
let connection: Promise<IDBDatabase> | null = null;

function openConnection(factory: IDBFactory): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(IDB_NAME, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(IDB_STORE)) request.result.createObjectStore(IDB_STORE);
    };
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        if (connection === opening) connection = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(errorOr(request.error, OPEN_FAILED_TEXT));
    request.onblocked = () => reject(new Error(BLOCKED_TEXT));
  });
  connection = opening;
  opening.catch(() => {
    if (connection === opening) connection = null;
  });
  return opening;
}

/** Forgets the shared connection (tests that replace the IndexedDB factory). */
export function closeLocalConnection() {
  const open = connection;
  connection = null;
  open?.then((db) => db.close()).catch(() => undefined);
}

async function idbRead(factory: IDBFactory, key: string): Promise<unknown> {
  const db = await openConnection(factory);
  return new Promise((resolve, reject) => {
    const tx = db.transaction(IDB_STORE, 'readonly');
    const request = tx.objectStore(IDB_STORE).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? errorOr(tx.error, READ_ABORTED_TEXT));
    tx.onabort = () => reject(errorOr(tx.error, READ_ABORTED_TEXT));
  });
}

async function idbChange(factory: IDBFactory, change: (store: IDBObjectStore) => void, failed: string, aborted: string) {
  const db = await openConnection(factory);
  return new Promise<void>((resolve, reject) => {
    const tx = db.transaction(IDB_STORE, 'readwrite');
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(errorOr(tx.error, failed));
    tx.onabort = () => reject(errorOr(tx.error, aborted));
    change(tx.objectStore(IDB_STORE));
  });
}

/** Local storage, with the document keys in IndexedDB when the page has it. */
export class LocalKvStorage implements KvStorage {
  readonly #local: Storage;
  readonly #idb: IDBFactory | null;

  constructor(local: Storage, idb: IDBFactory | null = globalThis.indexedDB ?? null) {
    this.#local = local;
    this.#idb = idb;
  }

  async getItem(key: string): Promise<string | null> {
    if (!this.#idb || !isDocumentKey(key)) return this.#local.getItem(key);
    const value = await idbRead(this.#idb, key);
    if (typeof value === 'string') return value;
    const earlier = this.#local.getItem(key);
    if (earlier === null) return null;
    // A document an earlier build kept in local storage moves into IndexedDB on first read.
    await this.setItem(key, earlier);
    return earlier;
  }

  async setItem(key: string, value: string): Promise<void> {
    if (!this.#idb || !isDocumentKey(key)) return this.#local.setItem(key, value);
    await idbChange(this.#idb, (store) => store.put(value, key), WRITE_FAILED_TEXT, WRITE_ABORTED_TEXT);
    this.#local.removeItem(key);
  }

  async removeItem(key: string): Promise<void> {
    if (!this.#idb || !isDocumentKey(key)) return this.#local.removeItem(key);
    await idbChange(this.#idb, (store) => store.delete(key), DELETE_FAILED_TEXT, DELETE_ABORTED_TEXT);
    this.#local.removeItem(key);
  }
}

/** The page's storage: local storage (and IndexedDB) when it has it, else memory. */
export function pageStorage(): KvStorage {
  try {
    const local = globalThis.localStorage;
    if (local) return new LocalKvStorage(local);
  } catch {
    // a page that forbids storage runs in memory
  }
  return new MemoryKvStorage();
}
