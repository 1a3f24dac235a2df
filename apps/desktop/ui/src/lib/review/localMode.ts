// What the review page takes from local mode.
import type { MarkerRecord } from '../api/types';
import { LocalModeStore, type LocalVideoLink } from '../local';

export type { LocalVideoLink };
export { isLocalVideoKey, localVideoPath, videosCoveringPull } from '../local';

export const isLocalMode = (): boolean => LocalModeStore.enabled;

/** A pull's markers as local mode reads them (a batch at a time, the night left unread); null outside local mode. */
export const localPullMarkers = (sessionId: string, pullId: string): Promise<MarkerRecord[]> | null =>
  LocalModeStore.enabled && LocalModeStore.adapter
    ? (LocalModeStore.adapter.pullMarkers(sessionId, pullId) as Promise<unknown[]> as Promise<MarkerRecord[]>)
    : null;

export const registerVideo = (link: LocalVideoLink) => LocalModeStore.registerVideo(link);
