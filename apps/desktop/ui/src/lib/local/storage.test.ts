import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it } from 'vitest';
import { LocalApiAdapter } from './adapter';
import { STORAGE_FULL_TEXT } from './errors';
import { FakeLocalStorage, failure } from './local.fixture';
import { closeLocalConnection, DB_KEY, FLAG_KEY, IDB_NAME, IDB_STORE, LocalKvStorage } from './storage';

afterEach(() => closeLocalConnection());

async function rawEntry(factory: IDBFactory, key: string): Promise<unknown> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const open = factory.open(IDB_NAME, 1);
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const value = await new Promise((resolve) => {
    const request = db.transaction(IDB_STORE).objectStore(IDB_STORE).get(key);
    request.onsuccess = () => resolve(request.result);
  });
  db.close();
  return value;
}

async function putRaw(storage: LocalKvStorage, factory: IDBFactory, key: string, value: unknown) {
  await storage.getItem(DB_KEY); // opens the database and creates the store
  closeLocalConnection();
  const db = await new Promise<IDBDatabase>((resolve) => {
    const open = factory.open(IDB_NAME, 1);
    open.onsuccess = () => resolve(open.result);
  });
  await new Promise<void>((resolve) => {
    const tx = db.transaction(IDB_STORE, 'readwrite');
    tx.objectStore(IDB_STORE).put(value, key);
    tx.oncomplete = () => resolve();
  });
  db.close();
}

describe('LocalKvStorage', () => {
  it('keeps the flag in local storage and the document in IndexedDB only', async () => {
    const local = new FakeLocalStorage();
    const factory = new IDBFactory();
    const storage = new LocalKvStorage(local, factory);
    await storage.setItem(FLAG_KEY, 'true');
    await storage.setItem(DB_KEY, '{"version":1}');
    expect(local.getItem(FLAG_KEY)).toBe('true');
    expect(local.getItem(DB_KEY)).toBeNull();
    expect(await rawEntry(factory, DB_KEY)).toBe('{"version":1}');
    await storage.removeItem(DB_KEY);
    expect(await storage.getItem(DB_KEY)).toBeNull();
  });

  it('moves a document left in local storage into IndexedDB on the first read', async () => {
    const local = new FakeLocalStorage();
    local.setItem(DB_KEY, 'old document');
    const factory = new IDBFactory();
    const storage = new LocalKvStorage(local, factory);
    expect(await storage.getItem(DB_KEY)).toBe('old document');
    expect(local.getItem(DB_KEY)).toBeNull();
    expect(await rawEntry(factory, DB_KEY)).toBe('old document');
  });

  it.each([
    ['with a local copy', 'kept copy', 'kept copy'],
    ['without one', null, null]
  ])('counts an entry that is not text as missing, %s', async (_, copy, expected) => {
    const local = new FakeLocalStorage();
    const factory = new IDBFactory();
    const storage = new LocalKvStorage(local, factory);
    await putRaw(storage, factory, DB_KEY, { not: 'text' });
    if (copy) local.setItem(DB_KEY, copy);
    expect(await storage.getItem(DB_KEY)).toBe(expected);
  });

  it('without IndexedDB keeps the document in local storage, and a full one is a 507 that keeps the old text', async () => {
    const local = new FakeLocalStorage(60_000);
    const adapter = new LocalApiAdapter(new LocalKvStorage(local, null));
    await adapter.readDb();
    const before = local.getItem(DB_KEY);
    expect(before).toContain('"Local Static"');
    const error = await failure(adapter.request('POST', '/api/groups', { name: 'x'.repeat(60_000) }));
    expect(error).toMatchObject({ status: 507, message: STORAGE_FULL_TEXT, body: { error: 'local_mode', status: 507 } });
    expect(local.getItem(DB_KEY)).toBe(before);
  });
});
