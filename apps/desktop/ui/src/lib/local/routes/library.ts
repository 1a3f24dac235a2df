// Library lists across every group, and the timeline of one day.
import { LocalError } from '../errors';
import { toMs, type LocalDb, type Row } from '../db';
import { localDateText } from '../../text/time';
import { pullsOfVideo } from '../videos';
import { notFound, read, startMs, type RouteContext } from './context';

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

type SessionsById = Map<string, Row>;

function sessionsById(db: LocalDb): SessionsById {
  return new Map(db.sessions.map((s) => [s.id, s]));
}

/** One item per record whose session exists, built from the record and that session. */
function itemsOf(records: Row[], sessions: SessionsById, item: (record: Row, session: Row) => Row): Row[] {
  const items: Row[] = [];
  for (const record of records) {
    const session = sessions.get(record.session_id);
    if (session) items.push(item(record, session));
  }
  return items;
}

const pullFields = (pull: Row | null) => ({ fight_id: pull?.id ?? null, encounter_key: pull?.encounter_key ?? null });

// Each item is one object literal (its keys in the order the answers have them), each field
// null when the record lacks it.
/** The first pull of its night a video shows on (the review page's rule), if any. */
function firstPullOf(video: Row, nights: Map<string, Row[]>): Row | null {
  return pullsOfVideo(video, nights.get(video.session_id) ?? [])[0] ?? null;
}

export function videoItems(db: LocalDb, sessions: SessionsById = sessionsById(db)): Row[] {
  const nights = new Map<string, Row[]>();
  for (const pull of db.pulls) {
    const night = nights.get(pull.session_id);
    if (night) night.push(pull);
    else nights.set(pull.session_id, [pull]);
  }
  return itemsOf(db.videos, sessions, (v, session) => ({
    id: v.id ?? null,
    session_id: v.session_id ?? null,
    group_id: session.group_id,
    ...pullFields(firstPullOf(v, nights)),
    player_name: v.player_name ?? null,
    file_size_bytes: v.file_size_bytes ?? null,
    duration_ms: v.duration_ms ?? null,
    state: v.state ?? null,
    captured_at: v.captured_at ?? null,
    created_at: v.created_at ?? null
  }));
}

export function pullItems(db: LocalDb, sessions: SessionsById = sessionsById(db)): Row[] {
  return itemsOf(db.pulls, sessions, (p, session) => ({
    id: p.id ?? null,
    session_id: p.session_id ?? null,
    group_id: session.group_id,
    encounter_key: p.encounter_key ?? null,
    title: p.title ?? null,
    status: p.status ?? null,
    duration_ms: p.duration_ms ?? null,
    boss_hp_remaining_pct: p.boss_hp_remaining_pct ?? null,
    phase_reached_key: p.phase_reached_key ?? null,
    note: p.note ?? null,
    fflogs_report_id: p.fflogs_report_id ?? null,
    fflogs_fight_index: p.fflogs_fight_index ?? null,
    started_at: p.started_at ?? null,
    created_at: p.created_at ?? null
  }));
}

/**
 * The day the timeline shows. The page names a day by an instant inside it (noon UTC of that
 * date), so the UTC date of the instant is the day in every time zone; entries are then matched
 * on the viewer's own calendar.
 */
export function timelineDay(date: string | null, now: number): string | null {
  if (date === null) return localDateText(now);
  const ms = Date.parse(date);
  return Number.isFinite(ms) ? new Date(ms).toISOString().slice(0, 10) : null;
}

function timeline(db: LocalDb, query: URLSearchParams, now: number) {
  const day = timelineDay(query.get('date'), now);
  if (day === null) return [];
  const onDay = (text: unknown) => {
    const ms = toMs(text);
    return ms !== 0 && localDateText(ms) === day;
  };
  const sessions = sessionsById(db);
  const entries: Row[] = [];
  for (const pull of filtered(pullItems(db, sessions), query)) {
    const at = pull.started_at ?? pull.created_at;
    if (!onDay(at)) continue;
    entries.push({
      kind: 'pull',
      at,
      session_id: pull.session_id,
      group_id: pull.group_id,
      title: pull.title,
      detail: pull.status || pull.note || null,
      ref_id: pull.id
    });
  }
  for (const video of filtered(videoItems(db, sessions), query)) {
    const at = video.captured_at ?? video.created_at;
    if (!onDay(at)) continue;
    entries.push({
      kind: 'video',
      at,
      session_id: video.session_id,
      group_id: video.group_id,
      title: video.player_name,
      detail: video.state,
      ref_id: video.id
    });
  }
  const group = query.get('group_id');
  for (const comment of db.comments) {
    const session = sessions.get(comment.session_id);
    if (!session || (group && session.group_id !== group) || !onDay(comment.created_at)) continue;
    entries.push({
      kind: 'comment',
      at: comment.created_at,
      session_id: comment.session_id,
      group_id: session.group_id,
      title: 'Comment',
      detail: comment.body,
      ref_id: comment.id
    });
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
      return read(
        limited(
          filtered(pullItems(db), query)
            .filter((p) => p.fflogs_report_id)
            .sort(newestFirst(startMs)),
          query
        )
      );
    case 'timeline':
      return read(timeline(db, query, toMs(now)));
    default:
      return notFound('Library endpoint not implemented locally.');
  }
}
