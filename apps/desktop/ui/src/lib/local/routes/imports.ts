// Combat-log import routes: de-duplication by the log's hash, and the fights, markers, sync
// points, positions and mechanic events an import stores. A fight with the start of a pull an
// import brought to the raid night is that pull: importing a log again (one that was
// cut short, or one that has grown since) adds only the fights the night does not know, and
// never takes away a pull the user has tagged, noted or linked a video to.
import type { LocalDb, Row } from '../db';
import type { BatchColumn, ColumnGroup } from '../records';
import {
  byPullOrder,
  createPull,
  fields,
  fightSummary,
  LOCAL_USER_ID,
  newId,
  notFound,
  read,
  sessionById,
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
    const byId = new Map(db.pulls.map((p) => [p.id, p]));
    return record.fight_ids.map((id: unknown) => byId.get(id)).filter((p: Row | undefined): p is Row => Boolean(p));
  }
  return db.pulls.filter((p) => p.act_import_id === record.id).sort(byPullOrder);
}

/**
 * The pulls of the night that imports made, by start: a fight of this import is the one this
 * import made at its start, else one another import (an earlier, shorter log) made there.
 * The encounter does not count: the group's active one may have changed since, and a stored
 * pull keeps the encounter it has.
 */
function importedPullsByStart(db: LocalDb, session: Row): Map<number, Row[]> {
  const byStart = new Map<number, Row[]>();
  for (const pull of db.pulls) {
    if (pull.session_id !== session.id || pull.act_import_id == null) continue;
    const start = toMs(pull.started_at);
    if (!start) continue;
    const same = byStart.get(start);
    if (same) same.push(pull);
    else byStart.set(start, [pull]);
  }
  return byStart;
}

function knownPull(byStart: Map<number, Row[]>, record: Row, fight: Row): Row | undefined {
  const same = byStart.get(toMs(fight.started_at));
  return same?.find((p) => p.act_import_id === record.id) ?? same?.[0];
}

function addFights({ db, now }: RouteContext, session: Row, record: Row, fights: Row[]) {
  const order: string[] = importFights(db, record).map((p) => p.id);
  const listed = new Set(order);
  const byStart = importedPullsByStart(db, session);
  for (const fight of fights) {
    const known = knownPull(byStart, record, fight);
    if (known) {
      // A log that has grown since may have seen more of the fight.
      const end = toMs(fight.ended_at);
      if (end > toMs(known.ended_at) && end > toMs(known.started_at)) {
        known.ended_at = fight.ended_at;
        if (known.source === 'act') known.duration_ms = end - toMs(known.started_at);
      }
      if (!listed.has(known.id)) {
        order.push(known.id);
        listed.add(known.id);
      }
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
    listed.add(pull.id);
    const start = toMs(pull.started_at);
    if (start) byStart.set(start, [...(byStart.get(start) ?? []), pull]);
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

type Counted = 'markers' | 'syncPoints';
const COUNT_OF: Record<Counted, 'marker_count' | 'sync_point_count'> = { markers: 'marker_count', syncPoints: 'sync_point_count' };

/**
 * Stores a slice of an import's markers or sync points. The first slice of a run replaces
 * what the import had (and what other logs had for the pulls it describes too), and the
 * night's imports are counted again; a later slice only adds, and its import's count grows
 * by what it added. So a long night costs each slice what it sends, not what is stored.
 */
function storeSlice(db: LocalDb, collection: Counted, record: Row, fights: Row[], replace: boolean, made: Row[]) {
  const count = COUNT_OF[collection];
  if (!replace) {
    for (const row of made) db[collection].push(row);
    record[count] = (Number(record[count]) || 0) + made.length;
    return;
  }
  const kept = withoutReplaced(db[collection], record, fights);
  for (const row of made) kept.push(row);
  db[collection] = kept;
  const counts = new Map<unknown, number>();
  for (const row of kept) counts.set(row.act_import_id, (counts.get(row.act_import_id) ?? 0) + 1);
  for (const imp of db.actImports) if (imp.session_id === record.session_id) imp[count] = counts.get(imp.id) ?? 0;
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

/** The fight of each item by its index, with the fight's start read once per fight. */
function fightFinder(fights: Row[]) {
  const starts = new Map<Row, number>();
  return (index: unknown) => {
    const fight = fightAt(fights, index);
    if (fight && !starts.has(fight)) starts.set(fight, toMs(fight.started_at));
    return { fight, start: fight ? (starts.get(fight) as number) : 0 };
  };
}

const orNull = (value: unknown) => value ?? null;

/** `into` with the entries of `from` set on it (as a spread of both would make, at a fraction of its cost). */
function withEntries(into: Row, from: Row): Row {
  for (const key in from) {
    if (!Object.hasOwn(from, key)) continue;
    if (key === '__proto__') Object.defineProperty(into, key, { value: from[key], enumerable: true, writable: true, configurable: true });
    else into[key] = from[key];
  }
  return into;
}

// A slice of a long night makes thousands of these: each is one object literal, its keys in
// the order the records have them, with nothing made on the way.
function addMarkers({ db, now }: RouteContext, record: Row, markers: Row[], replace: boolean) {
  const fights = importFights(db, record);
  const find = fightFinder(fights);
  const made: Row[] = new Array(markers.length);
  markers.forEach((marker, i) => {
    const { fight, start } = find(marker.encounter_index);
    const people = {
      kind: orNull(marker.kind),
      confidence: orNull(marker.confidence),
      source_id: orNull(marker.source_id),
      source_name: orNull(marker.source_name),
      target_id: orNull(marker.target_id),
      target_name: orNull(marker.target_name)
    };
    made[i] = {
      id: newId('marker'),
      session_id: record.session_id,
      video_id: null,
      fight_id: fight?.id ?? null,
      act_import_id: record.id,
      user_id: LOCAL_USER_ID,
      timestamp_ms: fight ? Math.max(0, toMs(marker.timestamp) - start) : 0,
      marker_type: orNull(marker.marker_type),
      label: orNull(marker.label),
      metadata: isRow(marker.metadata) ? withEntries(people, marker.metadata) : people,
      created_at: now
    };
  });
  storeSlice(db, 'markers', record, fights, replace, made);
  return { inserted: markers.length };
}

function addSyncPoints({ db, now }: RouteContext, record: Row, points: Row[], replace: boolean) {
  const fights = importFights(db, record);
  const find = fightFinder(fights);
  const made: Row[] = new Array(points.length);
  points.forEach((point, i) => {
    const { fight, start } = find(point.encounter_index);
    const at = toMs(point.timestamp);
    made[i] = {
      id: newId('sync'),
      session_id: record.session_id,
      act_import_id: record.id,
      fight_id: fight?.id ?? null,
      encounter_index: orNull(point.encounter_index),
      occurred_at: orNull(point.timestamp),
      timestamp_ms: at,
      fight_offset_ms: fight ? Math.max(0, at - start) : null,
      kind: orNull(point.kind),
      label: orNull(point.label),
      confidence: orNull(point.confidence),
      source_id: orNull(point.source_id),
      source_name: orNull(point.source_name),
      target_id: orNull(point.target_id),
      target_name: orNull(point.target_name),
      ability_id: orNull(point.ability_id),
      ability_name: orNull(point.ability_name),
      metadata: null,
      created_at: now
    };
  });
  storeSlice(db, 'syncPoints', record, fights, replace, made);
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
      ...fields(event, [
        'source_actor_id',
        'source_actor_name',
        'target_actor_id',
        'target_actor_name',
        'source_x',
        'source_y',
        'target_x',
        'target_y',
        'metadata'
      ]),
      created_at: now
    })
  );
}

function complete({ db, body, now }: RouteContext, record: Row) {
  if (body.encounter_count != null) record.encounter_count = body.encounter_count;
  const fights = importFights(db, record);
  record.fight_count = fights.length;
  // The marker and sync point counts are kept as each slice is stored (and as pulls go).
  record.marker_count = Number(record.marker_count) || 0;
  record.sync_point_count = Number(record.sync_point_count) || 0;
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

// ---- an import's markers and sync points given as columns (the local import's worker)

/**
 * A slice of an import's markers or sync points as columns, holding what their bodies would
 * carry: each record's fight by its 1-based place among the import's fights (a body's
 * `encounter_index`; 0 for none), its time, and its texts by number (cut as the bodies cut
 * them; -1 for null).
 */
export interface ImportColumns {
  count: number;
  fight: Int32Array;
  time: Float64Array;
  /** Each record's time as a body's `timestamp` text (sync points keep it). */
  timeText?: string[];
  /** One column of text numbers per field of the body (marker_type, kind, label, ...). */
  fields: Record<string, Int32Array>;
  texts: string[];
  /** Markers: each one's metadata by number into `metadata`. */
  metadataOf?: Int32Array;
  metadata?: Row[];
}

/** What the columns' adding needs of the store: the cache's appendColumns. */
export type AppendColumns = (
  collection: 'markers' | 'syncPoints',
  sessionId: unknown,
  keys: string[],
  count: number,
  groups: ColumnGroup[]
) => boolean;

/** The answer when a slice cannot go in as columns (a pull of it was read): send its bodies instead. */
export const AS_BODIES = { as_bodies: true };

const MARKER_KEYS = [
  'id',
  'session_id',
  'video_id',
  'fight_id',
  'act_import_id',
  'user_id',
  'timestamp_ms',
  'marker_type',
  'label',
  'metadata',
  'created_at'
];
const SYNC_KEYS = [
  'id',
  'session_id',
  'act_import_id',
  'fight_id',
  'encounter_index',
  'occurred_at',
  'timestamp_ms',
  'fight_offset_ms',
  'kind',
  'label',
  'confidence',
  'source_id',
  'source_name',
  'target_id',
  'target_name',
  'ability_id',
  'ability_name',
  'metadata',
  'created_at'
];
const PEOPLE = ['kind', 'confidence', 'source_id', 'source_name', 'target_id', 'target_name'];

/**
 * Adds a slice of an import's markers or sync points that came as columns, as a later slice of
 * the routes adds their bodies: the same stored records, written as columns. A slice whose pulls
 * were read is refused with AS_BODIES (nothing changes).
 */
export function appendImportColumns(
  { db, now }: Pick<RouteContext, 'db' | 'now'>,
  sessionId: string,
  importId: string,
  collection: 'markers' | 'syncPoints',
  slice: ImportColumns,
  append: AppendColumns
): RouteResult {
  const session = sessionById(db, sessionId) ?? notFound('Session not found.');
  const record = db.actImports.find((i) => i.id === importId && i.session_id === session.id) ?? notFound(NOT_FOUND);
  const fights = importFights(db, record);
  const find = fightFinder(fights);
  // The records of each pull, in the slice's order.
  const groups = new Map<Row | null, { fight: Row | null; start: number; places: number[] }>();
  for (let i = 0; i < slice.count; i++) {
    const { fight, start } = find(slice.fight[i] === 0 ? null : slice.fight[i]);
    let group = groups.get(fight);
    if (!group) groups.set(fight, (group = { fight, start, places: [] }));
    group.places.push(i);
  }
  const keys = collection === 'markers' ? MARKER_KEYS : SYNC_KEYS;
  // Made in the records' order, as the routes make them for bodies.
  const ids: string[] = new Array(slice.count);
  for (let i = 0; i < slice.count; i++) ids[i] = newId(collection === 'markers' ? 'marker' : 'sync');
  const columnsOf = collection === 'markers' ? markerColumns(slice, record, now, ids) : syncPointColumns(slice, record, now, ids);
  const made: ColumnGroup[] = [...groups.values()].map(({ fight, start, places }) => ({
    fightId: fight?.id ?? null,
    places,
    columns: (from, to) => columnsOf(fight, start, places.slice(from, to))
  }));
  if (!append(collection, record.session_id, keys, slice.count, made)) return read(AS_BODIES);
  const count = COUNT_OF[collection];
  record[count] = (Number(record[count]) || 0) + slice.count;
  return wrote({ inserted: slice.count });
}

const text = (slice: ImportColumns, n: number) => (n < 0 ? null : slice.texts[n]);

/** A column of one cell per place. */
function cells<T>(places: number[], cell: (i: number) => T): { cells: T[] } {
  const out: T[] = new Array(places.length);
  for (let p = 0; p < places.length; p++) out[p] = cell(places[p]);
  return { cells: out };
}

/** A column of the texts a field names. */
function texts(slice: ImportColumns, field: string, places: number[]): { cells: (string | null)[] } {
  const numbers = slice.fields[field];
  const all = slice.texts;
  const out: (string | null)[] = new Array(places.length);
  for (let p = 0; p < places.length; p++) {
    const n = numbers[places[p]];
    out[p] = n < 0 ? null : all[n];
  }
  return { cells: out };
}

/** A marker's columns, each cell as addMarkers makes it from the body. */
function markerColumns(slice: ImportColumns, record: Row, now: string, ids: string[]) {
  const people = PEOPLE.map((key) => slice.fields[key]);
  const metadataOf = slice.metadataOf!;
  // The stored metadata (who, then the marker's own) of each set of texts and metadata, made once.
  const metadataFor = new Map<string, Row>();
  const metadata = (i: number) => {
    const key = `${people[0][i]},${people[1][i]},${people[2][i]},${people[3][i]},${people[4][i]},${people[5][i]},${metadataOf[i]}`;
    let made = metadataFor.get(key);
    if (made === undefined) {
      const own: Row = {};
      PEOPLE.forEach((name, k) => (own[name] = text(slice, people[k][i])));
      made = withEntries(own, slice.metadata![metadataOf[i]]);
      metadataFor.set(key, made);
    }
    return made;
  };
  const { time } = slice;
  return (fight: Row | null, start: number, places: number[]): BatchColumn[] => [
    cells(places, (i) => ids[i]),
    { value: record.session_id },
    { value: null },
    { value: fight?.id ?? null },
    { value: record.id },
    { value: LOCAL_USER_ID },
    cells(places, (i) => (fight ? Math.max(0, time[i] - start) : 0)),
    texts(slice, 'marker_type', places),
    texts(slice, 'label', places),
    cells(places, metadata),
    { value: now }
  ];
}

const SYNC_TEXTS = ['kind', 'label', 'confidence', 'source_id', 'source_name', 'target_id', 'target_name', 'ability_id', 'ability_name'];

/** A sync point's columns, each cell as addSyncPoints makes it from the body. */
function syncPointColumns(slice: ImportColumns, record: Row, now: string, ids: string[]) {
  const { time, fight: fights, timeText } = slice;
  return (fight: Row | null, start: number, places: number[]): BatchColumn[] => [
    cells(places, (i) => ids[i]),
    { value: record.session_id },
    { value: record.id },
    { value: fight?.id ?? null },
    cells(places, (i) => (fights[i] === 0 ? null : fights[i])),
    cells(places, (i) => timeText![i]),
    cells(places, (i) => time[i]),
    cells(places, (i) => (fight ? Math.max(0, time[i] - start) : null)),
    ...SYNC_TEXTS.map((field) => texts(slice, field, places)),
    { value: null },
    { value: now }
  ];
}
