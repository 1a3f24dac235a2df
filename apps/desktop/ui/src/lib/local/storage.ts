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

const nameOf = (error: unknown) => (error && typeof error === 'object' ? (error as { name?: unknown }).name : undefined);

/**
 * The error a request brought of its own. An AbortError is none: every request still pending
 * when a transaction aborts gets one, whatever aborted it.
 */
function ownError(error: DOMException | null | undefined): DOMException | null {
  return error && error.name !== 'AbortError' ? error : null;
}

/**
 * How a transaction's failure is told: a request's own error (a full disk, say: WebKit leaves
 * the transaction's error null then), else the transaction's error, else the fixed text of an
 * error without one or of an abort.
 */
function failureWatch(tx: IDBTransaction, failed: string, aborted: string) {
  let failure: unknown = null;
  return {
    get failure() {
      return failure;
    },
    /** Keeps the first failure; an error event that only reports the abort waits for it. */
    onError(event: Event | undefined) {
      const target = (event?.target as IDBRequest | null | undefined)?.error as DOMException | null | undefined;
      if (nameOf(target) === 'AbortError') return;
      failure ??= ownError(target) ?? errorOr(tx.error, failed);
    },
    set(error: unknown) {
      failure ??= error;
    },
    onAbort: () => failure ?? errorOr(tx.error, aborted)
  };
}

// One connection for every storage and adapter of the page, opened on first need.
let connection: Promise<IDBDatabase> | null = null;

function forget(which: Promise<IDBDatabase>) {
  if (connection === which) connection = null;
}

function openConnection(source: FactorySource): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    const request = source.factory.open(IDB_NAME, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(IDB_STORE)) request.result.createObjectStore(IDB_STORE);
    };
    request.onsuccess = () => {
      const db = request.result;
      // An open given up for a fresh factory that answers after all: its connection goes.
      if (connection !== opening) {
        db.close();
        reject(new Error(OPEN_FAILED_TEXT));
        return;
      }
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

interface Transaction {
  tx: IDBTransaction;
  db: IDBDatabase;
  opening: Promise<IDBDatabase>;
}

/**
 * Where a storage opens its connection: the factory, and how to make another when this one
 * refuses to open because it lost its server (WebKit leaves a page's link to a restarted
 * storage process broken until the page loads again; a new document links anew).
 */
interface FactorySource {
  factory: IDBFactory;
  renew: () => IDBFactory | null;
  /** The factory refused to open for its lost server: the next open renews it. */
  refused?: boolean;
  /** How long an open may go unanswered before it is given up for a fresh factory. */
  answerMs: number;
}

/**
 * WebKit never answers an open sent while its storage process starts again, and a page's
 * factory that lost its server refuses every open: such an open is given up (after this long
 * without an answer) and sent again on a fresh factory, a few times.
 */
export const OPEN_ANSWER_MS = 5000;
const OPEN_ATTEMPTS = 4;
// An open sent while the storage process starts again is never answered: the next waits a little.
const RETRY_PAUSE_MS = 1000;
const UNANSWERED = new Error(OPEN_FAILED_TEXT);

// The frame whose document gives the page a fresh link to the storage process, if one was made.
let renewalFrame: HTMLIFrameElement | null = null;

/** The IndexedDB of a hidden same-origin frame made for it (the one made before goes); none outside a page. */
export function freshPageFactory(): IDBFactory | null {
  if (typeof document === 'undefined' || !document.body) return null;
  const frame = document.createElement('iframe');
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute('aria-hidden', 'true');
  document.body.appendChild(frame);
  renewalFrame?.remove();
  renewalFrame = frame;
  return frame.contentWindow?.indexedDB ?? null;
}

/**
 * The shared connection (opened if need be) and its promise. An open that the factory refuses
 * for its lost server, or leaves unanswered, is sent again on a fresh factory (a new frame's),
 * a second later and more each time, so the storage process has time to start again.
 */
async function openFrom(source: FactorySource): Promise<{ db: IDBDatabase; opening: Promise<IDBDatabase> }> {
  for (let attempt = 1; ; attempt++) {
    if (source.refused) {
      const fresh = source.renew();
      if (fresh) source.factory = fresh;
      source.refused = false;
    }
    const opening = openConnection(source);
    try {
      return { db: await answeredWithin(opening, source.answerMs), opening };
    } catch (error) {
      if (error !== UNANSWERED && !LOST_TEXT.test(messageOf(error))) throw error;
      forget(opening);
      source.refused = true;
      if (attempt >= OPEN_ATTEMPTS) throw error;
      await new Promise((resolve) => setTimeout(resolve, RETRY_PAUSE_MS * attempt));
    }
  }
}

function answeredWithin(opening: Promise<IDBDatabase>, ms: number): Promise<IDBDatabase> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const unanswered = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(UNANSWERED), ms);
  });
  return Promise.race([opening, unanswered]).finally(() => clearTimeout(timer));
}

/** A transaction on the store; a connection found closed is opened again once. */
async function transaction(source: FactorySource, mode: IDBTransactionMode): Promise<Transaction> {
  for (let attempt = 0; ; attempt++) {
    const { db, opening } = await openFrom(source);
    try {
      return { tx: db.transaction(IDB_STORE, mode), db, opening };
    } catch (error) {
      forget(opening);
      if (attempt > 0 || nameOf(error) !== 'InvalidStateError') throw error;
    }
  }
}

const LOST_TEXT = /connection to indexed ?d(?:b|atabase) server lost/i;

/**
 * Whether a failure came from losing the connection (WebKit's storage process went away):
 * its message says so, or the connection it ran on takes no transaction any more.
 */
const messageOf = (error: unknown) =>
  error && typeof error === 'object' ? String((error as { message?: unknown }).message ?? '') : String(error ?? '');

function connectionLost(error: unknown, { db }: Transaction): boolean {
  if (LOST_TEXT.test(messageOf(error))) return true;
  if (nameOf(error) !== 'UnknownError' && nameOf(error) !== 'InvalidStateError') return false;
  try {
    db.transaction(IDB_STORE, 'readonly').abort();
    return false;
  } catch {
    return true;
  }
}

function dropConnection(used: Transaction) {
  forget(used.opening);
  try {
    used.db.close();
  } catch {
    // already closed
  }
}

/**
 * Runs an operation in a transaction of its own; when it fails because the connection was
 * lost, opens the connection again and runs `again` once (the operation itself by default).
 */
async function reconnecting<T>(
  source: FactorySource,
  mode: IDBTransactionMode,
  run: (tx: IDBTransaction) => Promise<T>,
  again: (tx: IDBTransaction) => Promise<T> = run
): Promise<T> {
  const first = await transaction(source, mode);
  try {
    return await run(first.tx);
  } catch (error) {
    if (!connectionLost(error, first)) throw error;
    dropConnection(first);
    return again((await transaction(source, mode)).tx);
  }
}

function idbRead(source: FactorySource, key: string): Promise<unknown> {
  return reconnecting(source, 'readonly', (tx) => readOne(tx, key));
}

function readOne(tx: IDBTransaction, key: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = tx.objectStore(IDB_STORE).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(ownError(request.error) ?? errorOr(tx.error, READ_ABORTED_TEXT));
    tx.onabort = () => reject(errorOr(tx.error, READ_ABORTED_TEXT));
  });
}

/** A put or a delete of one key: the same change made again is the same, so it runs again after a lost connection. */
function idbChange(source: FactorySource, change: (store: IDBObjectStore) => void, failed: string, aborted: string) {
  return reconnecting(source, 'readwrite', (tx) => {
    const watch = failureWatch(tx, failed, aborted);
    return new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = (event) => {
        watch.onError(event);
        if (watch.failure) reject(watch.failure);
      };
      tx.onabort = () => reject(watch.onAbort());
      change(tx.objectStore(IDB_STORE));
    });
  });
}

const rangeOf = (prefix: string) => IDBKeyRange.bound(prefix, `${prefix}\uffff`);

/** Local storage, with the document keys in IndexedDB when the page has it. */
export class LocalKvStorage implements KvStorage {
  readonly #local: Storage;
  readonly #idb: FactorySource | null;
  // The store of the transaction `commitIf` is filling: setItem and removeItem join it.
  #batch: IDBObjectStore | null = null;

  /** `renew` makes another factory when this one has lost its server for good (the page's frame by default). */
  constructor(
    local: Storage,
    idb: IDBFactory | null = globalThis.indexedDB ?? null,
    renew: () => IDBFactory | null = freshPageFactory,
    answerMs = OPEN_ANSWER_MS
  ) {
    this.#local = local;
    this.#idb = idb ? { factory: idb, renew, answerMs } : null;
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
    return reconnecting(this.#idb, 'readonly', (tx) => readMany(tx, keys, prefixes));
  }

  /**
   * One readwrite transaction holding every setItem, removeItem and removePrefix that `work`
   * makes; it commits only while the entry `guardKey` still holds `guardValue` (null: absent),
   * and fails with a StaleStateError otherwise. A failure of any step leaves every entry as it was.
   * When the connection is lost on the way, the entry tells whether the commit landed before:
   * holding `landed` it did (nothing is written again); still holding `guardValue` it did not,
   * and it is made once more.
   */
  async commitIf(guardKey: string, guardValue: string | null, work: () => void, landed?: string): Promise<void> {
    if (!this.#idb) throw new Error('commitIf needs IndexedDB');
    await reconnecting(
      this.#idb,
      'readwrite',
      (tx) => this.#commitOnce(tx, guardKey, guardValue, work),
      (tx) => this.#commitOnce(tx, guardKey, guardValue, work, landed)
    );
  }

  #commitOnce(tx: IDBTransaction, guardKey: string, guardValue: string | null, work: () => void, landed?: string): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const watch = failureWatch(tx, WRITE_FAILED_TEXT, WRITE_ABORTED_TEXT);
      let alreadyThere = false;
      const abort = () => {
        try {
          tx.abort();
        } catch {
          // already finished
        }
      };
      tx.oncomplete = () => (watch.failure ? reject(watch.failure) : resolve());
      tx.onerror = (event) => watch.onError(event);
      tx.onabort = () => (alreadyThere ? resolve() : reject(watch.onAbort()));
      const store = tx.objectStore(IDB_STORE);
      const guard = store.get(guardKey);
      guard.onsuccess = () => {
        const current = typeof guard.result === 'string' ? guard.result : null;
        if (current === guardValue) return;
        if (landed !== undefined && current === landed) alreadyThere = true;
        else watch.set(new StaleStateError());
        abort();
      };
      this.#batch = store;
      try {
        work();
      } catch (error) {
        // A put refused because the transaction had already aborted tells only of the abort.
        watch.set(nameOf(error) === 'TransactionInactiveError' ? new Error(WRITE_ABORTED_TEXT) : (error ?? new Error(WRITE_FAILED_TEXT)));
        abort();
      } finally {
        this.#batch = null;
      }
    });
  }
}

function readMany(tx: IDBTransaction, keys: string[], prefixes: string[]): Promise<Map<string, string>> {
  return new Promise((resolve, reject) => {
    const watch = failureWatch(tx, READ_ABORTED_TEXT, READ_ABORTED_TEXT);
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
    tx.onerror = (event) => {
      watch.onError(event);
      if (watch.failure) reject(watch.failure);
    };
    tx.onabort = () => reject(watch.onAbort());
  });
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
