// Library lists across every group, and the timeline of one day.
import { LocalError } from '../errors';
import { toMs, type LocalDb, type Row } from '../db';
import { fields, notFound, read, startMs, type RouteContext } from './context';

const EQUAL_FILTERS = ['group_id', 'encounter_key', 'state', 'status'] as const;

/** Keeps the items that pass the query's filters (a missing or empty filter is not applied). */
function filtered<T extends Row>(items: T[], query: URLSearchParams): T[] {
  const equal = EQUAL_FILTERS.map((key) => [key, query.get(key)] as const).filter(([, v]) => v);
  const from = query.get('from') ? toMs(query.get('from')) : null;
  const to = query.get('to') ? toMs(query.get('to')) : null;
  return items.filter(
    (item) =>
      equal.every(([key, value]) => key in item && item[key] === value) &&
      (from === null || toMs(item.created_at) >= from) &&
      (to === null || toMs(item.created_at) <= to)
  );
}

function limited<T>(items: T[], query: URLSearchParams): T[] {
  const limit = Number(query.get('limit') ?? '');
  return Number.isFinite(limit) && limit > 0 ? items.slice(0, limit) : items;
}

const newestFirst = (at: (row: Row) => number) => (a: Row, b: Row) => at(b) - at(a);
const videoMs = (v: Row) => toMs(v.captured_at) || toMs(v.created_at);

function sessionsById(db: LocalDb) {
  return new Map(db.sessions.map((s) => [s.id, s]));
}

export function videoItems(db: LocalDb) {
  const sessions = sessionsById(db);
  const pulls = new Map(db.pulls.map((p) => [p.id, p]));
  return db.videos
    .filter((v) => sessions.has(v.session_id))
    .map((v): Row => ({
      ...fields(v, ['id', 'session_id']),
      group_id: sessions.get(v.session_id)!.group_id,
      fight_id: v.fight_id ?? null,
      encounter_key: (v.fight_id && pulls.get(v.fight_id)?.encounter_key) ?? null,
      ...fields(v, ['player_name', 'file_size_bytes', 'duration_ms', 'state', 'captured_at', 'created_at'])
    }));
}

const PULL_ITEM_FIELDS = [
  'encounter_key', 'title', 'status', 'duration_ms', 'boss_hp_remaining_pct', 'phase_reached_key', 'note',
  'fflogs_report_id', 'fflogs_fight_index', 'started_at', 'created_at'
];

export function pullItems(db: LocalDb) {
  const sessions = sessionsById(db);
  return db.pulls
    .filter((p) => sessions.has(p.session_id))
    .map((p): Row => ({
      ...fields(p, ['id', 'session_id']),
      group_id: sessions.get(p.session_id)!.group_id,
      ...fields(p, PULL_ITEM_FIELDS)
    }));
}

const pad = (n: number) => String(n).padStart(2, '0');
const localDay = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

/**
 * The day the timeline shows. The page names a day by an instant inside it (noon UTC of that
 * date), so the UTC date of the instant is the day in every time zone; entries are then matched
 * on the viewer's own calendar.
 */
export function timelineDay(date: string | null, now: number): string | null {
  if (date === null) return localDay(now);
  const ms = Date.parse(date);
  return Number.isFinite(ms) ? new Date(ms).toISOString().slice(0, 10) : null;
}

function timeline(db: LocalDb, query: URLSearchParams, now: number) {
  const day = timelineDay(query.get('date'), now);
  if (day === null) return [];
  const onDay = (text: unknown) => {
    const ms = toMs(text);
    return ms !== 0 && localDay(ms) === day;
  };
  const entries: Row[] = [];
  for (const pull of filtered(pullItems(db), query)) {
    const at = pull.started_at ?? pull.created_at;
    if (!onDay(at)) continue;
    entries.push({ kind: 'pull', at, session_id: pull.session_id, group_id: pull.group_id, title: pull.title, detail: pull.status || pull.note || null, ref_id: pull.id });
  }
  for (const video of filtered(videoItems(db), query)) {
    const at = video.captured_at ?? video.created_at;
    if (!onDay(at)) continue;
    entries.push({ kind: 'video', at, session_id: video.session_id, group_id: video.group_id, title: video.player_name, detail: video.state, ref_id: video.id });
  }
  const sessions = sessionsById(db);
  const group = query.get('group_id');
  for (const comment of db.comments) {
    const session = sessions.get(comment.session_id);
    if (!session || (group && session.group_id !== group) || !onDay(comment.created_at)) continue;
    entries.push({ kind: 'comment', at: comment.created_at, session_id: comment.session_id, group_id: session.group_id, title: 'Comment', detail: comment.body, ref_id: comment.id });
  }
  return entries.sort((a, b) => toMs(a.at) - toMs(b.at));
}

export function libraryRoutes({ db, method, segments, query, now }: RouteContext) {
  if (method !== 'GET') throw new LocalError(405, 'Library is read-only locally.');
  const list = segments.length === 2 ? segments[1] : '';
  switch (list) {
    case 'videos':
      return read(limited(filtered(videoItems(db), query).sort(newestFirst(videoMs)), query));
    case 'pulls':
      return read(limited(filtered(pullItems(db), query).sort(newestFirst(startMs)), query));
    case 'parses':
      return read(limited(filtered(pullItems(db), query).filter((p) => p.fflogs_report_id).sort(newestFirst(startMs)), query));
    case 'timeline':
      return read(timeline(db, query, toMs(now)));
    default:
      return notFound('Library endpoint not implemented locally.');
  }
}
