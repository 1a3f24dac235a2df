import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocalApiAdapter } from './adapter';
import { STORAGE_FULL_TEXT } from './errors';
import { failure, FakeLocalStorage, passFile } from './local.fixture';
import { indexedStorage, recordAdapter } from './records.fixture';
import { closeLocalConnection, DB_KEY, DELETE_ABORTED_TEXT, LocalKvStorage, WRITE_ABORTED_TEXT } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  closeLocalConnection();
});

type Handler = ((event: { target: unknown }) => void) | null;
interface FakeRequest {
  result?: unknown;
  error: DOMException | null;
  onsuccess: Handler;
  onerror: Handler;
}

/**
 * A small IndexedDB that fails a put for lack of room the way each engine reports it. WebKit:
 * the put's request gets the error event while the transaction's `error` is still null, then
 * the transaction aborts. Chromium: the requests succeed and the transaction aborts at commit
 * with the quota error as its `error`.
 */
function quotaFactory(engine: 'webkit' | 'chromium', putsBeforeFull: number) {
  const data = new Map<string, unknown>();
  let puts = 0;
  const later = (run: () => void) => setTimeout(run, 0);
  const inRange = (range: IDBKeyRange) => [...data.keys()].filter((key) => range.includes(key)).sort();
  const request = (): FakeRequest => ({ error: null, onsuccess: null, onerror: null });
  const transaction = () => {
    const steps: (() => boolean)[] = [];
    const writes = new Map<string, unknown>();
    let aborted = false;
    let full = false;
    const tx = {
      error: null as DOMException | null,
      oncomplete: null as (() => void) | null,
      onerror: null as Handler,
      onabort: null as (() => void) | null,
      abort() {
        if (aborted) return;
        aborted = true;
        later(() => tx.onabort?.());
      },
      objectStore: () => store
    };
    const quota = () => new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    const store = {
      get(key: string) {
        const r = request();
        steps.push(() => ((r.result = writes.has(key) ? writes.get(key) : data.get(key)), r.onsuccess?.({ target: r }), true));
        return r;
      },
      getAllKeys(range: IDBKeyRange) {
        const r = request();
        steps.push(() => ((r.result = inRange(range)), r.onsuccess?.({ target: r }), true));
        return r;
      },
      getAll(range: IDBKeyRange) {
        const r = request();
        steps.push(() => ((r.result = inRange(range).map((key) => data.get(key))), r.onsuccess?.({ target: r }), true));
        return r;
      },
      put(value: unknown, key: string) {
        const r = request();
        steps.push(() => {
          if (++puts > putsBeforeFull) full = true;
          if (engine === 'webkit' && full) {
            r.error = quota();
            r.onerror?.({ target: r });
            tx.onerror?.({ target: r }); // tx.error is still null here
            tx.abort();
            return false;
          }
          writes.set(key, value);
          r.onsuccess?.({ target: r });
          return true;
        });
        return r;
      },
      delete(key: string) {
        const r = request();
        steps.push(() => (writes.set(key, undefined), r.onsuccess?.({ target: r }), true));
        return r;
      }
    };
    later(function run() {
      while (steps.length && !aborted) if (!steps.shift()!()) return;
      if (aborted) return;
      if (full) {
        tx.error = quota();
        aborted = true;
        tx.onabort?.();
        return;
      }
      for (const [key, value] of writes) {
        if (value === undefined) data.delete(key);
        else data.set(key, value);
      }
      tx.oncomplete?.();
    });
    return tx;
  };
  const db = { transaction, close() {}, onclose: null, onversionchange: null, objectStoreNames: { contains: () => true } };
  const factory = {
    open() {
      const r = { ...request(), result: db, onupgradeneeded: null, onblocked: null };
      later(() => r.onsuccess?.({ target: r }));
      return r;
    }
  };
  return { factory: factory as unknown as IDBFactory, data };
}

describe('a full storage in the record layout', () => {
  it.each(['webkit', 'chromium'] as const)('on %s gives the 507 storage-full error and keeps the stored state', async (engine) => {
    // Room for the first start (the default document), not for the next change.
    const { factory, data } = quotaFactory(engine, 6);
    const adapter = new LocalApiAdapter(new LocalKvStorage(new FakeLocalStorage(), factory), { checkFile: passFile });
    const session = (await adapter.readDb()).sessions[0].id;
    const before = new Map(data);
    const error = await failure(adapter.request('POST', `/api/sessions/${session}/comments`, { body: 'x'.repeat(100) }));
    expect({ status: error.status, message: error.message }).toEqual({ status: 507, message: STORAGE_FULL_TEXT });
    expect(data).toEqual(before);
  });
});

describe('a write whose transaction aborts without an error of its own', () => {
  const abortAfter = (method: 'put' | 'delete', keyPart: string) => {
    const real = IDBObjectStore.prototype[method] as (this: IDBObjectStore, ...args: unknown[]) => IDBRequest;
    vi.spyOn(IDBObjectStore.prototype, method).mockImplementation(function (this: IDBObjectStore, ...args: unknown[]) {
      const request = real.apply(this, args);
      if (String(args[method === 'put' ? 1 : 0]).includes(keyPart)) this.transaction.abort();
      return request;
    });
  };
  it.each([
    ['a document write', 'put', '.aside', (s: LocalKvStorage) => s.setItem(`${DB_KEY}.aside`, 'kept'), WRITE_ABORTED_TEXT],
    ['a document delete', 'delete', '.aside', (s: LocalKvStorage) => s.removeItem(`${DB_KEY}.aside`), DELETE_ABORTED_TEXT],
    [
      'a change of the records',
      'put',
      '/groups/',
      (s: LocalKvStorage) => recordAdapter(s).request('POST', '/api/groups', { name: 'Tuesday' }),
      WRITE_ABORTED_TEXT
    ]
  ] as const)('%s answers its own text', async (_, method, keyPart, write, text) => {
    const { storage } = indexedStorage();
    await recordAdapter(storage).readUser();
    abortAfter(method, keyPart);
    expect((await failure(Promise.resolve(write(storage)))).message).toBe(text);
  });
});

/**
 * IndexedDB as WebKit's page sees it when its storage process is killed: the next transaction
 * on the old connection aborts with "Connection to Indexed Database server lost…" (after its
 * commit landed, or before), and the connection takes no transaction after that.
 */
function losingFactory(refusesAfter = false) {
  const real = new IDBFactory();
  // WebKit's page: once its server is lost, every open fails the same way.
  let refusing = false;
  const lostError = () => new DOMException('Connection to Indexed Database server lost. Refresh the page to try again', 'UnknownError');
  let armed: 'before' | 'after' | null = null;
  const opened: IDBDatabase[] = [];
  const wrapTransaction = (tx: IDBTransaction, how: 'before' | 'after'): IDBTransaction => {
    let error: DOMException | null = null;
    const handlers: Record<string, ((event?: Event) => void) | null> = { oncomplete: null, onabort: null, onerror: null };
    const failAs = () => {
      error = lostError();
      handlers.onabort?.(new Event('abort'));
    };
    tx.oncomplete = () => (how === 'after' ? failAs() : handlers.oncomplete?.());
    tx.onabort = () => (how === 'before' ? failAs() : handlers.onabort?.());
    tx.onerror = (event) => handlers.onerror?.(event);
    if (how === 'before') queueMicrotask(() => tx.abort());
    return new Proxy(tx, {
      get: (target, key) =>
        key === 'error'
          ? (error ?? target.error)
          : key in handlers
            ? handlers[key as string]
            : typeof Reflect.get(target, key) === 'function'
              ? Reflect.get(target, key).bind(target)
              : Reflect.get(target, key),
      set: (target, key, value) => (key in handlers ? ((handlers[key as string] = value), true) : Reflect.set(target, key, value))
    });
  };
  const wrapDb = (db: IDBDatabase): IDBDatabase => {
    let lost = false;
    return new Proxy(db, {
      get: (target, key) => {
        if (key !== 'transaction') {
          const value = Reflect.get(target, key);
          return typeof value === 'function' ? value.bind(target) : value;
        }
        return (names: string, mode: IDBTransactionMode) => {
          if (lost) throw new DOMException('The database connection is closing.', 'InvalidStateError');
          const tx = target.transaction(names, mode);
          if (!armed || mode !== 'readwrite') return tx;
          const how = armed;
          armed = null;
          lost = true;
          refusing = refusesAfter;
          return wrapTransaction(tx, how);
        };
      },
      set: (target, key, value) => Reflect.set(target, key, value)
    });
  };
  const factory = {
    open(name: string, version?: number) {
      if (refusing) {
        const refused = {
          error: lostError(),
          result: undefined,
          onerror: null as (() => void) | null,
          onsuccess: null,
          onupgradeneeded: null,
          onblocked: null
        };
        setTimeout(() => refused.onerror?.());
        return refused as unknown as IDBOpenDBRequest;
      }
      const request = real.open(name, version);
      return new Proxy(request, {
        get: (target, key) => {
          if (key === 'result') {
            const db = wrapDb(target.result);
            opened.push(db);
            return db;
          }
          const value = Reflect.get(target, key);
          return typeof value === 'function' ? value.bind(target) : value;
        },
        set: (target, key, value) => Reflect.set(target, key, value)
      });
    }
  } as unknown as IDBFactory;
  return { factory, real, arm: (how: 'before' | 'after') => (armed = how), opened };
}

describe('a storage process that restarts under the page', () => {
  // The page opens again on its own factory; or that one refuses for good (as WebKit's page
  // does) and the change runs again on a fresh factory (a new frame's): nothing is lost and
  // nothing is stored twice.
  it.each([
    ['before', false],
    ['after', false],
    ['before', true],
    ['after', true]
  ] as const)(
    'a change whose connection is lost %s its commit (the page refusing to open again: %s): every change is stored once, the next on a connection of its own',
    async (how, refuses) => {
      const { factory, real, arm, opened } = losingFactory(refuses);
      const adapter = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory, () => real));
      const session = (await adapter.readDb()).sessions[0].id;
      const post = (body: string) => adapter.request('POST', `/api/sessions/${session}/comments`, { body }) as Promise<{ body: string }>;
      await post('first');
      arm(how);
      expect((await post('second')).body).toBe('second');
      expect((await post('third')).body).toBe('third');
      const fresh = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), real));
      const comments = (await fresh.request('GET', `/api/sessions/${session}/comments`)) as { body: string }[];
      expect(comments.map((c) => c.body)).toEqual(['first', 'second', 'third']);
      expect(opened.length).toBeGreaterThan(refuses ? 0 : 1);
    }
  );

  // WebKit never answers an open sent while the storage process starts again: the open is
  // given up and sent on a fresh factory, so the write lands instead of hanging.
  it('an open left unanswered after the connection closed is sent again on a fresh factory', async () => {
    const real = new IDBFactory();
    let silent = false;
    let opens = 0;
    const factory = {
      open(name: string, version?: number) {
        opens++;
        return silent ? ({} as IDBOpenDBRequest) : real.open(name, version);
      }
    } as unknown as IDBFactory;
    const storage = new LocalKvStorage(new FakeLocalStorage(), factory, () => real, 50);
    const adapter = recordAdapter(storage);
    const session = (await adapter.readDb()).sessions[0].id;
    const post = (body: string) => adapter.request('POST', `/api/sessions/${session}/comments`, { body }) as Promise<{ body: string }>;
    await post('before');
    silent = true;
    closeLocalConnection();
    expect((await post('after')).body).toBe('after');
    expect(opens).toBe(2);
    const comments = (await recordAdapter(new LocalKvStorage(new FakeLocalStorage(), real)).request(
      'GET',
      `/api/sessions/${session}/comments`
    )) as { body: string }[];
    expect(comments.map((c) => c.body)).toEqual(['before', 'after']);
  });
});
