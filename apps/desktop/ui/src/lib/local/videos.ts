// Linked video files: which videos cover a pull, and the "local:" storage keys.
import { toMs, type Row } from './db';

const LOCAL_PREFIX = 'local:';

export const isLocalVideoKey = (key: string | null | undefined) => typeof key === 'string' && key.startsWith(LOCAL_PREFIX);
export const localVideoPath = (key: string) => (isLocalVideoKey(key) ? key.slice(LOCAL_PREFIX.length) : key);
export const localVideoKey = (path: string) => `${LOCAL_PREFIX}${path}`;

/** Whether a video's recording spans the moment t (ms since the epoch); no duration means open-ended. */
export function videoCovers(video: Row, t: number): boolean {
  if (!t) return false;
  const start = toMs(video.captured_at);
  if (!start || t < start) return false;
  return typeof video.duration_ms !== 'number' || t <= start + video.duration_ms;
}

export interface CoveringVideo<V> {
  video: V;
  /** How far into the video the pull starts. */
  offsetMs: number;
}

export function videosCoveringPull<V extends Row>(pull: Row, videos: V[]): CoveringVideo<V>[] {
  const t = toMs(pull.started_at) || toMs(pull.created_at);
  if (!t) return [];
  return videos
    .filter((video) => videoCovers(video, t))
    .map((video) => ({ video, offsetMs: Math.max(0, t - toMs(video.captured_at)) }))
    .sort((a, b) => a.offsetMs - b.offsetMs);
}
