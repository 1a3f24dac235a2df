// What the review page takes from local mode.
import { LocalModeStore, type LocalVideoLink } from '../local';

export type { LocalVideoLink };
export { isLocalVideoKey, localVideoPath, videosCoveringPull } from '../local';

export const isLocalMode = (): boolean => LocalModeStore.enabled;

export const registerVideo = (link: LocalVideoLink) => LocalModeStore.registerVideo(link);
