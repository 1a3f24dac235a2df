// Pure rules of the archive pages: cell texts, the timeline's day arithmetic and its order.
import type { TimelineEntry } from '../api/types';
import { defaultSessionTitle } from '../sessions/rules';
import { formatDuration, localDateText } from '../text/time';

/** "—" for a missing or zero length. */
export function lengthText(ms: number | null | undefined): string {
  return ms ? formatDuration(ms) : '—';
}

/** Decimal units: "1.5 GB" from 10^9 bytes up, else whole "MB"; "—" without a size. */
export function sizeText(bytes: number | null | undefined): string {
  if (!bytes) return '—';
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

export function resultText(status: string | null | undefined): string {
  return status ? status.toUpperCase() : '—';
}

export function sessionPath(item: { group_id: string; session_id: string }): string {
  return `/static/${encodeURIComponent(item.group_id)}/session/${encodeURIComponent(item.session_id)}`;
}

export function pullPath(item: { group_id: string; session_id: string; id: string }): string {
  return `${sessionPath(item)}?pull=${encodeURIComponent(item.id)}`;
}

// ---- Days -----------------------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, '0');

export const todayText = (now: Date = new Date()) => localDateText(now);

/** Local midnight of a date text, or null when the text is not a real calendar date. */
export function localMidnight(day: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = new Date(y, m - 1, d);
  at.setFullYear(y); // years below 100 are not taken as 19xx
  if (at.getFullYear() !== y || at.getMonth() !== m - 1 || at.getDate() !== d) return null;
  return at;
}

/** One calendar day back or forward; a text that is not a date stays as it is. */
export function stepDay(day: string, by: number): string {
  const at = localMidnight(day);
  if (!at) return day;
  at.setDate(at.getDate() + by);
  return localDateText(at);
}

/** The instant that names a day to the service: noon UTC of that calendar date. */
export function dayInstant(day: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match || !localMidnight(day)) return null;
  return `${match[1]}-${match[2]}-${match[3]}T12:00:00.000Z`;
}

/** "Wednesday · Mar 5" in the user's locale; empty when the text is not a date. */
export function dayTitle(day: string, locale?: string): string {
  const at = localMidnight(day);
  return at ? defaultSessionTitle(at, locale) : '';
}

export function timelineSubtitle(loading: boolean, count: number): string {
  if (loading) return '';
  if (count === 0) return 'Nothing on this day';
  return `${count} event${count === 1 ? '' : 's'} on this day`;
}

// ---- Timeline entries -----------------------------------------------------------------------

const atMs = (entry: TimelineEntry) => {
  const ms = Date.parse(entry.at);
  return Number.isFinite(ms) ? ms : -Infinity;
};

/** Newest first; equal times keep the service's order. */
export function timelineOrder(entries: TimelineEntry[]): TimelineEntry[] {
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => atMs(b.entry) - atMs(a.entry) || a.index - b.index)
    .map(({ entry }) => entry);
}

export type KindTone = 'danger' | 'crystal' | 'success' | 'dim';

export function timelineKind(kind: string): { label: string; tone: KindTone } {
  if (kind === 'pull') return { label: 'Pull', tone: 'danger' };
  if (kind === 'video') return { label: 'Upload', tone: 'crystal' };
  if (kind === 'comment') return { label: 'Note', tone: 'success' };
  return { label: 'Event', tone: 'dim' };
}

/** Local time as "21:05"; empty when the text is not a time. */
export function clockText(at: string): string {
  const ms = Date.parse(at);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
