// Local mode: the switch, its storage, the local document and the adapter that answers the
// service's routes from it.
export { LocalModeStore, LocalModeStoreClass, NOT_ACTIVE_TEXT } from './localMode.svelte';
export { LocalApiAdapter, KEPT_ASIDE_KEY, type LocalVideoLink, type LinkedVideo, type AdapterOptions, type FileCheck } from './adapter';
export { LocalError, STORAGE_FULL_TEXT } from './errors';
export { defaultDb, newId, nowIso, toMs, catalogueOrder, LOCAL_USER_ID, type LocalDb, type Row } from './db';
export { LocalKvStorage, MemoryKvStorage, pageStorage, closeLocalConnection, DB_KEY, FLAG_KEY, type KvStorage } from './storage';
export { PLACEHOLDER_TOKENS } from './tokens';
export {
  videosCoveringPull,
  videoCovers,
  isLocalVideoKey,
  localVideoPath,
  type CoveringVideo,
  type CoverableVideo,
  type PullStart
} from './videos';
