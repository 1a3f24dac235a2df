// The combat-log import's worker (see keptLog.ts): it parses the log, keeps the night's
// markers and sync points, and stores them through a local adapter of its own over the page's
// IndexedDB. The page's adapter finds the store changed by its generation and reads it again.

import { actImportsApi, setAdapter } from '../../api/client';
import { LocalApiAdapter } from '../../local/adapter';
import { LocalKvStorage } from '../../local/storage';
import { keptLogReceiver, type KeptReply, type KeptRequest } from './keptLog';

interface KeptWorkerScope {
  onmessage: ((event: MessageEvent<KeptRequest>) => void) | null;
  postMessage(reply: KeptReply): void;
}

/** A worker has no local storage; the record layout keeps nothing there (only the mode flag lives in it). */
const NO_LOCAL_STORAGE: Storage = {
  length: 0,
  clear: () => undefined,
  getItem: () => null,
  key: () => null,
  removeItem: () => undefined,
  setItem: () => undefined
};

// One slice of records at a time in memory: a dense night is stored without holding it twice.
setAdapter(new LocalApiAdapter(new LocalKvStorage(NO_LOCAL_STORAGE, indexedDB), { bulkyLimit: 0 }));

const scope = self as unknown as KeptWorkerScope;
const receive = keptLogReceiver((reply) => scope.postMessage(reply), {
  uploadMarkers: actImportsApi.uploadMarkers,
  uploadSyncPoints: actImportsApi.uploadSyncPoints
});
scope.onmessage = (event) => void receive(event.data);
