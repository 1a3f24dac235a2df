// The local document laid out as records in IndexedDB. Each group, session, pull, comment,
// video and import is one entry; the bulky collections (markers, sync points, positions and
// mechanic events) are kept in batches per pull, one batch per change that added them. So a
// change writes the entries it touched, no entry grows with the archive, and a request reads
// only the raid nights it needs. A head entry holds the generation of the stored state (one up
// per committed change) and the next free place in the collections' order.
import { LIST_KEYS, type LocalDb, type Row } from './db';
import { RECORDS_PREFIX } from './storage';

export const HEAD_KEY = `${RECORDS_PREFIX}head`;
export const META_KEY = `${RECORDS_PREFIX}meta`;
const GROUPS = `${RECORDS_PREFIX}groups/`;
const MEMBERS = `${RECORDS_PREFIX}members/`;
const INVITES = `${RECORDS_PREFIX}invites/`;
const SESSIONS = `${RECORDS_PREFIX}sessions/`;
const NIGHT = `${RECORDS_PREFIX}night/`;

/** What every request reads: the user, the catalogue, the groups and the raid nights themselves. */
export const BASE_KEYS = [HEAD_KEY, META_KEY];
export const BASE_PREFIXES = [GROUPS, MEMBERS, INVITES, SESSIONS];
/** Everything of the layout. */
export const ALL_PREFIX = RECORDS_PREFIX;

const NIGHT_RECORDS = ['pulls', 'comments', 'videos', 'actImports'] as const;
const BATCHED = ['markers', 'syncPoints', 'positions', 'mechanicEvents'] as const;
type NightRecords = (typeof NIGHT_RECORDS)[number];
export type Batched = (typeof BATCHED)[number];
type OneByOne = 'groups' | 'sessions' | NightRecords;
export type NightCollection = NightRecords | Batched;

/** Records in one batch entry at most, so a large import is still many modest entries. */
const BATCH_LIMIT = 4000;

/** A unique text for each commit's head (drawn apart from the records' ids). */
function commitId(): string {
  const bytes = new Uint8Array(12);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const enc = (value: unknown) => encodeURIComponent(String(value ?? ''));
const fightPart = (id: unknown) => (id == null ? 'none' : `f:${enc(id)}`);

/** The entries of one raid night, or of one of its collections. */
export const nightPrefix = (sessionId: unknown, collection?: NightCollection) =>
  `${NIGHT}${enc(sessionId)}/${collection ? `${collection}/` : ''}`;
/** The batches of one pull's records of a bulky collection. */
export const pullPrefix = (sessionId: unknown, collection: Batched, pullId: unknown) =>
  `${nightPrefix(sessionId, collection)}${fightPart(pullId)}/`;

interface Head {
  generation: number;
  /** Made new by each commit, so the head a commit writes is its own (told apart after a lost connection). */
  commit?: string;
  /** The next order number for records added at the end of a collection. */
  next: number;
  /** The order number below which records added at the front go. */
  first: number;
}

interface Placed {
  collection: string;
  key: string;
  order: number;
  /** The stored JSON text of a record that routes may change in place. */
  text?: string;
}

interface Batch {
  collection: Batched;
  orders: number[];
  records: Row[];
}

export interface Changes {
  puts: Map<string, string>;
  deletes: Set<string>;
  /** Remove the whole layout before the puts (a document written over everything). */
  clear: boolean;
  head: Head;
  headText: string;
  /** Makes the cache match the store once the change has committed. */
  settle: () => void;
}

/** Records of one pull added as columns: where each lies among the records added together, and its columns. */
export interface ColumnGroup {
  fightId: unknown;
  /** The places of the group's records among the records added together, in order. */
  places: number[];
  /** The columns of the group's records places[from, to), one per key. */
  columns: (from: number, to: number) => BatchColumn[];
}

interface ColumnAppend {
  collection: Batched;
  sessionId: unknown;
  keys: string[];
  count: number;
  groups: ColumnGroup[];
}

/** A route changed records outside what its request loaded: a fault of the loading rules. */
export class UnloadedChangeError extends Error {
  constructor(key: string) {
    super(`Local raid storage: a change reached records that were not read (${key}).`);
    this.name = 'UnloadedChangeError';
  }
}

function deepFreeze(value: unknown) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return;
  Object.freeze(value);
  for (const key in value) deepFreeze((value as Row)[key]);
}

/**
 * A batch's entry. Records of one shape (the same keys in the same order, none undefined) are
 * kept as the keys once, the values every record shares once, and a row of the others per
 * record: a pull's positions then store little more than their numbers. A column that repeats
 * a few values (a pull's labels, its markers' metadata) keeps them once in a table ("d") and its
 * cells name them by place; the varying values are then kept column by column ("x", a list of
 * cells per varying key) rather than row by row. Other batches keep their records as they are.
 */
export function encodeBatch(orders: number[], records: Row[]): string {
  if (records.length < 2 || !sameShape(records)) return JSON.stringify({ o: orders, r: records });
  const keys = Object.keys(records[0]);
  return encodeColumns(
    orders,
    keys,
    keys.map((key) => ({ cells: records.map((record) => record[key]) }))
  );
}

/** The values of one key over a batch's records: one value for all of them, or a cell each. */
export type BatchColumn = { value: unknown } | { cells: unknown[] };

/**
 * The entry of a batch given as columns, one per key in the records' key order: the text
 * encodeBatch writes for the records these columns make (none of the values undefined).
 */
export function encodeColumns(orders: number[], keys: string[], columns: BatchColumn[]): string {
  const count = orders.length;
  const cellOf = (column: BatchColumn, r: number) => ('value' in column ? column.value : column.cells[r]);
  if (count < 2) {
    const records: Row[] = [];
    for (let r = 0; r < count; r++) {
      const record: Row = {};
      keys.forEach((key, i) => (record[key] = cellOf(columns[i], r)));
      records.push(record);
    }
    return JSON.stringify({ o: orders, r: records });
  }
  const same: Row = {};
  const varying: string[] = [];
  const cells: unknown[][] = [];
  const tables: Record<string, unknown[]> = Object.create(null);
  keys.forEach((key, i) => {
    const given = columns[i];
    const column = 'value' in given ? null : columnOf(given.cells);
    if (column === null || column.shared) {
      same[key] = cellOf(given, 0);
      return;
    }
    varying.push(key);
    cells.push(column.cells);
    if (column.table) tables[key] = column.table;
  });
  if (Object.keys(tables).length > 0) return JSON.stringify({ o: orders, k: keys, c: same, f: varying, d: tables, x: cells });
  const rows: unknown[][] = new Array(count);
  for (let r = 0; r < count; r++) {
    const row: unknown[] = new Array(varying.length);
    for (let i = 0; i < varying.length; i++) row[i] = cells[i][r];
    rows[r] = row;
  }
  return JSON.stringify({ o: orders, k: keys, c: same, f: varying, v: rows });
}

/** A column's cells, each value once in a table where few values repeat often. */
interface Column {
  shared: boolean;
  cells: unknown[];
  table: unknown[] | null;
}

function columnOf(cells: unknown[]): Column {
  const n = cells.length;
  const places = new Map<unknown, number>();
  // The JSON of each object met (equal objects are those of equal JSON), made once per object.
  const objectKeys = new Map<object, string>();
  const valueKey = (value: unknown) => {
    if (value === null || typeof value !== 'object') return value;
    let key = objectKeys.get(value);
    if (key === undefined) objectKeys.set(value, (key = JSON.stringify(value)));
    return key;
  };
  const table: unknown[] = [];
  const indexes: number[] = new Array(n);
  let tabulating = true;
  for (let r = 0; r < n; r++) {
    const value = cells[r];
    if (!tabulating) continue;
    // A table holds at most half as many values as there are records, and a column whose first
    // records nearly all differ (ids, times) is left as it is at once.
    if (table.length * 2 > n || (r === 64 && table.length > 48)) {
      tabulating = false;
      continue;
    }
    const found = valueKey(value);
    let place = places.get(found);
    if (place === undefined) {
      place = table.length;
      places.set(found, place);
      table.push(value);
    }
    indexes[r] = place;
  }
  if (tabulating && table.length === 1) return { shared: true, cells, table: null };
  if (!tabulating || table.length * 2 > n) return { shared: false, cells, table: null };
  return { shared: false, cells: indexes, table };
}

/** Whether every record has the first one's keys in its order, none of them undefined. */
function sameShape(records: Row[]): boolean {
  const keys = Object.keys(records[0]);
  for (const record of records) {
    let i = 0;
    for (const key in record) {
      if (key !== keys[i] || record[key] === undefined) return false;
      i++;
    }
    if (i !== keys.length) return false;
  }
  return true;
}

interface StoredBatch {
  o: number[];
  r?: Row[];
  k?: string[];
  c?: Row;
  f?: string[];
  v?: unknown[][];
  d?: Record<string, unknown[]>;
  x?: unknown[][];
}

/**
 * The records of a batch's entry. Records that took a value from a table share it: the record
 * cache freezes what it reads, and a change makes records of its own.
 */
export function decodeBatch(text: string): { orders: number[]; records: Row[] } {
  const stored = JSON.parse(text) as StoredBatch;
  if (stored.r) return { orders: stored.o, records: stored.r };
  const { k: keys = [], c: same = {}, f: varying = [], d: tables = {} } = stored;
  const column = new Map(varying.map((key, i) => [key, i]));
  // The value of key i's cell of record r, by rows or by columns.
  const byColumns = stored.x;
  const rows = stored.v ?? [];
  const cell = byColumns ? (r: number, i: number) => byColumns[i][r] : (r: number, i: number) => rows[r][i];
  const count = byColumns ? stored.o.length : rows.length;
  const records: Row[] = new Array(count);
  for (let r = 0; r < count; r++) {
    const record: Row = {};
    for (const key of keys) {
      const i = column.get(key);
      if (i === undefined) record[key] = same[key];
      else {
        const table = Object.hasOwn(tables, key) ? tables[key] : undefined;
        record[key] = table ? table[cell(r, i) as number] : cell(r, i);
      }
    }
    records[r] = record;
  }
  return { orders: stored.o, records };
}

/**
 * The records of one collection's stored entries in their stored order, one at a time: the
 * entries of a batched collection are merged by their order numbers (each batch is in order
 * already), and a batch is read into records only while its turn lasts.
 */
export function* recordsInOrder(collection: NightCollection, texts: Iterable<string>): Generator<Row> {
  if (!isBatched(collection)) {
    const placed = [...texts].map((text) => JSON.parse(text) as [number, Row]);
    placed.sort((a, b) => a[0] - b[0]);
    for (const [, record] of placed) yield record;
    return;
  }
  const batches = [...texts].map((text) => ({
    text,
    orders: (JSON.parse(text) as { o: number[] }).o,
    at: 0,
    records: null as Row[] | null
  }));
  // A binary heap of the batches by their next order number.
  const heap = batches.filter((b) => b.orders.length);
  const next = (i: number) => heap[i].orders[heap[i].at];
  const down = (i: number) => {
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let least = i;
      if (l < heap.length && next(l) < next(least)) least = l;
      if (r < heap.length && next(r) < next(least)) least = r;
      if (least === i) return;
      [heap[i], heap[least]] = [heap[least], heap[i]];
      i = least;
    }
  };
  for (let i = (heap.length >> 1) - 1; i >= 0; i--) down(i);
  while (heap.length) {
    const batch = heap[0];
    batch.records ??= decodeBatch(batch.text).records;
    yield batch.records[batch.at++];
    if (batch.at === batch.orders.length) {
      batch.records = null;
      heap[0] = heap[heap.length - 1];
      heap.pop();
    }
    if (heap.length) down(0);
  }
}

/**
 * The records of a batched collection's entries in their stored order, as `recordsInOrder`
 * gives them, made one batch at a time with `pause` awaited after each: a long list is made in
 * many short steps, each entry read once. Batches are joined by their order numbers; where the
 * order numbers of two batches interleave, the records are put in order afterwards.
 */
export async function recordsInOrderPaced(texts: Iterable<string>, pause: () => Promise<void>): Promise<Row[]> {
  const batches: { orders: number[]; records: Row[] }[] = [];
  for (const text of texts) {
    batches.push(decodeBatch(text));
    await pause();
  }
  batches.sort((a, b) => (a.orders[0] ?? 0) - (b.orders[0] ?? 0));
  const orders = batches.flatMap((batch) => batch.orders);
  const records = batches.flatMap((batch) => batch.records);
  if (orders.every((order, i) => i === 0 || orders[i - 1] <= order)) return records;
  const places = records.map((_, i) => i).sort((a, b) => orders[a] - orders[b]);
  return places.map((i) => records[i]);
}

const metaOf = (db: LocalDb) => ({ version: db.version, user: db.user, games: db.games, encounters: db.encounters });

function emptyDb(): LocalDb {
  const db = { version: 1, members: {}, invites: {}, groups: [] } as unknown as LocalDb;
  for (const key of LIST_KEYS) db[key] = [];
  return db;
}

/** Where a key lies: its collection and, for night entries, the collection's kind. */
function parseKey(key: string): { collection: string; group?: string } | null {
  if (key.startsWith(GROUPS)) return { collection: 'groups' };
  if (key.startsWith(SESSIONS)) return { collection: 'sessions' };
  if (key.startsWith(MEMBERS)) return { collection: 'members', group: decodeURIComponent(key.slice(MEMBERS.length)) };
  if (key.startsWith(INVITES)) return { collection: 'invites', group: decodeURIComponent(key.slice(INVITES.length)) };
  if (key.startsWith(NIGHT)) {
    const collection = key.slice(NIGHT.length).split('/')[1];
    if ((NIGHT_RECORDS as readonly string[]).includes(collection) || (BATCHED as readonly string[]).includes(collection))
      return { collection };
  }
  return null;
}

const isBatched = (collection: string): collection is Batched => (BATCHED as readonly string[]).includes(collection);

/**
 * Order numbers for the records of a collection in their current order: kept ones keep theirs;
 * new ones at the end go after every stored record, new ones at the front before every one, and
 * new ones between two kept records between their numbers.
 */
function assignOrders(list: Row[], orderOf: (record: Row) => number | undefined, head: Head): number[] {
  const orders: number[] = new Array(list.length);
  let runStart = 0;
  let previous: number | undefined;
  const fill = (from: number, to: number, after: number | undefined, before: number | undefined) => {
    const count = to - from;
    if (!count) return;
    if (before === undefined) {
      for (let i = from; i < to; i++) orders[i] = head.next++;
    } else if (after === undefined) {
      for (let i = to - 1; i >= from; i--) orders[i] = --head.first;
    } else {
      for (let i = from; i < to; i++) orders[i] = after + ((before - after) * (i - from + 1)) / (count + 1);
    }
  };
  for (let i = 0; i < list.length; i++) {
    const order = orderOf(list[i]);
    if (order === undefined) continue;
    fill(runStart, i, previous, order);
    orders[i] = order;
    previous = order;
    runStart = i + 1;
  }
  fill(runStart, list.length, previous, undefined);
  return orders;
}

/**
 * The part of the stored document a page has read, as a `LocalDb` the routes work on, with
 * where each record is stored. Valid while the stored generation is the one it read.
 */
export class RecordCache {
  db: LocalDb = emptyDb();
  head: Head | null = null;
  headText: string | null = null;
  #loaded = new Set<string>();
  #placed = new WeakMap<object, Placed>();
  // Entries in memory, by key.
  #records = new Map<string, Row>();
  #batches = new Map<string, Batch>();
  #lists = new Map<string, string>();
  #metaText: string | null = null;
  // The bulky lists as last read or written: one still the same, at the same length, is unchanged.
  #settled = new Map<string, { list: Row[]; length: number }>();
  // Records added as columns since the last commit.
  #columnAppends: ColumnAppend[] = [];

  /** How many records of the bulky collections are in memory. */
  get bulkyRecords(): number {
    const db = this.db as unknown as Record<string, Row[]>;
    return BATCHED.reduce((n, collection) => n + db[collection].length, 0);
  }

  /** Whether everything under the prefix (or the key) is in memory. */
  covers(prefixOrKey: string): boolean {
    if (this.#loaded.has(prefixOrKey)) return true;
    // What is read is a key or a prefix ending in "/": only those parts can hold it.
    for (
      let slash = prefixOrKey.indexOf('/');
      slash !== -1 && slash < prefixOrKey.length - 1;
      slash = prefixOrKey.indexOf('/', slash + 1)
    ) {
      if (this.#loaded.has(prefixOrKey.slice(0, slash + 1))) return true;
    }
    return false;
  }

  /** A fresh cache that starts from a whole document, as if it had read an empty layout. */
  static forDocument(db: LocalDb, generation: number, headText: string | null): RecordCache {
    const cache = new RecordCache();
    cache.head = { generation, next: 0, first: 0 };
    cache.headText = headText;
    cache.#loaded.add(ALL_PREFIX);
    cache.db = db;
    return cache;
  }

  /** Takes in entries read together with `headText`; entries already in memory are skipped. */
  absorb(headText: string, entries: Map<string, string>, prefixes: string[], keys: string[]) {
    this.headText = headText;
    this.head = JSON.parse(headText) as Head;
    const added = new Map<string, { record: Row; order: number }[]>();
    const take = (collection: string, record: Row, order: number) => {
      let list = added.get(collection);
      if (!list) added.set(collection, (list = []));
      list.push({ record, order });
    };
    for (const [key, text] of entries) {
      if (key === HEAD_KEY) continue;
      if (key === META_KEY) {
        if (this.#metaText !== null) continue;
        this.#metaText = text;
        Object.assign(this.db, JSON.parse(text));
        continue;
      }
      if (this.#records.has(key) || this.#batches.has(key) || this.#lists.has(key)) continue;
      const where = parseKey(key);
      if (!where) continue;
      if (where.collection === 'members' || where.collection === 'invites') {
        this.#lists.set(key, text);
        (this.db[where.collection] as Record<string, Row[]>)[where.group!] = JSON.parse(text);
      } else if (isBatched(where.collection)) {
        const { orders: o, records: r } = decodeBatch(text);
        const batch: Batch = { collection: where.collection, orders: o, records: r };
        this.#batches.set(key, batch);
        r.forEach((record, i) => {
          deepFreeze(record);
          this.#placed.set(record, { collection: where.collection, key, order: o[i] });
          take(where.collection, record, o[i]);
        });
      } else {
        const [order, record] = JSON.parse(text) as [number, Row];
        this.#records.set(key, record);
        this.#placed.set(record, { collection: where.collection, key, order, text: JSON.stringify(record) });
        take(where.collection, record, order);
      }
    }
    for (const [collection, list] of added) {
      const db = this.db as unknown as Record<string, Row[]>;
      const merged = db[collection].map((record) => ({ record, order: this.#placed.get(record)?.order ?? 0 }));
      merged.push(...list);
      merged.sort((a, b) => a.order - b.order);
      db[collection] = merged.map((m) => m.record);
    }
    this.#settle();
    for (const prefix of [...prefixes, ...keys]) this.#loaded.add(prefix);
  }

  #settle() {
    const db = this.db as unknown as Record<string, Row[]>;
    for (const collection of BATCHED) this.#settled.set(collection, { list: db[collection], length: db[collection].length });
  }

  // Each record's key as last made, with the id and night it was made from: a commit walks every
  // record in memory, and most keep theirs.
  #keys = new WeakMap<Row, { collection: OneByOne; id: unknown; session: unknown; key: string }>();

  #keyFor(collection: OneByOne, record: Row): string {
    const made = this.#keys.get(record);
    if (made && made.collection === collection && made.id === record.id && made.session === record.session_id) return made.key;
    const key =
      collection === 'groups'
        ? `${GROUPS}${enc(record.id)}`
        : collection === 'sessions'
          ? `${SESSIONS}${enc(record.id)}`
          : `${nightPrefix(record.session_id, collection)}${enc(record.id)}`;
    this.#keys.set(record, { collection, id: record.id, session: record.session_id, key });
    return key;
  }

  /**
   * Adds `count` records of a bulky collection after every stored one, given as columns, one
   * group per pull: they are written without being made into records, and stay out of memory
   * (as records added to a pull that was not read do). False, with nothing added, when one of
   * the pulls was read: the caller adds them as records then.
   */
  appendColumns(collection: Batched, sessionId: unknown, keys: string[], count: number, groups: ColumnGroup[]): boolean {
    if (groups.some((group) => this.covers(pullPrefix(sessionId, collection, group.fightId)))) return false;
    this.#columnAppends.push({ collection, sessionId, keys, count, groups });
    return true;
  }

  /**
   * The entries that make the store hold `this.db`. Records outside `checked` prefixes are
   * taken as unchanged unless added or removed (routes change in place only what they read).
   */
  changes(checked: string[], clear = false): Changes {
    const head: Head = { ...this.head!, generation: this.head!.generation + 1, commit: commitId() };
    const puts = new Map<string, string>();
    const deletes = new Set<string>();
    const placedNow: [Row, Placed][] = [];
    // Added records that stay out of memory, with where their collection's new part starts.
    const unkept: { collection: Batched; from: number; records: Set<Row> }[] = [];
    const records = new Map(this.#records);
    const batches = new Map(this.#batches);
    const lists = new Map(this.#lists);
    let metaText = this.#metaText;
    const inChecked = (key: string) => checked.some((prefix) => key.startsWith(prefix));
    const guard = (key: string) => {
      if (!this.covers(key)) throw new UnloadedChangeError(key);
    };
    const db = this.db as unknown as Record<string, Row[]>;

    for (const collection of ['groups', 'sessions', ...NIGHT_RECORDS] as OneByOne[]) {
      const list = db[collection];
      const placedOf = (record: Row) => {
        const placed = this.#placed.get(record);
        return placed?.collection === collection ? placed : undefined;
      };
      const orders = assignOrders(list, (record) => placedOf(record)?.order, head);
      const present = new Set(list);
      list.forEach((record, i) => {
        const placed = placedOf(record);
        const natural = this.#keyFor(collection, record);
        const stays = placed && (placed.key === natural || placed.key.startsWith(`${natural}~`));
        let key = stays ? placed.key : natural;
        if (stays && !inChecked(key)) return;
        const text = JSON.stringify(record);
        if (stays && text === placed.text) return;
        const taken = records.get(key);
        // Two records with one id (an old document may have them) keep an entry each.
        if (!stays && taken && taken !== record && present.has(taken)) key = `${key}~${orders[i]}`;
        guard(key);
        if (placed && placed.key !== key) {
          deletes.add(placed.key);
          records.delete(placed.key);
        }
        puts.set(key, `[${orders[i]},${text}]`);
        deletes.delete(key);
        records.set(key, record);
        placedNow.push([record, { collection, key, order: orders[i], text }]);
      });
      for (const [key, record] of this.#records) {
        if (this.#placed.get(record)?.collection !== collection || present.has(record) || puts.has(key)) continue;
        deletes.add(key);
        records.delete(key);
      }
    }

    for (const collection of BATCHED) {
      const list = db[collection];
      const placedOf = (record: Row) => {
        const placed = this.#placed.get(record);
        return placed?.collection === collection ? placed : undefined;
      };
      const settled = this.#settled.get(collection);
      if (settled && settled.list === list && settled.length === list.length) continue;
      // Routes only push onto these lists or put a new list in place: the same list, grown,
      // kept every record it had, and only the records past its old end are new.
      if (settled && settled.list === list && list.length > settled.length) {
        const dropped = this.#appendBatches(collection, list, settled.length, head, puts, deletes, batches, placedNow);
        if (dropped.size) unkept.push({ collection, from: settled.length, records: dropped });
        continue;
      }
      const present = new Set(list);
      for (const [key, batch] of this.#batches) {
        if (batch.collection !== collection || batch.records.every((record) => present.has(record))) continue;
        const kept = { collection, orders: [] as number[], records: [] as Row[] };
        batch.records.forEach((record, i) => {
          if (!present.has(record)) return;
          kept.orders.push(batch.orders[i]);
          kept.records.push(record);
        });
        if (kept.records.length) {
          puts.set(key, encodeBatch(kept.orders, kept.records));
          batches.set(key, kept);
        } else {
          deletes.add(key);
          batches.delete(key);
        }
      }
      if (list.every((record) => placedOf(record))) continue;
      const orders = assignOrders(list, (record) => placedOf(record)?.order, head);
      // New records go into new batches, one run per pull.
      const fresh = new Map<string, Batch[]>();
      list.forEach((record, i) => {
        if (placedOf(record)) return;
        const prefix = pullPrefix(record.session_id, collection, record.fight_id);
        let runs = fresh.get(prefix);
        if (!runs) fresh.set(prefix, (runs = []));
        let batch = runs.at(-1);
        if (!batch || batch.records.length >= BATCH_LIMIT) runs.push((batch = { collection, orders: [], records: [] }));
        batch.orders.push(orders[i]);
        batch.records.push(record);
      });
      for (const [prefix, runs] of fresh) {
        for (const batch of runs) {
          const key = `${prefix}${batch.orders[0]}`;
          guard(key);
          puts.set(key, encodeBatch(batch.orders, batch.records));
          deletes.delete(key);
          batches.set(key, batch);
          batch.records.forEach((record, i) => placedNow.push([record, { collection, key, order: batch.orders[i] }]));
        }
      }
    }

    // Records added as columns: each batch's order numbers are those of its records' places.
    for (const append of this.#columnAppends) {
      const base = head.next;
      head.next += append.count;
      for (const group of append.groups) {
        const prefix = pullPrefix(append.sessionId, append.collection, group.fightId);
        for (let from = 0; from < group.places.length; from += BATCH_LIMIT) {
          const to = Math.min(group.places.length, from + BATCH_LIMIT);
          const orders = group.places.slice(from, to).map((place) => base + place);
          const key = `${prefix}${orders[0]}`;
          puts.set(key, encodeColumns(orders, append.keys, group.columns(from, to)));
          deletes.delete(key);
        }
      }
    }

    for (const collection of ['members', 'invites'] as const) {
      const base = collection === 'members' ? MEMBERS : INVITES;
      const byGroup = (this.db[collection] ?? {}) as Record<string, Row[]>;
      const seen = new Set<string>();
      for (const [group, list] of Object.entries(byGroup)) {
        const key = `${base}${enc(group)}`;
        seen.add(key);
        const text = JSON.stringify(list ?? []);
        if (lists.get(key) === text) continue;
        guard(key);
        puts.set(key, text);
        deletes.delete(key);
        lists.set(key, text);
      }
      for (const key of this.#lists.keys()) {
        if (key.startsWith(base) && !seen.has(key)) {
          deletes.add(key);
          lists.delete(key);
        }
      }
    }

    const meta = JSON.stringify(metaOf(this.db));
    if (meta !== metaText) {
      puts.set(META_KEY, meta);
      metaText = meta;
    }

    const headText = JSON.stringify(head);
    return {
      puts,
      deletes,
      clear,
      head,
      headText,
      settle: () => {
        this.head = head;
        this.headText = headText;
        this.#records = records;
        this.#batches = batches;
        this.#lists = lists;
        this.#metaText = metaText;
        for (const [record, placed] of placedNow) {
          if (isBatched(placed.collection)) deepFreeze(record);
          this.#placed.set(record, placed);
        }
        this.#columnAppends = [];
        for (const { collection, from, records: gone } of unkept) {
          const list = db[collection];
          let kept = from;
          for (let i = from; i < list.length; i++) if (!gone.has(list[i])) list[kept++] = list[i];
          list.length = kept;
        }
        this.#settle();
      }
    };
  }

  /**
   * New batches for the records at the end of a list, after every stored one. Their keys carry
   * order numbers never used before, so they are written without the pull's records being read
   * (an import's later slices add to a long night without reading it). Records whose pull was
   * not read stay out of memory (answered: a reader of that pull reads them from the store); so
   * a long import holds one slice at a time.
   */
  #appendBatches(
    collection: Batched,
    list: Row[],
    from: number,
    head: Head,
    puts: Map<string, string>,
    deletes: Set<string>,
    batches: Map<string, Batch>,
    placedNow: [Row, Placed][]
  ): Set<Row> {
    const fresh = new Map<string, Batch[]>();
    for (let i = from; i < list.length; i++) {
      const record = list[i];
      if (this.#placed.get(record)?.collection === collection) continue;
      const prefix = pullPrefix(record.session_id, collection, record.fight_id);
      let runs = fresh.get(prefix);
      if (!runs) fresh.set(prefix, (runs = []));
      let batch = runs.at(-1);
      if (!batch || batch.records.length >= BATCH_LIMIT) runs.push((batch = { collection, orders: [], records: [] }));
      batch.orders.push(head.next++);
      batch.records.push(record);
    }
    const dropped = new Set<Row>();
    for (const [prefix, runs] of fresh) {
      const kept = this.covers(prefix);
      for (const batch of runs) {
        const key = `${prefix}${batch.orders[0]}`;
        puts.set(key, encodeBatch(batch.orders, batch.records));
        deletes.delete(key);
        if (!kept) {
          for (const record of batch.records) dropped.add(record);
          continue;
        }
        batches.set(key, batch);
        batch.records.forEach((record, i) => placedNow.push([record, { collection, key, order: batch.orders[i] }]));
      }
    }
    return dropped;
  }

  /**
   * Lets every bulky record go from memory; the pulls and nights they were read for are read
   * again when a request needs them. False (nothing let go) when a read of a whole night or of
   * more covers them: the caller drops the cache instead.
   */
  releaseBulky(): boolean {
    for (const loaded of this.#loaded) if (NIGHT.startsWith(loaded) || isWholeNight(loaded)) return false;
    for (const loaded of [...this.#loaded]) {
      const where = loaded.startsWith(NIGHT) ? loaded.slice(NIGHT.length).split('/')[1] : undefined;
      if (where !== undefined && isBatched(where)) this.#loaded.delete(loaded);
    }
    for (const [key, batch] of this.#batches) if (isBatched(batch.collection)) this.#batches.delete(key);
    const db = this.db as unknown as Record<string, Row[]>;
    for (const collection of BATCHED) db[collection] = [];
    this.#settle();
    return true;
  }
}

/** A prefix of one whole raid night ("…/night/{session}/"). */
const isWholeNight = (prefix: string) => prefix.startsWith(NIGHT) && /^[^/]*\/$/.test(prefix.slice(NIGHT.length));
