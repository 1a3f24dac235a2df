import { afterEach, describe, expect, it } from 'vitest';
import { LocalApiAdapter } from './adapter';
import { STORAGE_FULL_TEXT } from './errors';
import { failure, FakeLocalStorage, passFile } from './local.fixture';
import { closeLocalConnection, LocalKvStorage } from './storage';

afterEach(() => closeLocalConnection());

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
      for (const [key, value] of writes) value === undefined ? data.delete(key) : data.set(key, value);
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
