// Combat-log import routes: de-duplication by the log's hash, and the fights, markers, sync
// points, positions and mechanic events an import stores.
import type { LocalDb, Row } from '../db';
import {
  byPullOrder,
  createPull,
  fields,
  fightSummary,
  LOCAL_USER_ID,
  newId,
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

function removeImport(db: LocalDb, importId: string) {
  const other = (row: Row) => row.act_import_id !== importId;
  db.actImports = db.actImports.filter((i) => i.id !== importId);
  db.pulls = db.pulls.filter(other);
  db.markers = db.markers.filter(other);
  db.syncPoints = db.syncPoints.filter(other);
  db.positions = db.positions.filter(other);
  db.mechanicEvents = db.mechanicEvents.filter(other);
}

function initiate({ db, body, now }: RouteContext, session: Row): RouteResult {
  const hash = body.source_hash;
  const earlier = hash == null ? undefined : db.actImports.find((i) => i.session_id === session.id && i.source_hash === hash);
  if (earlier?.completed_at) return read({ import: earlier, already_imported: true });
  if (earlier) removeImport(db, earlier.id);
  const record = {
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
    created_at: now,
    completed_at: null
  };
  db.actImports.push(record);
  return wrote({ import: record, already_imported: false });
}

const importFights = (db: LocalDb, importId: string) => db.pulls.filter((p) => p.act_import_id === importId).sort(byPullOrder);

function addFights({ db, now }: RouteContext, session: Row, record: Row, fights: Row[]) {
  for (const fight of fights) {
    const pull = createPull(
      db,
      session,
      { title: fight.title, started_at: fight.started_at, ended_at: fight.ended_at, status: null, source: 'act', act_import_id: record.id },
      now
    );
    if (fight.zone_id != null) pull.territory_id = fight.zone_id;
    if (fight.zone_name != null) pull.territory_name = fight.zone_name;
  }
  record.fight_count = importFights(db, record.id).length;
  return { inserted: record.fight_count };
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
  if (replace) db.markers = db.markers.filter((m) => m.act_import_id !== record.id);
  const fights = importFights(db, record.id);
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
  record.marker_count = db.markers.filter((m) => m.act_import_id === record.id).length;
  return { inserted: markers.length };
}

function addSyncPoints({ db, now }: RouteContext, record: Row, points: Row[], replace: boolean) {
  if (replace) db.syncPoints = db.syncPoints.filter((p) => p.act_import_id !== record.id);
  const fights = importFights(db, record.id);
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
  record.sync_point_count = db.syncPoints.filter((p) => p.act_import_id === record.id).length;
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
  if (replace) db.positions = db.positions.filter((p) => p.act_import_id !== record.id);
  return addPerFight(samples, importFights(db, record.id), (sample, fight) =>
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
  if (replace) db.mechanicEvents = db.mechanicEvents.filter((m) => m.act_import_id !== record.id);
  return addPerFight(events, importFights(db, record.id), (event, fight) =>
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
  const fights = importFights(db, record.id);
  record.fight_count = fights.length;
  record.marker_count = db.markers.filter((m) => m.act_import_id === record.id).length;
  record.sync_point_count = db.syncPoints.filter((p) => p.act_import_id === record.id).length;
  record.completed_at = now;
  return { import: record, fights: fights.map(fightSummary), marker_count: record.marker_count, sync_point_count: record.sync_point_count };
}
