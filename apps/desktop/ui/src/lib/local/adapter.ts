// LocalApiAdapter: answers the service's routes from the local document, one request at a time.
import { getFileMetadata } from '../core/bridge';
import type { HttpMethod } from '../api/client';
import type { PullRecord, VideoRecord } from '../api/types';
import { defaultDb, newId, nowIso, parseDb, type LocalDb, type Row } from './db';
import { EVERYTHING, linkNeeds, requestNeeds } from './needs';
import {
  ALL_PREFIX,
  BASE_KEYS,
  BASE_PREFIXES,
  HEAD_KEY,
  META_KEY,
  nightPrefix,
  pullPrefix,
  RecordCache,
  recordsInOrder,
  recordsInOrderPaced,
  type NightCollection
} from './records';
import { fail, LocalError, writeFailure } from './errors';
import { authRoutes } from './routes/auth';
import { encounterRoutes } from './routes/catalogue';
import { notFound, sessionById, type RouteContext, type RouteResult } from './routes/context';
import { groupRoutes } from './routes/groups';
import { appendImportColumns, AS_BODIES, type ImportColumns } from './routes/imports';
import { libraryRoutes } from './routes/library';
import { sessionRoutes } from './routes/sessions';
import { sealDb, serializeDb } from './serialize';
import { DB_KEY, pageStorage, StaleStateError, type KvStorage, type LocalKvStorage } from './storage';
import { errorMessage } from '../text/errors';
import { localVideoKey, pullsOfVideo } from './videos';

export interface LocalVideoLink {
  sessionId: string;
  memberUserId: string;
  playerName: string;
  filePath: string;
  fileName?: string;
  sizeBytes: number;
  modifiedAt?: string | null;
  capturedAt?: string | null;
  durationMs?: number | null;
  fightId?: string | null;
  exists: boolean;
}

/** What the core says of a file it admits; it refuses paths outside what the page may read. */
export type FileCheck = (path: string) => Promise<{ file_path: string; size_bytes: number }>;

/** The answer of a link: the video record and the pull it starts in, if any. */
export interface LinkedVideo {
  video: VideoRecord & Row;
  pull: (PullRecord & Row) | null;
}

export interface AdapterOptions {
  /** Asks the core about a file before it is linked. */
  checkFile?: FileCheck;
  /**
   * Told once when a document was kept aside under the given key, with the file it was also
   * written to; `why` is "beside-records" for a document an earlier build wrote after the move
   * into the record layout (it is not read over the records).
   */
  onKeptAside?: (key: string, file?: string | null, why?: 'unreadable' | 'beside-records') => void;
  /** Writes a kept-aside document to a file of the host's choosing; answers its path. */
  saveKeptAside?: (text: string) => Promise<string>;
  /**
   * Bulky records (markers, sync points, positions, mechanic events) kept in memory between
   * requests at most; past it they are let go and read again on need. An import that stores a
   * long night sets 0: it holds one slice at a time.
   */
  bulkyLimit?: number;
}

export const KEPT_ASIDE_KEY = `${DB_KEY}.unreadable`;
const PLACEHOLDER_ORIGIN = 'http://local.invalid';

// Per storage, shared by every adapter over it: one queue, so a request that changes the
// document starts only after the one before it has written and no change is lost; and the
// document as last read or written, so a request need not parse the whole text again (over
// IndexedDB: the records read so far, good while the store is at the generation they were read
// at; another window's change is found by the generation and read afresh). A new
// adapter (each activation) reads the storage afresh. A refusal (a LocalError from a route) keeps
// the copy: every route refuses before it changes the document. Any other failure drops it,
// since the copy may then differ from the text the storage still holds; a failed write drops it
// in `#writeDb`.
interface Shared {
  queue: Promise<unknown>;
  db: LocalDb | null;
  /** The part of the record layout read so far (record storages only). */
  cache: RecordCache | null;
}

/** A storage that keeps the document as records (IndexedDB). */
type RecordStorage = KvStorage &
  Pick<LocalKvStorage, 'indexed' | 'readEntries' | 'commitIf' | 'removePrefix' | 'localCopy' | 'removeLocalCopy'>;
const isRecordStorage = (storage: KvStorage): storage is RecordStorage =>
  (storage as Partial<RecordStorage>).indexed === true && typeof (storage as Partial<RecordStorage>).commitIf === 'function';

/** How often a change is run again when another window changed the store meanwhile. */
const STALE_RETRIES = 8;
/** Past this many bulky records read (positions of many pulls), the page lets them go and reads again on need. */
const CACHED_BULKY_LIMIT = 400_000;
const KEEPS_CHANGING_TEXT = 'Local raid storage keeps changing under this window; try again.';

interface SplitPath {
  pathname: string;
  segments: string[] | null;
}

function splitPath(path: string): SplitPath {
  const url = new URL(path, PLACEHOLDER_ORIGIN);
  const rest = url.pathname.replace(/^\/api(\/|$)/, '');
  try {
    return { pathname: url.pathname, segments: rest.split('/').filter(Boolean).map(decodeURIComponent) };
  } catch {
    return { pathname: url.pathname, segments: null };
  }
}
const sharedState = new WeakMap<KvStorage, Shared>();

/** A turn of the event loop: what the page draws and the events it answers come first. */
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const copy = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const plainBody = (body: unknown): Row =>
  body !== null && typeof body === 'object' && Object.getPrototypeOf(body) === Object.prototype ? (body as Row) : {};

export class LocalApiAdapter {
  readonly storage: KvStorage;
  readonly #options: AdapterOptions;

  constructor(storage: KvStorage = pageStorage(), options: AdapterOptions = {}) {
    this.storage = storage;
    this.#options = options;
    this.#shared = sharedState.get(storage) ?? { queue: Promise.resolve(), db: null, cache: null };
    this.#shared.db = null;
    this.#shared.cache = null;
    this.#records = isRecordStorage(storage) ? storage : null;
    sharedState.set(storage, this.#shared);
  }

  readonly #shared: Shared;
  readonly #records: RecordStorage | null;

  #serial<T>(task: () => Promise<T>): Promise<T> {
    const shared = this.#shared;
    const run = shared.queue.then(async () => {
      try {
        return await task();
      } catch (error) {
        if (!(error instanceof LocalError)) {
          shared.db = null;
          shared.cache = null;
        }
        throw error;
      }
    });
    shared.queue = run.catch(() => undefined);
    return run;
  }

  request = (method: HttpMethod | string, path: string, body?: unknown): Promise<unknown> =>
    this.#serial(async () => {
      const upper = String(method).toUpperCase();
      if (this.#records) {
        const { segments } = splitPath(path);
        return this.#recordChange(
          (db) => (segments ? requestNeeds(upper, segments, db, plainBody(body)) : []),
          (db) => this.route(db, upper, path, body)
        );
      }
      const db = await this.#readDb();
      const { value, mutated } = this.route(db, upper, path, body);
      if (mutated) await this.#writeDb(db);
      return copy(value);
    });

  /**
   * Adds a later slice of an import's markers or sync points given as columns (the import's
   * worker): stored as the routes store the same records sent as bodies after the first slice.
   * Answers AS_BODIES, with nothing stored, when a pull of the slice was read: send the bodies.
   */
  appendImportColumns = (
    sessionId: string,
    importId: string,
    collection: 'markers' | 'syncPoints',
    slice: ImportColumns
  ): Promise<unknown> =>
    this.#serial(async () => {
      if (!this.#records) return AS_BODIES;
      const action = collection === 'markers' ? 'markers' : 'sync-points';
      return this.#recordChange(
        (db) => requestNeeds('POST', ['sessions', sessionId, 'act-imports', importId, action], db),
        (db, cache) =>
          appendImportColumns({ db, now: nowIso() }, sessionId, importId, collection, slice, (...args) => cache.appendColumns(...args)),
        // It reads the night's pulls and changes only its import's counts in place (and adds records).
        [nightPrefix(sessionId, 'actImports')]
      );
    });

  /** The whole document (read and repaired); change it only through `writeDb`. */
  readDb = (): Promise<LocalDb> =>
    this.#serial(async () => (this.#records ? (await this.#cacheFor(() => EVERYTHING)).cache.db : this.#readDb()));
  writeDb = (db: LocalDb): Promise<void> => this.#serial(() => (this.#records ? this.#writeRecords(db) : this.#writeDb(db)));

  /** The local user, reading no more of the archive than that (and moving an old document in first). */
  readUser = (): Promise<LocalDb['user']> =>
    this.#serial(async () => (this.#records ? (await this.#cacheFor(() => [])).cache.db.user : (await this.#readDb()).user));

  /** Starts over from the default document (the combat-log import script's fresh archive). */
  reset = (moment?: number): Promise<LocalDb> =>
    this.#serial(async () => {
      const db = defaultDb(moment);
      if (this.#records) await this.#writeRecords(db);
      else await this.#writeDb(db);
      return db;
    });

  /**
   * The records of one collection of a raid night, in stored order, without holding the
   * archive (or that night) as records at once: a script writes a long night out with it.
   */
  async *nightRecords(sessionId: string, collection: NightCollection): AsyncGenerator<Row> {
    if (!this.#records) {
      const db = await this.readDb();
      for (const record of db[collection]) if (record.session_id === sessionId) yield record;
      return;
    }
    const prefix = nightPrefix(sessionId, collection);
    const entries = await this.#serial(() => this.#records!.readEntries([], [prefix]));
    yield* recordsInOrder(collection, entries.values());
  }

  /**
   * The markers of one pull, as the night's marker route answers them for it (by time, ties in
   * stored order), read from that pull's own entries rather than the whole night's. They are
   * made a batch at a time with a pause after each (`pause`, a turn of the event loop by default),
   * so a pull of tens of thousands never holds the page in one long task; the records are the
   * caller's own (not the adapter's frozen copies, and not copied again). Without the record
   * layout the night's route answers and is filtered.
   */
  pullMarkers = async (sessionId: string, pullId: string, pause: () => Promise<void> = nextTurn): Promise<Row[]> => {
    if (!this.#records) {
      const night = (await this.request('GET', `/api/sessions/${encodeURIComponent(sessionId)}/markers`)) as Row[];
      return night.filter((marker) => marker.fight_id === pullId);
    }
    const texts = await this.#serial(async () => {
      const { cache } = await this.#cacheFor(() => []);
      if (!sessionById(cache.db, sessionId)) notFound('Session not found.');
      const entries = await this.#records!.readEntries([], [pullPrefix(sessionId, 'markers', pullId)]);
      return [...entries.values()];
    });
    const markers = await recordsInOrderPaced(texts, pause);
    const inTimeOrder = markers.every((m, i) => i === 0 || (markers[i - 1].timestamp_ms as number) <= (m.timestamp_ms as number));
    return inTimeOrder ? markers : markers.sort((a, b) => (a.timestamp_ms as number) - (b.timestamp_ms as number));
  };

  // ---- the record layout (IndexedDB)

  /**
   * Reads what a change needs, runs it, and commits what it changed in one transaction that
   * holds only while the store is still at the generation it read; when another window changed
   * it meanwhile, everything is read again and the change run again.
   */
  async #recordChange(
    needs: (db: LocalDb) => string[],
    run: (db: LocalDb, cache: RecordCache) => RouteResult,
    /** Where the change may change records in place, when that is less than what it reads. */
    changing?: string[]
  ): Promise<unknown> {
    for (let attempt = 0; ; attempt++) {
      const { cache, checked } = await this.#cacheFor(needs);
      const { value, mutated } = run(cache.db, cache);
      try {
        if (mutated) await this.#commit(cache, changing ?? checked);
        const answer = copy(value);
        const limit = this.#options.bulkyLimit ?? CACHED_BULKY_LIMIT;
        if (cache.bulkyRecords > limit && this.#shared.cache === cache && !cache.releaseBulky()) this.#shared.cache = null;
        return answer;
      } catch (error) {
        this.#shared.cache = null;
        if (!(error instanceof StaleStateError)) throw writeFailure(error);
        if (attempt >= STALE_RETRIES) throw new Error(KEEPS_CHANGING_TEXT);
      }
    }
  }

  async #commit(cache: RecordCache, checked: string[], clear = false) {
    const storage = this.#records!;
    const changes = cache.changes(checked, clear);
    if (!clear && !changes.puts.size && !changes.deletes.size) return;
    await storage.commitIf(
      HEAD_KEY,
      cache.headText,
      () => {
        if (changes.clear) storage.removePrefix(ALL_PREFIX);
        for (const key of changes.deletes) storage.removeItem(key);
        for (const [key, text] of changes.puts) storage.setItem(key, text);
        storage.setItem(HEAD_KEY, changes.headText);
      },
      changes.headText
    );
    changes.settle();
  }

  /** The cache, with the base and what `needs` names read at one generation of the store. */
  async #cacheFor(needs: (db: LocalDb) => string[]): Promise<{ cache: RecordCache; checked: string[] }> {
    for (let round = 0; round <= STALE_RETRIES; round++) {
      const cache = this.#shared.cache ?? (this.#shared.cache = await this.#openLayout());
      const based = BASE_PREFIXES.every((prefix) => cache.covers(prefix)) && cache.covers(META_KEY);
      // With the base in memory, what the request needs is known before the read: one
      // transaction checks the generation and reads the rest.
      if (based) {
        const extra = needs(cache.db);
        if (await this.#readInto(cache, [], extra, true)) return { cache, checked: [META_KEY, ...BASE_PREFIXES, ...extra] };
      } else if (await this.#readInto(cache, BASE_KEYS, BASE_PREFIXES, true)) {
        const extra = needs(cache.db);
        if (await this.#readInto(cache, [], extra, false)) return { cache, checked: [META_KEY, ...BASE_PREFIXES, ...extra] };
      }
      this.#shared.cache = null;
    }
    throw new Error(KEEPS_CHANGING_TEXT);
  }

  /** Reads what the cache lacks; false when the store has moved on from the cache's generation. */
  async #readInto(cache: RecordCache, keys: string[], prefixes: string[], checkHead: boolean): Promise<boolean> {
    const missingKeys = keys.filter((key) => key !== HEAD_KEY && !cache.covers(key));
    const missing = prefixes.filter((prefix) => !cache.covers(prefix));
    if (!checkHead && !missingKeys.length && !missing.length) return true;
    const entries = await this.#records!.readEntries([HEAD_KEY, ...missingKeys], missing);
    const head = entries.get(HEAD_KEY);
    if (head === undefined || (cache.headText !== null && head !== cache.headText)) return false;
    cache.absorb(head, entries, missing, missingKeys);
    return true;
  }

  /** A cache over the record layout; a document stored the earlier way is moved in first. */
  async #openLayout(): Promise<RecordCache> {
    const storage = this.#records!;
    const found = await storage.readEntries([HEAD_KEY, DB_KEY, META_KEY], BASE_PREFIXES);
    const head = found.get(HEAD_KEY);
    const earlier = found.get(DB_KEY) ?? storage.localCopy(DB_KEY);
    const cache = new RecordCache();
    if (head !== undefined && earlier == null) {
      cache.absorb(head, found, BASE_PREFIXES, [META_KEY]);
    } else if (head !== undefined) {
      // Only an earlier build writes the old entry now: it is kept, never read over the records.
      await this.#keepAsideBeside(head, earlier as string);
    } else {
      await this.#moveIn(earlier);
    }
    return cache;
  }

  /** Moves the old document (or the default one) into the record layout in one transaction. */
  async #moveIn(text: string | null) {
    const storage = this.#records!;
    const parsed = parseDb(text);
    const unreadable = 'db' in parsed ? null : parsed.unreadable;
    const db = 'db' in parsed ? parsed.db : defaultDb();
    const aside = unreadable && unreadable !== 'missing' ? { key: await this.#freeAsideKey(), text: text as string } : null;
    const cache = RecordCache.forDocument(db, 0, null);
    const changes = cache.changes(EVERYTHING);
    try {
      await storage.commitIf(HEAD_KEY, null, () => {
        for (const [key, value] of changes.puts) storage.setItem(key, value);
        storage.setItem(HEAD_KEY, changes.headText);
        if (aside) storage.setItem(aside.key, aside.text);
        storage.removeItem(DB_KEY);
      });
    } catch (error) {
      if (error instanceof StaleStateError) return; // another window moved it in
      throw writeFailure(error);
    }
    storage.removeLocalCopy(DB_KEY);
    if (aside) await this.#tellKeptAside(aside.key, aside.text, 'unreadable');
  }

  async #keepAsideBeside(headText: string, text: string) {
    const storage = this.#records!;
    const key = await this.#freeAsideKey();
    try {
      await storage.commitIf(HEAD_KEY, headText, () => {
        storage.setItem(key, text);
        storage.removeItem(DB_KEY);
      });
    } catch (error) {
      if (error instanceof StaleStateError) return;
      throw writeFailure(error);
    }
    storage.removeLocalCopy(DB_KEY);
    await this.#tellKeptAside(key, text, 'beside-records');
  }

  async #freeAsideKey(): Promise<string> {
    const taken = await this.#records!.readEntries([], [KEPT_ASIDE_KEY]);
    let key = KEPT_ASIDE_KEY;
    for (let n = 2; taken.has(key); n++) key = `${KEPT_ASIDE_KEY}-${n}`;
    return key;
  }

  /** Writes a whole document over the layout: the one read (changed in place) or another. */
  async #writeRecords(db: LocalDb) {
    const { cache } = await this.#cacheFor(() => EVERYTHING);
    try {
      if (db === cache.db) {
        await this.#commit(cache, EVERYTHING);
      } else {
        await this.#commit(RecordCache.forDocument(db, cache.head!.generation, cache.headText), EVERYTHING, true);
        this.#shared.cache = null;
      }
    } catch (error) {
      this.#shared.cache = null;
      throw writeFailure(error);
    }
  }

  /** Tells the page of a document kept aside, after writing it to a file where the host can. */
  async #tellKeptAside(key: string, text: string, why: 'unreadable' | 'beside-records') {
    let file: string | null = null;
    if (this.#options.saveKeptAside) {
      try {
        file = await this.#options.saveKeptAside(text);
      } catch (error) {
        console.warn('The local raid data kept aside could not be written to a file', error);
      }
    }
    const tell = this.#options.onKeptAside;
    if (!tell) return;
    if (why === 'beside-records') tell(key, file, why);
    else if (file) tell(key, file);
    else tell(key);
  }

  // ---- the whole document (memory, or local storage without IndexedDB)

  async #readDb(): Promise<LocalDb> {
    if (this.#shared.db) return this.#shared.db;
    const text = await this.storage.getItem(DB_KEY);
    const parsed = parseDb(text);
    if ('db' in parsed) {
      sealDb(parsed.db);
      return (this.#shared.db = parsed.db);
    }
    // Data that cannot be read is kept, never written over: it goes aside first.
    const aside = parsed.unreadable === 'missing' ? null : await this.#keepAside(text as string);
    const db = defaultDb();
    await this.#writeDb(db);
    if (aside) await this.#tellKeptAside(aside, text as string, 'unreadable');
    return db;
  }

  async #keepAside(text: string): Promise<string> {
    let key = KEPT_ASIDE_KEY;
    for (let n = 2; (await this.storage.getItem(key)) !== null; n++) key = `${KEPT_ASIDE_KEY}-${n}`;
    try {
      await this.storage.setItem(key, text);
    } catch (error) {
      throw writeFailure(error);
    }
    return key;
  }

  async #writeDb(db: LocalDb): Promise<void> {
    try {
      await this.storage.setItem(DB_KEY, serializeDb(db));
    } catch (error) {
      this.#shared.db = null;
      throw writeFailure(error);
    }
    this.#shared.db = db;
  }

  route(db: LocalDb, method: string, path: string, body?: unknown): RouteResult {
    const { pathname, segments } = splitPath(path);
    if (!segments) return notFound(`Local endpoint not implemented: ${method} ${pathname}`);
    const query = new URL(path, PLACEHOLDER_ORIGIN).searchParams;
    const ctx: RouteContext = { db, method, pathname, segments, query, body: plainBody(body), now: nowIso() };
    switch (segments[0]) {
      case 'auth':
        return authRoutes(ctx);
      case 'groups':
        return groupRoutes(ctx);
      case 'sessions':
        return sessionRoutes(ctx);
      case 'encounters':
        return encounterRoutes(ctx);
      case 'library':
        return libraryRoutes(ctx);
      case 'integrations':
        if (segments[1] === 'fflogs') fail(400, 'FFLogs summaries require the Tarvio server.');
    }
    return notFound(`Local endpoint not implemented: ${method} ${pathname}`);
  }

  /** Links a video file on disk to a session after the core has admitted the path. */
  registerLocalVideo = async (link: LocalVideoLink): Promise<LinkedVideo> => {
    if (link.exists === false || typeof link.filePath !== 'string' || !link.filePath.trim()) {
      fail(400, 'Selected video file does not exist.');
    }
    if (typeof link.sizeBytes !== 'number' || !Number.isFinite(link.sizeBytes) || link.sizeBytes < 0) {
      fail(400, 'Selected video file metadata is invalid.');
    }
    const file = await this.#checkFile(link.filePath);
    return this.#serial(async () => {
      if (this.#records) {
        return (await this.#recordChange(
          () => linkNeeds(link.sessionId),
          (db) => ({ value: linkVideo(db, link, file), mutated: true })
        )) as LinkedVideo;
      }
      const db = await this.#readDb();
      const answer = linkVideo(db, link, file);
      await this.#writeDb(db);
      return copy(answer) as LinkedVideo;
    });
  };

  async #checkFile(path: string) {
    const check = this.#options.checkFile ?? ((p: string) => getFileMetadata(p));
    try {
      return await check(path);
    } catch (error) {
      throw new LocalError(400, errorMessage(error) || 'Selected video file does not exist.');
    }
  }
}

/**
 * Links a file to a raid night. A file the night already has is the same video: its record
 * takes the new choice of player, pull and capture time, and no second record is made.
 */
function linkVideo(db: LocalDb, link: LocalVideoLink, file: { file_path: string; size_bytes: number }) {
  const session = sessionById(db, link.sessionId) ?? notFound('Session not found.');
  const member =
    (db.members[session.group_id] ?? []).find((m) => m.user_id === link.memberUserId) ?? notFound('Player is not in this static.');
  const now = nowIso();
  const duration =
    typeof link.durationMs === 'number' && Number.isFinite(link.durationMs) && link.durationMs > 0 ? Math.round(link.durationMs) : null;
  const night = db.pulls.filter((p) => p.session_id === session.id);
  // The pull must be one of this raid night's: a late choice made for another night is refused.
  const chosen = link.fightId ? (night.find((p) => p.id === link.fightId) ?? notFound('Pull not found.')) : null;
  const name = typeof member.character_name === 'string' ? member.character_name.trim() : '';
  const key = localVideoKey(file.file_path || link.filePath);
  const earlier = db.videos.find((v) => v.session_id === session.id && v.s3_key === key);
  const video: Row = {
    id: earlier?.id ?? newId('video'),
    session_id: session.id,
    uploader_id: link.memberUserId,
    player_name: name || link.playerName,
    s3_key: key,
    file_size_bytes: file.size_bytes ?? link.sizeBytes,
    duration_ms: duration,
    width: null,
    height: null,
    codec: null,
    state: 'ready',
    sync_offset_ms: 0,
    fight_id: chosen?.id ?? null,
    captured_at: link.capturedAt || link.modifiedAt || now,
    created_at: earlier?.created_at ?? now
  };
  if (!earlier) db.videos.push(video);
  const stored = earlier ? Object.assign(earlier, video) : video;
  return { video: stored, pull: chosen ?? pullsOfVideo(stored, night)[0] ?? null };
}
