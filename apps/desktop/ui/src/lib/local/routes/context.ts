// What every route gets, and the small rules the route families share.
import { LocalError } from '../errors';
import { catalogueOrder, FULL_ENTITLEMENTS, LOCAL_USER_ID, newId, nowIso, toMs, type LocalDb, type Row } from '../db';

export interface RouteContext {
  db: LocalDb;
  /** Upper case. */
  method: string;
  /** The URL's path, with its "/api" prefix and without the query. */
  pathname: string;
  /** Percent-decoded path parts after "/api/". */
  segments: string[];
  query: URLSearchParams;
  /** The request body when it is a plain object, else {}. */
  body: Row;
  now: string;
}

export interface RouteResult {
  value: unknown;
  mutated: boolean;
}

export const read = (value: unknown): RouteResult => ({ value, mutated: false });
export const wrote = (value: unknown): RouteResult => ({ value, mutated: true });
export const DELETED = { deleted: true };

/** Present in the body, even with the value null. */
export const given = (body: Row, key: string) => Object.prototype.hasOwnProperty.call(body, key);

export const isBlank = (value: unknown) => typeof value !== 'string' || value.trim() === '';
export const trimmedOrNull = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);
export const emptyToNull = (value: unknown) => (value === '' ? null : (value ?? null));
export const isNonEmpty = (value: unknown) => value !== null && value !== undefined && value !== '';

export function notFound(message: string): never {
  throw new LocalError(404, message);
}
export function refuse(message: string): never {
  throw new LocalError(400, message);
}

/** The start of a pull (or anything with a start): `started_at`, else `created_at`, in ms. */
export const startMs = (row: Row) => toMs(row.started_at) || toMs(row.created_at);

export const byPullOrder = (a: Row, b: Row) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || toMs(a.created_at) - toMs(b.created_at);

export const sessionPulls = (db: LocalDb, sessionId: string) => db.pulls.filter((p) => p.session_id === sessionId).sort(byPullOrder);

/** The named fields of a record or a sent item, in that order, each null when absent. */
export const fields = (row: Row, keys: readonly string[]): Row => Object.fromEntries(keys.map((key) => [key, row[key] ?? null]));

const FIGHT_SUMMARY = ['id', 'session_id', 'act_import_id', 'title', 'sort_order', 'started_at', 'ended_at', 'source', 'created_at'];
export const fightSummary = (pull: Row) => fields(pull, FIGHT_SUMMARY);

export const findEncounter = (db: LocalDb, key: unknown) => db.encounters.find((e) => e.key === key) ?? null;

export const sessionById = (db: LocalDb, id: unknown) => db.sessions.find((s) => s.id === id);
export const groupById = (db: LocalDb, id: unknown) => db.groups.find((g) => g.id === id);
/** The game definition of a game key. */
export const gameOf = (db: LocalDb, key: unknown) => db.games.find((g) => g.key === key);

export const gameEncounters = (db: LocalDb, gameKey: unknown) => catalogueOrder(db.encounters.filter((e) => e.game_key === gameKey));

export const membersOf = (db: LocalDb, groupId: string) => (db.members[groupId] ??= []);
export const invitesOf = (db: LocalDb, groupId: string) => (db.invites[groupId] ??= []);
export const pendingInvites = (db: LocalDb, groupId: string) => invitesOf(db, groupId).filter((i) => i.status === 'pending');

export function groupView(db: LocalDb, group: Row) {
  const game = gameOf(db, group.game_key) ?? group.game;
  return { ...group, game, member_count: membersOf(db, group.id).length, entitlements: { ...FULL_ENTITLEMENTS } };
}

export const groupDetail = (db: LocalDb, group: Row) => ({
  group: groupView(db, group),
  members: membersOf(db, group.id),
  invites: pendingInvites(db, group.id)
});

/** The encounter a new pull of this group is fought on when the body names none. */
function activeEncounterKey(db: LocalDb, group: Row | undefined): string | null {
  if (!group) return null;
  if (group.active_encounter_key) return findEncounter(db, group.active_encounter_key)?.key ?? null;
  return gameEncounters(db, group.game_key)[0]?.key ?? null;
}

/** Appends a pull to a session by the pull-creation rule; answers the record. */
export function createPull(db: LocalDb, session: Row, body: Row, now: string): Row {
  const n = db.pulls.filter((p) => p.session_id === session.id).length;
  const group = groupById(db, session.group_id);
  const startedAt = body.started_at ?? now;
  const endedAt = body.ended_at ?? null;
  const span = endedAt !== null && body.started_at != null ? toMs(endedAt) - toMs(body.started_at) : 0;
  const tagged = isNonEmpty(body.status) || isNonEmpty(body.note);
  const pull: Row = {
    id: newId('pull'),
    session_id: session.id,
    act_import_id: body.act_import_id ?? null,
    encounter_key: given(body, 'encounter_key') ? (body.encounter_key ?? null) : activeEncounterKey(db, group),
    title: isBlank(body.title) ? `Pull ${n + 1}` : body.title.trim(),
    sort_order: n,
    pull_index: body.pull_index ?? n + 1,
    status: body.status ?? null,
    duration_ms: body.duration_ms ?? (span > 0 ? span : null),
    boss_hp_remaining_pct: body.boss_hp_remaining_pct ?? null,
    phase_reached_key: body.phase_reached_key ?? null,
    note: body.note ?? null,
    tagged_by: tagged ? LOCAL_USER_ID : null,
    tagged_at: tagged ? now : null,
    fflogs_report_id: body.fflogs_report_id ?? null,
    fflogs_fight_index: body.fflogs_fight_index ?? null,
    started_at: startedAt,
    ended_at: endedAt,
    source: body.source ?? 'manual',
    primary_act_import_id: null,
    created_at: now
  };
  db.pulls.push(pull);
  return pull;
}

/** Removes a pull and what hangs off it; linked videos (of any night) stay, unlinked. */
export function deletePull(db: LocalDb, pullId: string) {
  db.pulls = db.pulls.filter((p) => p.id !== pullId);
  const lost = new Map<unknown, number>();
  db.markers = db.markers.filter((m) => {
    if (m.fight_id !== pullId) return true;
    lost.set(m.act_import_id, (lost.get(m.act_import_id) ?? 0) + 1);
    return false;
  });
  // Each import's count of markers is kept as they come and go.
  for (const imp of db.actImports) {
    const n = lost.get(imp.id);
    if (n) imp.marker_count = Math.max(0, (Number(imp.marker_count) || 0) - n);
  }
  db.positions = db.positions.filter((p) => p.fight_id !== pullId);
  db.mechanicEvents = db.mechanicEvents.filter((m) => m.fight_id !== pullId);
  for (const video of db.videos) if (video.fight_id === pullId) video.fight_id = null;
}

export { newId, nowIso, toMs, LOCAL_USER_ID };
