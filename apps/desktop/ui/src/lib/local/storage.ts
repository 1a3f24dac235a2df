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

/** The prefix of every entry of the record layout (see records.ts). */
export const RECORDS_PREFIX = 'tarvio.localRaid.records/';
const isIndexedKey = (key: string) => isDocumentKey(key) || key.startsWith(RECORDS_PREFIX);

/** A conditional write found the store changed since the page read it. */
export class StaleStateError extends Error {
  constructor() {
    super('Local raid storage was changed by another window.');
    this.name = 'StaleStateError';
  }
}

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

/** The error of the request an error event came from; WebKit leaves the transaction's own null then. */
const requestError = (event: Event | undefined): DOMException | null =>
  ((event?.target as IDBRequest | null | undefined)?.error as DOMException | null | undefined) ?? null;

// One connection for every storage and adapter of the page, opened on first need.
let connection: Promise<IDBDatabase> | null = null;

function forget(which: Promise<IDBDatabase>) {
  if (connection === which) connection = null;
}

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
        forget(opening);
      };
      // The storage process went away (WebKit restarts it): the next operation opens again.
      db.onclose = () => forget(opening);
      resolve(db);
    };
    request.onerror = () => reject(errorOr(request.error, OPEN_FAILED_TEXT));
    request.onblocked = () => reject(new Error(BLOCKED_TEXT));
  });
  connection = opening;
  opening.catch(() => forget(opening));
  return opening;
}

/** Forgets the shared connection (tests that replace the IndexedDB factory). */
export function closeLocalConnection() {
  const open = connection;
  connection = null;
  open?.then((db) => db.close()).catch(() => undefined);
}

/** A transaction on the store; a connection found closed is opened again once. */
async function transaction(factory: IDBFactory, mode: IDBTransactionMode): Promise<IDBTransaction> {
  for (let attempt = 0; ; attempt++) {
    const opening = openConnection(factory);
    const db = await opening;
    try {
      return db.transaction(IDB_STORE, mode);
    } catch (error) {
      forget(opening);
      if (attempt > 0 || (error as { name?: string })?.name !== 'InvalidStateError') throw error;
    }
  }
}

async function idbRead(factory: IDBFactory, key: string): Promise<unknown> {
  const tx = await transaction(factory, 'readonly');
  return new Promise((resolve, reject) => {
    const request = tx.objectStore(IDB_STORE).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? errorOr(tx.error, READ_ABORTED_TEXT));
    tx.onabort = () => reject(errorOr(tx.error, READ_ABORTED_TEXT));
  });
}

async function idbChange(factory: IDBFactory, change: (store: IDBObjectStore) => void, failed: string, aborted: string) {
  const tx = await transaction(factory, 'readwrite');
  return new Promise<void>((resolve, reject) => {
    let failure: Error | null = null;
    tx.oncomplete = () => resolve();
    tx.onerror = (event) => reject((failure ??= requestError(event) ?? errorOr(tx.error, failed)));
    tx.onabort = () => reject(failure ?? errorOr(tx.error, aborted));
    change(tx.objectStore(IDB_STORE));
  });
}

const rangeOf = (prefix: string) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

/** Local storage, with the document keys in IndexedDB when the page has it. */
export class LocalKvStorage implements KvStorage {
  readonly #local: Storage;
  readonly #idb: IDBFactory | null;
  // The store of the transaction `commitIf` is filling: setItem and removeItem join it.
  #batch: IDBObjectStore | null = null;

  constructor(local: Storage, idb: IDBFactory | null = globalThis.indexedDB ?? null) {
    this.#local = local;
    this.#idb = idb;
  }

  /** Whether the entries live in IndexedDB, where the record layout is kept. */
  get indexed(): boolean {
    return this.#idb !== null;
  }

  async getItem(key: string): Promise<string | null> {
    if (!this.#idb || !isIndexedKey(key)) return this.#local.getItem(key);
    const value = await idbRead(this.#idb, key);
    if (typeof value === 'string') return value;
    const earlier = this.#local.getItem(key);
    if (earlier === null) return null;
    // A document an earlier build kept in local storage moves into IndexedDB on first read.
    await this.setItem(key, earlier);
    return earlier;
  }

  /** Inside the work of `commitIf` it joins that transaction and throws at once on failure. */
  setItem(key: string, value: string): void | Promise<void> {
    if (this.#batch && isIndexedKey(key)) {
      this.#batch.put(value, key);
      return;
    }
    return this.#setNow(key, value);
  }

  async #setNow(key: string, value: string): Promise<void> {
    if (!this.#idb || !isIndexedKey(key)) return this.#local.setItem(key, value);
    await idbChange(this.#idb, (store) => store.put(value, key), WRITE_FAILED_TEXT, WRITE_ABORTED_TEXT);
    this.#local.removeItem(key);
  }

  removeItem(key: string): void | Promise<void> {
    if (this.#batch && isIndexedKey(key)) {
      this.#batch.delete(key);
      return;
    }
    return this.#removeNow(key);
  }

  async #removeNow(key: string): Promise<void> {
    if (!this.#idb || !isIndexedKey(key)) return this.#local.removeItem(key);
    await idbChange(this.#idb, (store) => store.delete(key), DELETE_FAILED_TEXT, DELETE_ABORTED_TEXT);
    this.#local.removeItem(key);
  }

  /** Inside the work of `commitIf`: removes every entry whose key starts with the prefix. */
  removePrefix(prefix: string) {
    if (!this.#batch) throw new Error('removePrefix belongs inside commitIf');
    this.#batch.delete(rangeOf(prefix));
  }

  /** The local-storage copy of a key, without moving it (the record layout reads it once). */
  localCopy(key: string): string | null {
    return this.#local.getItem(key);
  }

  removeLocalCopy(key: string) {
    this.#local.removeItem(key);
  }

  /** The text entries of the given keys and of every key under the prefixes, read in one transaction. */
  async readEntries(keys: string[], prefixes: string[] = []): Promise<Map<string, string>> {
    if (!this.#idb) throw new Error('readEntries needs IndexedDB');
    const tx = await transaction(this.#idb, 'readonly');
    return new Promise((resolve, reject) => {
      const found = new Map<string, string>();
      const store = tx.objectStore(IDB_STORE);
      for (const key of keys) {
        const request = store.get(key);
        request.onsuccess = () => {
          if (typeof request.result === 'string') found.set(key, request.result);
        };
      }
      for (const prefix of prefixes) {
        const range = rangeOf(prefix);
        const names = store.getAllKeys(range);
        const values = store.getAll(range);
        values.onsuccess = () => {
          names.result.forEach((key, i) => {
            if (typeof values.result[i] === 'string') found.set(String(key), values.result[i]);
          });
        };
      }
      tx.oncomplete = () => resolve(found);
      tx.onerror = (event) => reject(requestError(event) ?? errorOr(tx.error, READ_ABORTED_TEXT));
      tx.onabort = () => reject(errorOr(tx.error, READ_ABORTED_TEXT));
    });
  }

  /**
   * One readwrite transaction holding every setItem, removeItem and removePrefix that `work`
   * makes; it commits only while the entry `guardKey` still holds `guardValue` (null: absent),
   * and fails with a StaleStateError otherwise. A failure of any step leaves every entry as it was.
   */
  async commitIf(guardKey: string, guardValue: string | null, work: () => void): Promise<void> {
    if (!this.#idb) throw new Error('commitIf needs IndexedDB');
    const tx = await transaction(this.#idb, 'readwrite');
    return new Promise<void>((resolve, reject) => {
      let failure: unknown = null;
      const fail = (error: unknown) => {
        failure ??= error ?? new Error(WRITE_FAILED_TEXT);
      };
      tx.oncomplete = () => (failure ? reject(failure) : resolve());
      tx.onerror = (event) => fail(requestError(event) ?? errorOr(tx.error, WRITE_FAILED_TEXT));
      tx.onabort = () => reject(failure ?? errorOr(tx.error, WRITE_ABORTED_TEXT));
      const store = tx.objectStore(IDB_STORE);
      const guard = store.get(guardKey);
      guard.onsuccess = () => {
        const current = typeof guard.result === 'string' ? guard.result : null;
        if (current !== guardValue) {
          fail(new StaleStateError());
          tx.abort();
        }
      };
      this.#batch = store;
      try {
        work();
      } catch (error) {
        fail(error);
        try {
          tx.abort();
        } catch {
          // already finished
        }
      } finally {
        this.#batch = null;
      }
    });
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
