// Linked video files: which videos cover a pull, and the "local:" storage keys.
import { toMs } from './db';

/** What coverage reads of a video, and of a pull. */
export interface CoverableVideo {
  captured_at?: string | null;
  duration_ms?: number | null;
}
export interface PullStart {
  started_at?: string | null;
  created_at?: string | null;
}

const LOCAL_PREFIX = 'local:';

export const isLocalVideoKey = (key: string | null | undefined) => typeof key === 'string' && key.startsWith(LOCAL_PREFIX);
export const localVideoPath = (key: string) => (isLocalVideoKey(key) ? key.slice(LOCAL_PREFIX.length) : key);
export const localVideoKey = (path: string) => `${LOCAL_PREFIX}${path}`;

/** Whether a video's recording spans the moment t (ms since the epoch); no duration means open-ended. */
export function videoCovers(video: CoverableVideo, t: number): boolean {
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

export function videosCoveringPull<V extends CoverableVideo>(pull: PullStart, videos: V[]): CoveringVideo<V>[] {
  const t = toMs(pull.started_at) || toMs(pull.created_at);
  if (!t) return [];
  return videos
    .filter((video) => videoCovers(video, t))
    .map((video) => ({ video, offsetMs: Math.max(0, t - toMs(video.captured_at)) }))
    .sort((a, b) => a.offsetMs - b.offsetMs);
}
