// The one playback clock and how a POV's video follows it, as pure rules.
import type { GroupMember, MarkerRecord, VideoRecord } from '../api/types';
import { findMember, memberColor, povLabel } from './format';

/** The element is re-seeked only when it is further than this from its target. */
export const SEEK_DEAD_BAND_S = 0.4;
/** The playhead follows the element only when the two differ by more than this. */
export const FOLLOW_DEAD_BAND_S = 0.25;
export const CLOCK_TICK_MS = 250;
/** How far the playing picture may be from the clock as it steps before the picture leads. */
export const STEP_FOLLOW_BAND_S = 0.125;
export const CLOCK_STEP_S = 0.25;
export const DEFAULT_PULL_SECONDS = 300;

export const VIDEO_LOAD_ERROR = 'This video could not be loaded. Try an MP4/WebM/MOV file if the linked file is an MKV.';

export interface PovEntry {
  key: string;
  label: string;
  color: string;
  deathAt: number | null;
  state: string;
}

/** The pull's length in seconds: its duration when it has one, else five minutes. */
export function pullDurationSeconds(durationMs: number | null | undefined): number {
  return durationMs ? durationMs / 1000 : DEFAULT_PULL_SECONDS;
}

/**
 * The one mapping between the pull's clock and a POV file's own time, for the stage, its clock
 * and the clip export. The offset is when the file's first frame comes, from the pull's start
 * (negative when the recording began earlier): pull second p is file second p − offset.
 */
export const fileTimeAt = (pullSeconds: number, offsetSeconds: number): number => pullSeconds - offsetSeconds;
/** The pull's clock at a moment of the file: the inverse of `fileTimeAt`. */
export const pullTimeAt = (fileSeconds: number, offsetSeconds: number): number => fileSeconds + offsetSeconds;

/** Where the element should be for the playhead: the file's time then, never before 0. */
export function seekTarget(playhead: number, offsetSeconds: number): number {
  return Math.max(0, fileTimeAt(playhead, offsetSeconds));
}

/**
 * The stretch of the file that shows the pull from `start` for `length` seconds, as the stage
 * shows it; cut to the file's start, and null when none of it is in the file.
 */
export function fileStretch(start: number, length: number, offsetSeconds: number): { startSecs: number; durationSecs: number } | null {
  const first = seekTarget(start, offsetSeconds);
  const end = fileTimeAt(start + length, offsetSeconds);
  return end > first ? { startSecs: first, durationSecs: end - first } : null;
}

/**
 * The time to set on the element, or null when it is close enough to leave alone. A moment after
 * the recording's end shows its last frame (the element's length, when it knows it).
 */
export function seekTo(currentTime: number, playhead: number, offsetSeconds: number, length = Infinity): number | null {
  const target = Math.min(seekTarget(playhead, offsetSeconds), Number.isFinite(length) ? length : Infinity);
  return Math.abs(currentTime - target) > SEEK_DEAD_BAND_S ? target : null;
}

/** The playhead a time update of the playing element asks for, or null to keep the clock. */
export function followPlayhead(currentTime: number, offsetSeconds: number, playhead: number, duration: number): number | null {
  const t = Math.min(duration, pullTimeAt(currentTime, offsetSeconds));
  return Math.abs(t - playhead) > FOLLOW_DEAD_BAND_S ? t : null;
}

/**
 * One tick of the clock: the next playhead and whether the clock keeps running. The step is the
 * time that really passed since the last tick (0.25 s on time), so a late or skipped timer on a
 * busy machine does not leave the clock behind the picture.
 */
export function clockTick(
  playhead: number,
  duration: number,
  elapsedSeconds = CLOCK_STEP_S,
  picture: number | null = null
): { playhead: number; playing: boolean } {
  const step = Number.isFinite(elapsedSeconds) && elapsedSeconds > 0 ? Math.min(elapsedSeconds, 1) : CLOCK_STEP_S;
  let next = playhead + step;
  // As the clock steps, a playing picture further off than half a step leads: the element is not
  // moved by this, so the clock and the picture cannot correct each other back and forth.
  if (picture !== null && Number.isFinite(picture) && Math.abs(picture - next) > STEP_FOLLOW_BAND_S) next = picture;
  next = Math.min(duration, next);
  return { playhead: next, playing: next < duration };
}

export function videoLoadError(error: unknown): string {
  const message =
    error instanceof Error
      ? error.message
      : typeof (error as { message?: unknown })?.message === 'string'
        ? (error as { message: string }).message
        : '';
  return message.trim() ? message : VIDEO_LOAD_ERROR;
}

const STATE_TEXT: Record<string, string> = {
  uploading: 'uploading',
  processing: 'processing',
  ready: 'ready',
  failed: 'upload failed'
};

export function povStateText(pov: Pick<PovEntry, 'state'> | null | undefined): string {
  if (!pov) return 'no POV selected';
  return STATE_TEXT[pov.state] ?? pov.state;
}

/** A video's offset in ms: the page's own value, else the record's sync offset, else 0. */
export function offsetOf(video: VideoRecord | undefined, offsets: Record<string, number>): number {
  if (!video) return 0;
  return offsets[video.id] ?? video.sync_offset_ms ?? 0;
}

export function activePov(povs: PovEntry[], activeKey: string): PovEntry | null {
  return povs.find((p) => p.key === activeKey) ?? povs[0] ?? null;
}

/**
 * How many POVs of a pull the stage keeps loaded (paused at the clock's moment) besides the one it
 * shows: a full party. Each holds a player and a connection to the media server.
 */
export const KEPT_POVS = 8;

/**
 * The POVs the stage keeps loaded, most recently shown first: the active one, those kept before
 * that are still in the pull, then up to `fillUp` more of the pull's others in list order (none
 * until the active one has loaded); at most `limit`, so the one shown longest ago goes first.
 */
export function keptPovs(previous: string[], activeKey: string | null, povKeys: string[], fillUp: number, limit = KEPT_POVS): string[] {
  const inPull = new Set(povKeys);
  const kept: string[] = [];
  const add = (key: string) => {
    if (inPull.has(key) && !kept.includes(key)) kept.push(key);
  };
  if (activeKey !== null) add(activeKey);
  previous.forEach(add);
  const filled = povKeys.filter((key) => !kept.includes(key)).slice(0, Math.max(0, fillUp));
  filled.forEach(add);
  return kept.slice(0, Math.max(1, limit));
}

export { isDead } from './format';

/**
 * When each character first died in the list, by the lowercased name a death marker names: one
 * pass over the markers, however many POVs look a name up.
 */
function firstDeaths(markers: MarkerRecord[]): Map<string, number> {
  const deaths = new Map<string, number>();
  for (const marker of markers) {
    if (marker.marker_type !== 'death') continue;
    const target = marker.metadata?.target_name;
    if (typeof target !== 'string' || target.trim() === '') continue;
    const name = target.toLowerCase();
    if (!deaths.has(name)) deaths.set(name, marker.timestamp_ms / 1000);
  }
  return deaths;
}

function deathAt(characterName: string | null | undefined, deaths: Map<string, number>): number | null {
  const name = characterName?.trim().toLowerCase();
  return name ? (deaths.get(name) ?? null) : null;
}

/** One POV entry per video of the pull, labelled and coloured by the uploader's roster entry. */
export function buildPovList(videos: VideoRecord[], members: GroupMember[] | null | undefined, markers: MarkerRecord[]): PovEntry[] {
  const deaths = firstDeaths(markers);
  return videos.map((video) => {
    const member = findMember(members, video.uploader_id);
    return {
      key: video.id,
      label: povLabel(member),
      color: memberColor(member),
      deathAt: deathAt(member?.character_name, deaths),
      state: video.state
    };
  });
}
