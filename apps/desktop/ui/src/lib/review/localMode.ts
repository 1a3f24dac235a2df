// What the review page takes from local mode.
import type { PullRecord, VideoRecord } from '../api/types';
import { LocalModeStore, videosCoveringPull as covering, type LocalVideoLink } from '../local';

export type { LocalVideoLink };
export { isLocalVideoKey, localVideoPath } from '../local';

export const isLocalMode = (): boolean => LocalModeStore.enabled;

export const registerVideo = (link: LocalVideoLink) =>
  LocalModeStore.registerVideo(link) as Promise<{ video: VideoRecord; pull: PullRecord | null }>;

export const videosCoveringPull = (pull: PullRecord, videos: VideoRecord[]): { video: VideoRecord; offsetMs: number }[] =>
  covering(pull as never, videos as never) as { video: VideoRecord; offsetMs: number }[];
