// Linked video files: which pulls a video covers, and the "local:" storage keys.
//
// The one rule of where a linked video shows. A video whose start and length are known covers
// every pull of its raid night that its recording overlaps, whichever pull it was linked to.
// A video linked to a pull that its recording, as its capture time has it, does not overlap
// has no reliable capture time (another recorder's file dated by a copy, or one whose length is
// not known): it shows on the pull it was linked to and no other. A video linked to no pull
// and without a length covers the first pull that starts after its own start: nothing tells
// how long it runs.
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
  ended_at?: string | null;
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
  /** How far into the video the pull starts; below 0 when the recording began after the pull did. */
  offsetMs: number;
}

const pullStart = (pull: PullStart) => toMs(pull.started_at) || toMs(pull.created_at);

/** The end of a pull: its end time, else its start plus its length, else its start. */
function pullEnd(pull: PullStart, start: number): number {
  const ended = toMs(pull.ended_at);
  if (ended > start) return ended;
  return typeof pull.duration_ms === 'number' && pull.duration_ms > 0 ? start + pull.duration_ms : start;
}

const hasLength = (video: CoverableVideo) => typeof video.duration_ms === 'number' && Number.isFinite(video.duration_ms);

/** Whether a recording of known start and length overlaps the pull (a pull of no known length: runs at its start). */
function overlaps(video: CoverableVideo, pull: PullStart): boolean {
  const start = toMs(video.captured_at);
  const t = pullStart(pull);
  if (!start || !t || !hasLength(video)) return false;
  const end = start + (video.duration_ms as number);
  const until = pullEnd(pull, t);
  if (until === t) return start <= t && t <= end;
  return start < until && end > t;
}

/**
 * How a video is placed among the night's pulls: by its recording's span; only on the pull it
 * was linked to; from its start to the next pull (no length and no link); or nowhere.
 */
type Placement = 'span' | 'linked' | 'open' | 'none';

function placementOf(video: CoverableVideo, pulls: PullStart[]): Placement {
  const link = video.fight_id;
  if (link && (!pulls.length || pulls.some((p) => p.id === link))) {
    const linkedTo = pulls.find((p) => p.id === link);
    // Without the night's pulls the link cannot be checked, and decides.
    return linkedTo && overlaps(video, linkedTo) ? 'span' : 'linked';
  }
  if (!toMs(video.captured_at)) return 'none';
  return hasLength(video) ? 'span' : 'open';
}

/** A video without a length covers the first pull that starts at or after its start, and no later one. */
function coversOpenEnded(video: CoverableVideo, pull: PullStart, pulls: PullStart[]): boolean {
  const t = pullStart(pull);
  if (!videoCovers(video, t)) return false;
  const start = toMs(video.captured_at);
  return !pulls.some((other) => {
    const s = pullStart(other);
    return s >= start && s < t;
  });
}

function showsOn(video: CoverableVideo, placement: Placement, pull: PullStart, pulls: PullStart[]): boolean {
  switch (placement) {
    case 'span':
      return overlaps(video, pull);
    case 'linked':
      return pull.id !== undefined && video.fight_id === pull.id;
    case 'open':
      return coversOpenEnded(video, pull, pulls);
    default:
      return false;
  }
}

/** Whether the video shows on the pull, by the rule above; `pulls` are the night's pulls. */
export const videoShowsOnPull = (video: CoverableVideo, pull: PullStart, pulls: PullStart[] = []): boolean =>
  showsOn(video, placementOf(video, pulls), pull, pulls);

/** How far into the video the pull starts: from its capture time, or 0 for a video placed by its link alone. */
function offsetIntoVideo(video: CoverableVideo, placement: Placement, pull: PullStart): number {
  const start = toMs(video.captured_at);
  const t = pullStart(pull);
  if (!start || !t || placement === 'linked') return 0;
  return t - start;
}

/** Those that run at the pull's start first, nearest start first; then those that begin during it, earliest first. */
function byOffset(a: CoveringVideo<unknown>, b: CoveringVideo<unknown>): number {
  const late = (c: CoveringVideo<unknown>) => (c.offsetMs < 0 ? 1 : 0);
  return late(a) - late(b) || Math.abs(a.offsetMs) - Math.abs(b.offsetMs);
}

/**
 * The videos that show on a pull, by the rule above, with how far into each the pull starts.
 * `pulls` are the night's pulls: they tell whether a video agrees with the pull it was linked
 * to and how far a video without a length reaches; a link to a pull that is not among them
 * counts as no link.
 */
export function videosCoveringPull<V extends CoverableVideo>(pull: PullStart, videos: V[], pulls: PullStart[] = []): CoveringVideo<V>[] {
  const own: CoveringVideo<V>[] = [];
  for (const video of videos) {
    const placement = placementOf(video, pulls);
    if (showsOn(video, placement, pull, pulls)) own.push({ video, offsetMs: offsetIntoVideo(video, placement, pull) });
  }
  return own.sort(byOffset);
}

/** The night's pulls a video shows on, earliest start first. */
export function pullsOfVideo<P extends PullStart>(video: CoverableVideo, pulls: P[]): P[] {
  const placement = placementOf(video, pulls);
  return pulls.filter((pull) => showsOn(video, placement, pull, pulls)).sort((a, b) => pullStart(a) - pullStart(b));
}
