export { DEFAULT_PERIOD_MS, nextNight, PresenceStore, PresenceStoreClass, type PresenceNight, type SessionGetter } from './presence.svelte';
export { currentSessionId, nightLine } from './route';
