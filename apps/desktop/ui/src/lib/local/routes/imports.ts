// Combat-log import routes: de-duplication by the log's hash, and the fights, markers, sync
// points, positions and mechanic events an import stores. A fight with the encounter and the
// start of a pull the raid night already has is that pull: importing a log again (one that was
// cut short, or one that has grown since) adds only the fights the night does not know, and
// never takes away a pull the user has tagged, noted or linked a video to.
import type { LocalDb, Row } from '../db';
import {
  byPullOrder,
  createPull,
  fields,
  fightSummary,
  LOCAL_USER_ID,
  newId,
  newPullEncounterKey,
  notFound,
  read,
  toMs,
  wrote,
  type RouteContext,
  type RouteResult
} from './context';

const NOT_FOUND = 'ACT import not found.';

export function importRoutes(ctx: RouteContext, session: Row, rest: string[]): RouteResult {
  const { db, method } = ctx;
  if (rest.length === 1 && rest[0] === 'initiate' && method === 'POST') return initiate(ctx, session);
  // The night's imports, so the review page can tell one that never finished.
  if (!rest.length && method === 'GET') return read(db.actImports.filter((i) => i.session_id === session.id));
  const [importId, action, ...more] = rest;
  const found = importId !== undefined && db.actImports.find((i) => i.id === importId && i.session_id === session.id);
  if (!found) return notFound(NOT_FOUND);
  if (method === 'POST' && !more.length) {
    const list = (key: string) => (Array.isArray(ctx.body[key]) ? (ctx.body[key] as unknown[]).filter(isRow) : []);
    const replace = ctx.body.replace_existing === true;
    switch (action) {
      case 'fights':
        return wrote(addFights(ctx, session, found, list('fights')));
      case 'markers':
        return wrote(addMarkers(ctx, found, list('markers'), replace));
      case 'sync-points':
        return wrote(addSyncPoints(ctx, found, list('sync_points'), replace));
      case 'positions':
        return wrote(addPositions(ctx, found, list('samples'), replace));
      case 'mechanic-events':
        return wrote({ ...addMechanicEvents(ctx, found, list('events'), replace), skipped: 0 });
      case 'complete':
        return wrote(complete(ctx, found));
    }
  }
  return notFound('ACT import endpoint not implemented locally.');
}

const isRow = (item: unknown): item is Row => item !== null && typeof item === 'object' && !Array.isArray(item);

function initiate({ db, body, now }: RouteContext, session: Row): RouteResult {
  const hash = body.source_hash;
  const earlier = hash == null ? undefined : db.actImports.find((i) => i.session_id === session.id && i.source_hash === hash);
  if (earlier?.completed_at) return read({ import: earlier, already_imported: true });
  // An import of this log that never finished is carried on: its pulls, with the user's tags,
  // notes and linked videos, are the fights the run sends again.
  const record = earlier ?? {
    id: newId('act'),
    group_id: session.group_id,
    session_id: session.id,
    uploaded_by: LOCAL_USER_ID,
    filename: body.filename ?? 'act.log',
    source_type: body.source_type ?? 'manual',
    source_hash: hash ?? newId('hash'),
    encounter_count: 0,
    fight_count: 0,
    marker_count: 0,
    sync_point_count: 0,
    fight_ids: [],
    created_at: now,
    completed_at: null
  };
  if (!earlier) db.actImports.push(record);
  // The pulls other logs brought to this night, which the dialog asks about before adding to them.
  const known = db.pulls.filter((p) => p.session_id === session.id && p.act_import_id != null && p.act_import_id !== record.id).length;
  const answer = { import: record, already_imported: false, existing_fight_count: known, existing_import_by: null };
  return earlier ? read(answer) : wrote(answer);
}

/** The import's fights in the order its log has them; pulls made by it in pull order for an import stored before that order was kept. */
function importFights(db: LocalDb, record: Row): Row[] {
  if (Array.isArray(record.fight_ids)) {
    return record.fight_ids.map((id: unknown) => db.pulls.find((p) => p.id === id)).filter((p: Row | undefined): p is Row => Boolean(p));
  }
  return db.pulls.filter((p) => p.act_import_id === record.id).sort(byPullOrder);
}

/** The pull of the night a fight of this import is: one it made at that start, or one of the same encounter and start. */
function knownPull(db: LocalDb, session: Row, record: Row, fight: Row, encounterKey: string | null): Row | undefined {
  const start = toMs(fight.started_at);
  if (!start) return undefined;
  const night = db.pulls.filter((p) => p.session_id === session.id && toMs(p.started_at) === start);
  return night.find((p) => p.act_import_id === record.id) ?? night.find((p) => (p.encounter_key ?? null) === encounterKey);
}

function addFights({ db, now }: RouteContext, session: Row, record: Row, fights: Row[]) {
  const order: string[] = importFights(db, record).map((p) => p.id);
  const encounterKey = newPullEncounterKey(db, session);
  for (const fight of fights) {
    const known = knownPull(db, session, record, fight, encounterKey);
    if (known) {
      // A log that has grown since may have seen more of the fight.
      const end = toMs(fight.ended_at);
      if (end > toMs(known.ended_at) && end > toMs(known.started_at)) {
        known.ended_at = fight.ended_at;
        if (known.source === 'act') known.duration_ms = end - toMs(known.started_at);
      }
      if (!order.includes(known.id)) order.push(known.id);
      continue;
    }
    const pull = createPull(
      db,
      session,
      { title: fight.title, started_at: fight.started_at, ended_at: fight.ended_at, status: null, source: 'act', act_import_id: record.id },
      now
    );
    if (fight.zone_id != null) pull.territory_id = fight.zone_id;
    if (fight.zone_name != null) pull.territory_name = fight.zone_name;
    order.push(pull.id);
  }
  record.fight_ids = order;
  record.fight_count = order.length;
  return { inserted: record.fight_count };
}

/**
 * Without what this import stored before, and without what other logs stored for the pulls
 * this import describes too: the newest log's view of a fight replaces an older one, and what
 * the user added by hand (no import) stays.
 */
function withoutReplaced(rows: Row[], record: Row, fights: Row[]): Row[] {
  const shared = new Set(fights.filter((f) => f.act_import_id !== record.id).map((f) => f.id));
  return rows.filter((row) => row.act_import_id !== record.id && !(row.act_import_id != null && shared.has(row.fight_id)));
}

/** The marker and sync point counts of the night's imports, after some were replaced. */
function recount(db: LocalDb, sessionId: string) {
  for (const imp of db.actImports) {
    if (imp.session_id !== sessionId) continue;
    imp.marker_count = db.markers.filter((m) => m.act_import_id === imp.id).length;
    imp.sync_point_count = db.syncPoints.filter((p) => p.act_import_id === imp.id).length;
  }
}

/**
 * The fight an item belongs to by its 1-based index (0 counts as 1, past the end is the last).
 * An item without an index belongs to no fight: guessing the last one would misplace it.
 */
function fightAt(fights: Row[], index: unknown): Row | null {
  if (!fights.length || index === null || index === undefined) return null;
  const n = Number(index);
  if (!Number.isFinite(n)) return null;
  return fights[Math.min(fights.length - 1, Math.max(0, Math.floor(n) - 1))];
}

const offsetFrom = (fight: Row | null, time: unknown) => (fight ? Math.max(0, toMs(time) - toMs(fight.started_at)) : 0);

const PEOPLE = ['source_id', 'source_name', 'target_id', 'target_name'];

function addMarkers({ db, now }: RouteContext, record: Row, markers: Row[], replace: boolean) {
  const fights = importFights(db, record);
  if (replace) db.markers = withoutReplaced(db.markers, record, fights);
  for (const marker of markers) {
    const fight = fightAt(fights, marker.encounter_index);
    db.markers.push({
      id: newId('marker'),
      session_id: record.session_id,
      video_id: null,
      fight_id: fight?.id ?? null,
      act_import_id: record.id,
      user_id: LOCAL_USER_ID,
      timestamp_ms: offsetFrom(fight, marker.timestamp),
      ...fields(marker, ['marker_type', 'label']),
      metadata: { ...fields(marker, ['kind', 'confidence', ...PEOPLE]), ...(isRow(marker.metadata) ? marker.metadata : {}) },
      created_at: now
    });
  }
  recount(db, record.session_id);
  return { inserted: markers.length };
}

function addSyncPoints({ db, now }: RouteContext, record: Row, points: Row[], replace: boolean) {
  const fights = importFights(db, record);
  if (replace) db.syncPoints = withoutReplaced(db.syncPoints, record, fights);
  for (const point of points) {
    const fight = fightAt(fights, point.encounter_index);
    db.syncPoints.push({
      id: newId('sync'),
      session_id: record.session_id,
      act_import_id: record.id,
      fight_id: fight?.id ?? null,
      encounter_index: point.encounter_index ?? null,
      occurred_at: point.timestamp ?? null,
      timestamp_ms: toMs(point.timestamp),
      fight_offset_ms: fight ? offsetFrom(fight, point.timestamp) : null,
      ...fields(point, ['kind', 'label', 'confidence', ...PEOPLE, 'ability_id', 'ability_name']),
      metadata: null,
      created_at: now
    });
  }
  recount(db, record.session_id);
  return { inserted: points.length };
}

/** Appends one record per item that belongs to a fight of the import; answers how many. */
function addPerFight(items: Row[], fights: Row[], add: (item: Row, fight: Row) => void) {
  let inserted = 0;
  for (const item of items) {
    const fight = fightAt(fights, item.fight_index);
    if (!fight) continue;
    add(item, fight);
    inserted += 1;
  }
  return { inserted };
}

function addPositions({ db, now }: RouteContext, record: Row, samples: Row[], replace: boolean) {
  const fights = importFights(db, record);
  if (replace) db.positions = withoutReplaced(db.positions, record, fights);
  return addPerFight(samples, fights, (sample, fight) =>
    db.positions.push({
      id: newId('pos'),
      session_id: record.session_id,
      fight_id: fight.id,
      act_import_id: record.id,
      ...fields(sample, ['actor_id', 'actor_name', 'actor_kind']),
      group_member_id: null,
      ...fields(sample, ['fight_offset_ms', 'x', 'y', 'z', 'heading']),
      created_at: now
    })
  );
}

function addMechanicEvents({ db, now }: RouteContext, record: Row, events: Row[], replace: boolean) {
  const fights = importFights(db, record);
  if (replace) db.mechanicEvents = withoutReplaced(db.mechanicEvents, record, fights);
  return addPerFight(events, fights, (event, fight) =>
    db.mechanicEvents.push({
      id: newId('mech'),
      session_id: record.session_id,
      fight_id: fight.id,
      act_import_id: record.id,
      ...fields(event, ['ability_id', 'ability_name']),
      mechanic_kind: event.mechanic_kind ?? 'ignore',
      fight_offset_ms: event.fight_offset_ms ?? null,
      duration_ms: event.duration_ms ?? 0,
      ...fields(event, ['source_actor_id', 'source_actor_name', 'target_actor_id', 'target_actor_name', 'source_x', 'source_y', 'target_x', 'target_y', 'metadata']),
      created_at: now
    })
  );
}

function complete({ db, body, now }: RouteContext, record: Row) {
  if (body.encounter_count != null) record.encounter_count = body.encounter_count;
  const fights = importFights(db, record);
  record.fight_count = fights.length;
  record.marker_count = db.markers.filter((m) => m.act_import_id === record.id).length;
  record.sync_point_count = db.syncPoints.filter((p) => p.act_import_id === record.id).length;
  record.completed_at = now;
  // An unfinished import whose every pull this log describes too is finished by it.
  const described = new Set(fights.map((f) => f.id));
  for (const other of db.actImports) {
    if (other.session_id !== record.session_id || other.id === record.id || other.completed_at) continue;
    const its = importFights(db, other);
    if (its.length && its.every((p) => described.has(p.id))) other.completed_at = now;
  }
  return { import: record, fights: fights.map(fightSummary), marker_count: record.marker_count, sync_point_count: record.sync_point_count };
}
