// Pure rules of the pull timeline card, the near-playhead card, the Timeline tab
// and its log picker.

import type { ActImport, EncounterRecord, FightImportLink, MarkerRecord } from '../api/types';

export const FILTER_TYPES = ['death', 'ability', 'phase', 'pull', 'wipe', 'clear'] as const;
export type FilterType = (typeof FILTER_TYPES)[number];

interface MarkerLook {
  label: string;
  token: string;
  pin: string;
  dot: string;
}

const LOOKS: Record<FilterType, MarkerLook> = {
  death: { label: 'Death', token: '--lp-mark-death', pin: 'var(--lp-mark-death)', dot: 'var(--lp-mark-death)' },
  ability: { label: 'Ability', token: '--lp-mark-ability', pin: 'var(--lp-ink-soft)', dot: 'var(--lp-ink-soft)' },
  phase: { label: 'Phase', token: '--lp-mark-phase', pin: 'var(--lp-accent)', dot: 'var(--lp-accent)' },
  pull: { label: 'Pull', token: '--lp-mark-pull', pin: 'var(--lp-ink-soft)', dot: 'var(--lp-ink-soft)' },
  wipe: { label: 'Wipe', token: '--lp-mark-wipe', pin: 'var(--lp-mark-wipe)', dot: 'var(--lp-mark-wipe)' },
  clear: { label: 'Clear', token: '--lp-mark-clear', pin: 'var(--lp-success)', dot: 'var(--lp-mark-clear)' }
};

const OTHER: MarkerLook = { label: '', token: '', pin: 'var(--lp-ink-soft)', dot: 'var(--lp-ink-soft)' };

export const isFilterType = (type: string): type is FilterType => (FILTER_TYPES as readonly string[]).includes(type);
export const markerLook = (type: string): MarkerLook => (isFilterType(type) ? LOOKS[type] : OTHER);

/** A finite number, or the fallback: what reaches a style is always a number. */
export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

/** Seconds of a marker from the pull's start. */
export const markerSeconds = (m: MarkerRecord) => finiteOr(m.timestamp_ms, 0) / 1000;

/** The card's length: the duration when above 0, else 1 s. */
export const trackLength = (duration: number) => (finiteOr(duration, 0) > 0 ? duration : 1);

/** Where a time sits on a track of length L, in percent. */
export const percentAt = (seconds: number, length: number) => (finiteOr(seconds, 0) / trackLength(length)) * 100;

export interface PhaseBand {
  name: string;
  left: number;
  width: number;
}

/** Equal bands for the encounter's phases, or one band "Pull" over the whole length. */
export function phaseBands(encounter: Pick<EncounterRecord, 'phase_definitions'> | null | undefined): PhaseBand[] {
  const phases = encounter?.phase_definitions ?? [];
  if (phases.length === 0) return [{ name: 'Pull', left: 0, width: 100 }];
  const width = 100 / phases.length;
  return phases.map((p, i) => ({ name: p.name, left: i * width, width }));
}

/** The playhead a pointer at clientX picks on a track: whole seconds, clamped to the track. */
export function seekSecondsAt(clientX: number, trackLeft: number, trackWidth: number, length: number): number {
  if (!(trackWidth > 0)) return 0;
  const x = Math.min(trackWidth, Math.max(0, clientX - trackLeft));
  return Math.round((x / trackWidth) * trackLength(length));
}

interface Nearness {
  marker: MarkerRecord;
  index: number;
  distance: number;
}

const nearerFirst = (a: Nearness, b: Nearness) => a.distance - b.distance || a.index - b.index;

/** A marker with its place in the pull's list, in a list sorted by time. */
export interface TimedMarker {
  marker: MarkerRecord;
  index: number;
  ms: number;
}

/**
 * The markers by time (ties keep list order), each with its list index: made once per change of
 * the list. A list that comes in time order already (as the page reads it) is not sorted again.
 */
export function markersByTime(markers: MarkerRecord[]): TimedMarker[] {
  const byTime: TimedMarker[] = new Array(markers.length);
  let ordered = true;
  for (let index = 0; index < markers.length; index++) {
    const marker = markers[index];
    const ms = finiteOr(marker.timestamp_ms, 0);
    if (index > 0 && ms < byTime[index - 1].ms) ordered = false;
    byTime[index] = { marker, index, ms };
  }
  return ordered ? byTime : byTime.sort((a, b) => a.ms - b.ms || a.index - b.index);
}

/** The first entry of a time-sorted list at or after `ms` (the list's length when none is). */
export function firstAtOrAfter(byTime: TimedMarker[], ms: number): number {
  let lo = 0;
  let hi = byTime.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (byTime[mid].ms < ms) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The `limit` markers nearest the playhead, as `nearestMarkers`, from a list sorted by time: only
 * the entries around the playhead are looked at, so the cost does not grow with the pull.
 */
export function nearestByTime(byTime: TimedMarker[], playhead: number, limit = 6): MarkerRecord[] {
  const wanted = Math.max(0, limit);
  const keep = Number.isNaN(wanted) ? 0 : Math.min(byTime.length, Math.trunc(wanted));
  if (keep === 0) return [];
  const at = firstAtOrAfter(byTime, playhead * 1000);
  // `keep` entries on each side hold the nearest, except where a run of equal times crosses the
  // edge: the whole run is taken, since its earlier list entries win the ties.
  let from = Math.max(0, at - keep);
  while (from > 0 && byTime[from - 1].ms === byTime[from].ms) from--;
  let to = Math.min(byTime.length, at + keep);
  while (to < byTime.length && byTime[to].ms === byTime[to - 1].ms) to++;
  return byTime
    .slice(from, to)
    .map(({ marker, index }) => ({ marker, index, distance: Math.abs(markerSeconds(marker) - playhead) }))
    .sort(nearerFirst)
    .slice(0, keep)
    .sort((a, b) => markerSeconds(a.marker) - markerSeconds(b.marker) || a.index - b.index)
    .map((n) => n.marker);
}

/** The `limit` markers nearest the playhead (ties keep list order), in time order. */
export function nearestMarkers(markers: MarkerRecord[], playhead: number, limit = 6): MarkerRecord[] {
  return nearestByTime(markersByTime(markers), playhead, limit);
}

export const isPast = (marker: MarkerRecord, playhead: number) => markerSeconds(marker) <= playhead;

export function markerCounts(markers: MarkerRecord[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const m of markers) counts[m.marker_type] = (counts[m.marker_type] ?? 0) + 1;
  return counts;
}

/** All markers by time (a stable sort), and those whose type is not hidden. */
export function timelineRows(markers: MarkerRecord[], hidden: ReadonlySet<string>) {
  const ordered = [...markers].sort((a, b) => finiteOr(a.timestamp_ms, 0) - finiteOr(b.timestamp_ms, 0));
  return { ordered, visible: ordered.filter((m) => !hidden.has(m.marker_type)) };
}

/** Index of the last visible row at or before the playhead, with 1 ms of slack; -1 for none. The rows are in time order (`timelineRows`). */
export function playheadRowIndex(visible: MarkerRecord[], playhead: number): number {
  const limit = playhead * 1000 + 1;
  let lo = 0;
  let hi = visible.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (finiteOr(visible[mid].timestamp_ms, 0) <= limit) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

const ACTOR_KEYS = ['target_name', 'actor_name', 'player_name', 'source_name'];

/** Who a row is about: the first present name of the metadata, "—" when it is not a non-blank text. */
export function markerActor(marker: Pick<MarkerRecord, 'metadata'>): string {
  const metadata = marker.metadata ?? {};
  const key = ACTOR_KEYS.find((k) => metadata[k] !== null && metadata[k] !== undefined);
  const value = key === undefined ? null : metadata[key];
  return typeof value === 'string' && value.trim() !== '' ? value : '—';
}

export const markerSource = (marker: Pick<MarkerRecord, 'act_import_id'>) => (marker.act_import_id ? 'ACT' : 'MANUAL');

export interface LogChoice {
  importId: string;
  label: string;
  importedAt: string;
  isPrimary: boolean;
  isNightDefault: boolean;
}

export function logChoicesForPull(
  fightId: string | null | undefined,
  imports: ActImport[],
  links: FightImportLink[],
  sessionPrimaryId: string | null | undefined
): LogChoice[] {
  if (!fightId) return [];
  return links
    .filter((link) => link.fight_id === fightId)
    .map((link) => {
      const found = imports.find((i) => i.id === link.act_import_id);
      return {
        importId: link.act_import_id,
        label: found?.filename || 'Unknown log',
        importedAt: found?.created_at || '',
        isPrimary: link.is_primary,
        isNightDefault: sessionPrimaryId != null && sessionPrimaryId === link.act_import_id
      };
    })
    .sort((a, b) => (a.importedAt < b.importedAt ? -1 : a.importedAt > b.importedAt ? 1 : 0));
}

export function logPickerHint(count: number): string {
  const kept = count > 2 ? `All ${count} are kept` : 'Both are kept';
  return `${count} logs describe this pull. ${kept} — one is drawn.`;
}

/** What a click on a choice asks of the page, or null when it does nothing. */
export function logPick(
  choice: LogChoice,
  state: { busy: boolean; canManage: boolean; wholeNight: boolean }
): { importId: string; scope: 'pull' | 'night' } | null {
  if (state.busy || !state.canManage) return null;
  if (choice.isPrimary && !state.wholeNight) return null;
  return { importId: choice.importId, scope: state.wholeNight ? 'night' : 'pull' };
}

/** "Mar 9"-style local date of an import time; empty when missing or not a date. */
export function importedDate(text: string): string {
  if (!text) return '';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** The rows of a scrolled list of fixed-height rows to draw: those in view and `overscan` more on each side. */
export function rowWindow(scrollTop: number, viewportHeight: number, rowHeight: number, count: number, overscan = 20) {
  const height = rowHeight > 0 ? rowHeight : 1;
  const top = Math.max(0, finiteOr(scrollTop, 0));
  const first = Math.min(count, Math.max(0, Math.floor(top / height) - overscan));
  const last = Math.min(count, Math.max(first, Math.ceil((top + Math.max(0, finiteOr(viewportHeight, 0))) / height) + overscan));
  return { first, last };
}
