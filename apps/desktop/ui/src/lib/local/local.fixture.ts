// Test helpers: a page-like local storage and the adapter over memory or IndexedDB.
import { IDBFactory } from 'fake-indexeddb';
import { LocalApiAdapter, type AdapterOptions } from './adapter';
import { closeLocalConnection, LocalKvStorage, MemoryKvStorage, type KvStorage } from './storage';

/** The page's local storage, in memory, with an optional quota in characters. */
export class FakeLocalStorage implements Storage {
  readonly items = new Map<string, string>();
  constructor(readonly quota = Infinity) {}
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    const used = [...this.items].reduce((n, [k, v]) => (k === key ? n : n + v.length), 0);
    if (used + value.length > this.quota) throw new DOMException('quota', 'QuotaExceededError');
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}

export interface StorageKind {
  name: string;
  make(): { storage: KvStorage; local: FakeLocalStorage | null };
}

/** The two storages the adapter runs on: the memory store, and local storage with IndexedDB. */
export const STORAGE_KINDS: StorageKind[] = [
  { name: 'memory', make: () => ({ storage: new MemoryKvStorage(), local: null }) },
  {
    name: 'IndexedDB',
    make: () => {
      closeLocalConnection();
      const local = new FakeLocalStorage();
      return { storage: new LocalKvStorage(local, new IDBFactory()), local };
    }
  }
];

export const passFile: AdapterOptions['checkFile'] = async (path) => ({ file_path: path, size_bytes: 1000 });

export function memoryAdapter(options: AdapterOptions = { checkFile: passFile }) {
  return new LocalApiAdapter(new MemoryKvStorage(), options);
}

/** The local error (or any failure) a call ends in. */
export async function failure(call: Promise<unknown>): Promise<{ status?: number; message: string; body?: unknown }> {
  try {
    await call;
  } catch (error) {
    return error as { status?: number; message: string };
  }
  throw new Error('expected a failure');
}
