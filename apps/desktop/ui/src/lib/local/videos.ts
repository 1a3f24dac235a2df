// Linked video files: which videos cover a pull, and the "local:" storage keys.
import { toMs } from './db';

/** What coverage reads of a video, and of a pull. */
export interface CoverableVideo {
  captured_at?: string | null;
  duration_ms?: number | null;
  /** The pull the user linked the video to, if any. */
  fight_id?: string | null;
}
export interface PullStart {
  id?: string;
  started_at?: string | null;
  created_at?: string | null;
  duration_ms?: number | null;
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

const pullStart = (pull: PullStart) => toMs(pull.started_at) || toMs(pull.created_at);
const DEFAULT_PULL_MS = 300_000;

/**
 * Whether a video placed by its capture time covers the pull starting at t. A video without a
 * length covers the first pull of the night that starts after its own start, and no later one:
 * nothing tells how long it runs.
 */
function coversByTime(video: CoverableVideo, t: number, pulls: PullStart[]): boolean {
  if (!videoCovers(video, t)) return false;
  if (typeof video.duration_ms === 'number') return true;
  const start = toMs(video.captured_at);
  return !pulls.some((other) => {
    const s = pullStart(other);
    return s >= start && s < t;
  });
}

/**
 * How far into a video linked to the pull the pull starts: from its capture time when that
 * overlaps the pull, else 0 (the link holds even when the estimate of the capture time is off).
 */
function linkedOffsetMs(video: CoverableVideo, pull: PullStart, t: number): number {
  const start = toMs(video.captured_at);
  if (!start || !t) return 0;
  const offset = t - start;
  const videoLength = typeof video.duration_ms === 'number' ? video.duration_ms : Infinity;
  const pullLength = pull.duration_ms || DEFAULT_PULL_MS;
  return offset > videoLength || -offset > pullLength ? 0 : offset;
}

/**
 * The videos of a pull: those linked to it, and those not linked to any pull whose recording
 * runs at its start, nearest start first. A video linked to another pull is that pull's only.
 * `pulls` are the night's pulls: they decide how far a video without a length reaches, and a
 * link to a pull that is not among them counts as no link.
 */
export function videosCoveringPull<V extends CoverableVideo>(pull: PullStart, videos: V[], pulls: PullStart[] = []): CoveringVideo<V>[] {
  const t = pullStart(pull);
  const known = (id: string) => !pulls.length || pulls.some((p) => p.id === id);
  const own: CoveringVideo<V>[] = [];
  for (const video of videos) {
    if (video.fight_id && known(video.fight_id)) {
      if (pull.id !== undefined && video.fight_id === pull.id) own.push({ video, offsetMs: linkedOffsetMs(video, pull, t) });
    } else if (t && coversByTime(video, t, pulls)) {
      own.push({ video, offsetMs: Math.max(0, t - toMs(video.captured_at)) });
    }
  }
  return own.sort((a, b) => a.offsetMs - b.offsetMs);
}
