// LocalApiAdapter: answers the service's routes from the local document, one request at a time.
import { getFileMetadata } from '../core/bridge';
import type { HttpMethod } from '../api/client';
import type { PullRecord, VideoRecord } from '../api/types';
import { defaultDb, newId, nowIso, parseDb, type LocalDb, type Row } from './db';
import { fail, LocalError, writeFailure } from './errors';
import { authRoutes } from './routes/auth';
import { encounterRoutes } from './routes/catalogue';
import { notFound, sessionById, startMs, type RouteContext, type RouteResult } from './routes/context';
import { groupRoutes } from './routes/groups';
import { libraryRoutes } from './routes/library';
import { sessionRoutes } from './routes/sessions';
import { sealDb, serializeDb } from './serialize';
import { DB_KEY, pageStorage, type KvStorage } from './storage';
import { errorMessage } from '../ui/errors';
import { localVideoKey, videoCovers } from './videos';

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
  /** Told once when an unreadable document was kept aside under the given key. */
  onKeptAside?: (key: string) => void;
}

export const KEPT_ASIDE_KEY = `${DB_KEY}.unreadable`;
const PLACEHOLDER_ORIGIN = 'http://local.invalid';

// Per storage, shared by every adapter over it: one queue, so a request that changes the
// document starts only after the one before it has written and no change is lost; and the
// document as last read or written, so a request need not parse the whole text again. A new
// adapter (each activation) reads the storage afresh. A refusal (a LocalError from a route) keeps
// the copy: every route refuses before it changes the document. Any other failure drops it,
// since the copy may then differ from the text the storage still holds; a failed write drops it
// in `#writeDb`.
interface Shared {
  queue: Promise<unknown>;
  db: LocalDb | null;
}
const sharedState = new WeakMap<KvStorage, Shared>();

const copy = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
const plainBody = (body: unknown): Row =>
  body !== null && typeof body === 'object' && Object.getPrototypeOf(body) === Object.prototype ? (body as Row) : {};

export class LocalApiAdapter {
  readonly storage: KvStorage;
  readonly #options: AdapterOptions;

  constructor(storage: KvStorage = pageStorage(), options: AdapterOptions = {}) {
    this.storage = storage;
    this.#options = options;
    this.#shared = sharedState.get(storage) ?? { queue: Promise.resolve(), db: null };
    this.#shared.db = null;
    sharedState.set(storage, this.#shared);
  }

  readonly #shared: Shared;

  #serial<T>(task: () => Promise<T>): Promise<T> {
    const shared = this.#shared;
    const run = shared.queue.then(async () => {
      try {
        return await task();
      } catch (error) {
        if (!(error instanceof LocalError)) shared.db = null;
        throw error;
      }
    });
    shared.queue = run.catch(() => undefined);
    return run;
  }

  request = (method: HttpMethod | string, path: string, body?: unknown): Promise<unknown> =>
    this.#serial(async () => {
      const db = await this.#readDb();
      const { value, mutated } = this.route(db, String(method).toUpperCase(), path, body);
      if (mutated) await this.#writeDb(db);
      return copy(value);
    });

  /** The document in use (read and repaired); change it only through `writeDb`. */
  readDb = (): Promise<LocalDb> => this.#serial(() => this.#readDb());
  writeDb = (db: LocalDb): Promise<void> => this.#serial(() => this.#writeDb(db));

  /** Starts over from the default document (the combat-log import script's fresh archive). */
  reset = (moment?: number): Promise<LocalDb> =>
    this.#serial(async () => {
      const db = defaultDb(moment);
      await this.#writeDb(db);
      return db;
    });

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
    if (aside) this.#options.onKeptAside?.(aside);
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
    const url = new URL(path, PLACEHOLDER_ORIGIN);
    const rest = url.pathname.replace(/^\/api(\/|$)/, '');
    let segments: string[];
    try {
      segments = rest.split('/').filter(Boolean).map(decodeURIComponent);
    } catch {
      return notFound(`Local endpoint not implemented: ${method} ${url.pathname}`);
    }
    const ctx: RouteContext = { db, method, pathname: url.pathname, segments, query: url.searchParams, body: plainBody(body), now: nowIso() };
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
    return notFound(`Local endpoint not implemented: ${method} ${url.pathname}`);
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

function linkVideo(db: LocalDb, link: LocalVideoLink, file: { file_path: string; size_bytes: number }) {
  const session = sessionById(db, link.sessionId) ?? notFound('Session not found.');
  const member = (db.members[session.group_id] ?? []).find((m) => m.user_id === link.memberUserId) ?? notFound('Player is not in this static.');
  const now = nowIso();
  const duration = typeof link.durationMs === 'number' && Number.isFinite(link.durationMs) && link.durationMs > 0 ? Math.round(link.durationMs) : null;
  // The pull must be one of this raid night's: a late choice made for another night is refused.
  const chosen = link.fightId
    ? (db.pulls.find((p) => p.id === link.fightId && p.session_id === session.id) ?? notFound('Pull not found.'))
    : null;
  const name = typeof member.character_name === 'string' ? member.character_name.trim() : '';
  const video: Row = {
    id: newId('video'),
    session_id: session.id,
    uploader_id: link.memberUserId,
    player_name: name || link.playerName,
    s3_key: localVideoKey(file.file_path || link.filePath),
    file_size_bytes: file.size_bytes ?? link.sizeBytes,
    duration_ms: duration,
    width: null,
    height: null,
    codec: null,
    state: 'ready',
    sync_offset_ms: 0,
    fight_id: chosen?.id ?? null,
    captured_at: link.capturedAt || link.modifiedAt || now,
    created_at: now
  };
  db.videos.push(video);
  const covered = db.pulls
    .filter((p) => p.session_id === session.id)
    .sort((a, b) => startMs(a) - startMs(b))
    .find((p) => videoCovers(video, startMs(p)));
  return { video, pull: chosen ?? covered ?? null };
}

