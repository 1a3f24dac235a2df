// The key ranges of the in-memory IndexedDB, as a page has them beside its own IndexedDB.
import { IDBKeyRange } from 'fake-indexeddb';

(globalThis as { IDBKeyRange?: unknown }).IDBKeyRange ??= IDBKeyRange;
