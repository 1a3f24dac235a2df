// Pure rules of the sessions dashboard: phase, filter, order, summary and the row and capture texts.
import type { GroupView, SessionRecord } from '../api/types';
import { relativeTime } from '../text/time';
import type { CompleteVocabulary } from '../text/vocabulary';
import { displayName } from '../groups/dashboard/rules';
import { groupLabel } from '../groups/naming';

export type SessionPhase = 'ended' | 'upcoming' | 'in-progress';
export type SessionFilter = 'all' | 'upcoming' | 'needs-sync';

type PhaseFields = Pick<SessionRecord, 'ended_at' | 'scheduled_for'>;

const timeOf = (iso: string | null | undefined) => (iso ? new Date(iso).getTime() : NaN);

export function sessionPhase(session: PhaseFields, now: number = Date.now()): SessionPhase {
  if (session.ended_at) return 'ended';
  if (session.scheduled_for && timeOf(session.scheduled_for) > now) return 'upcoming';
  return 'in-progress';
}

export function filterSessions<T extends SessionRecord>(sessions: T[], filter: SessionFilter, now: number = Date.now()): T[] {
  if (filter === 'upcoming') return sessions.filter((s) => sessionPhase(s, now) === 'upcoming');
  if (filter === 'needs-sync') return sessions.filter((s) => s.sync_state === 'pending' || s.sync_state === 'failed');
  return sessions;
}

const PHASE_RANK: Record<SessionPhase, number> = { 'in-progress': 0, upcoming: 1, ended: 2 };

/** In progress first, then upcoming (soonest first), then ended; in progress and ended newest created first. */
export function orderSessions<T extends SessionRecord>(sessions: T[], now: number = Date.now()): T[] {
  const keyed = sessions.map((session, index) => ({ session, index, phase: sessionPhase(session, now) }));
  keyed.sort((a, b) => {
    const rank = PHASE_RANK[a.phase] - PHASE_RANK[b.phase];
    if (rank) return rank;
    const diff =
      a.phase === 'upcoming'
        ? timeOf(a.session.scheduled_for) - timeOf(b.session.scheduled_for)
        : timeOf(b.session.created_at) - timeOf(a.session.created_at);
    return (Number.isNaN(diff) ? 0 : diff) || a.index - b.index;
  });
  return keyed.map((k) => k.session);
}

type Nouns = Pick<CompleteVocabulary, 'session' | 'session_plural'>;

export function summaryLine(sessions: SessionRecord[], recordingNow: number, nouns: Nouns, now: number = Date.now()): string {
  const recording = recordingNow > 0 ? `${recordingNow} recording now` : null;
  if (!sessions.length) return [`No ${nouns.session_plural} yet`, recording].filter(Boolean).join(' · ');
  const phases = sessions.map((s) => sessionPhase(s, now));
  const count = (phase: SessionPhase) => phases.filter((p) => p === phase).length;
  const inProgress = count('in-progress');
  const upcoming = count('upcoming');
  const failed = sessions.filter((s) => s.sync_state === 'failed').length;
  return [
    `${sessions.length} ${sessions.length === 1 ? nouns.session : nouns.session_plural}`,
    inProgress > 0 ? `${inProgress} in progress` : null,
    recording,
    upcoming > 0 ? `${upcoming} upcoming` : null,
    failed > 0 ? `${failed} failed` : null
  ]
    .filter(Boolean)
    .join(' · ');
}

export type TimeTone = 'info' | 'live' | 'dim';

export function rowTimeText(session: SessionRecord, now: number = Date.now()): { text: string; tone: TimeTone } {
  const phase = sessionPhase(session, now);
  if (phase === 'upcoming') return { text: relativeTime(session.scheduled_for as string, now), tone: 'info' };
  if (phase === 'in-progress' && session.started_at) return { text: `Started ${relativeTime(session.started_at, now)}`, tone: 'live' };
  return { text: relativeTime(session.created_at, now), tone: phase === 'in-progress' ? 'live' : 'dim' };
}

/** Dashboard head: eyebrow, title and the member line of the active group. */
export function dashboardHead(group: GroupView) {
  const label = groupLabel(group.game);
  const eyebrow = group.game?.display_name ? `${label} · ${group.game.display_name}` : label;
  const members = `${group.member_count} ${group.member_count === 1 ? 'member' : 'members'}`;
  const role = group.role === 'owner' ? "you're the owner" : `you're a ${group.role === 'manager' ? 'manager' : 'member'}`;
  return { eyebrow, title: group.name, meta: `${members} · ${role}` };
}

/** The name a presence entry shows: the character's, else the account's. */
export const recorderName = displayName;

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "1023 B", "1.5 KB", "5.0 GB": 1024-based with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  // Round before deciding, so 1048575 bytes read "1.0 MB" rather than "1024.0 KB".
  while (unit < SIZE_UNITS.length - 1 && Math.round(value * 10) / 10 >= 1024) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

/** A capture's type tag: its file's extension in upper case ("MP4"), empty without one. */
export function captureTypeTag(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 && dot < fileName.length - 1 ? fileName.slice(dot + 1).toUpperCase() : '';
}

/** "Thu · 20:05" in the user's locale. */
export function captureTime(epochMs: number, locale?: string): string {
  const at = new Date(epochMs);
  const weekday = at.toLocaleDateString(locale, { weekday: 'short' });
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  return `${weekday} · ${time}`;
}

/** "Thursday · Mar 5": the default title of a session made today. */
export function defaultSessionTitle(today: Date = new Date(), locale?: string): string {
  const weekday = today.toLocaleDateString(locale, { weekday: 'long' });
  const date = today.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
  return `${weekday} · ${date}`;
}

/** A local date-and-time field's value as UTC ISO text with milliseconds; null when empty or invalid. */
export function localInputToIso(value: string): string | null {
  if (!value.trim()) return null;
  const match = value.trim().match(/^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/);
  if (!match) return null;
  const [, y, mo, d, h, mi, s = 0] = match.map((part) => (part === undefined ? undefined : Number(part))) as number[];
  const daysInMonth = new Date(y, mo, 0).getDate();
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth || h > 23 || mi > 59 || s > 59) return null;
  // A time inside a daylight-saving gap moves forward, as the date-and-time field itself does.
  return new Date(y, mo - 1, d, h, mi, s).toISOString();
}
