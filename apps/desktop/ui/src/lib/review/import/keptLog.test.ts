import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { setAdapter } from '../../api/client';
import { ALICE, cast, director, engage, line, use, zone } from '../../actlog/lines.fixture';
import { parseLogChunks } from '../../actlog/parseInWorker';
import { LocalApiAdapter, LOCAL_USER_ID, type Row } from '../../local';
import { FakeLocalStorage, passFile } from '../../local/local.fixture';
import { steadyIdsAndClock } from '../../local/records.fixture';
import { closeLocalConnection, LocalKvStorage } from '../../local/storage';
import { runActImport, serviceImportClient, type ActImportClient, type ImportOutcome } from './actImport';
import { keptLogReceiver, parseAndKeep, type OpenKeptChannel } from './keptLog';
import type { RecordsClient } from './upload';

// Two pulls, each with the boss's casts (markers and sync points) and a wipe.
const NIGHT = [
  zone(0),
  line('02', 1, ...ALICE),
  ...[20, 400].flatMap((at) => [engage(at), cast(at + 2), use(at + 6), cast(at + 12), use(at + 16), director(at + 60, '40000005')])
].join('\n');
// A long pull whose markers and sync points fill more than one block of the parse's columns, and a short one.
const LONG_NIGHT = [
  zone(0),
  line('02', 1, ...ALICE),
  engage(20),
  ...Array.from({ length: 20_000 }, (_, k) => cast(22 + k)),
  director(20_100, '40000005'),
  ...[engage(20_200), cast(20_202), use(20_206), director(20_260, '40000005')]
].join('\n');
const FILE = { file_path: '/logs/Network_1.log', file_name: 'Network_1.log' };

afterEach(() => {
  vi.restoreAllMocks();
  setAdapter(null);
  closeLocalConnection();
});

/** The log's bytes as one chunk. */
const chunksOf = (text: string) => {
  let sent = false;
  const bytes = new TextEncoder().encode(text);
  return async () => (sent ? null : ((sent = true), bytes.slice().buffer));
};

/**
 * What a worker does, on this thread: its receiver over its own adapter, storing in slices of
 * `sliceSize` when given; counts the workers started and ended.
 */
function inThreadWorker(client: RecordsClient, sliceSize?: number) {
  const count = { started: 0, ended: 0 };
  const open: OpenKeptChannel = (onReply) => {
    let running = true;
    count.started++;
    const receive = keptLogReceiver((reply) => running && onReply(reply), client);
    return {
      send: (request) =>
        setTimeout(() => running && void receive(request.type === 'store' && sliceSize ? { ...request, sliceSize } : request)),
      close: () => {
        if (running) count.ended++;
        running = false;
      }
    };
  };
  return { open, count };
}

const importPath = (s: string, i: string) => `/api/sessions/${encodeURIComponent(s)}/act-imports/${encodeURIComponent(i)}`;

/** The records client of an adapter of the worker's own over the same IndexedDB; counts the slices it stored as columns. */
function workerClient(factory: IDBFactory, fail?: Error, asColumns = { stored: 0 }): RecordsClient {
  const adapter = new LocalApiAdapter(new LocalKvStorage(new FakeLocalStorage(), factory), { bulkyLimit: 0 });
  const post = (path: string, body: unknown) => (fail ? Promise.reject(fail) : adapter.request('POST', path, body));
  return {
    uploadMarkers: (s, i, markers, replace) => post(`${importPath(s, i)}/markers`, { markers, replace_existing: replace }),
    uploadSyncPoints: (s, i, points, replace) =>
      post(`${importPath(s, i)}/sync-points`, { sync_points: points, replace_existing: replace }),
    appendColumns: async (s, i, collection, slice) => {
      if (fail) throw fail;
      const answer = (await adapter.appendImportColumns(s, i, collection, slice)) as { inserted?: number };
      if (answer.inserted) asColumns.stored++;
      return answer;
    }
  };
}

/** Imports the night in local mode over a fresh IndexedDB, parsing on the page or in the (in-thread) worker. */
async function importNight(opts: { kept: boolean; text?: string; storeFails?: Error; again?: boolean; sliceSize?: number }) {
  closeLocalConnection();
  const factory = new IDBFactory();
  const page = new LocalApiAdapter(new LocalKvStorage(new FakeLocalStorage(), factory), { checkFile: passFile });
  setAdapter(page);
  const sessionId = ((await page.readDb()).sessions[0] as Row).id as string;
  const asColumns = { stored: 0 };
  const worker = inThreadWorker(workerClient(factory, opts.storeFails, asColumns), opts.sliceSize);
  const client: ActImportClient = {
    ...serviceImportClient,
    parseLog: (path, onProgress, keep) =>
      keep && opts.kept
        ? parseAndKeep(chunksOf(opts.text ?? NIGHT), (n) => onProgress(n, 1), worker.open)
        : parseLogChunks(chunksOf(opts.text ?? NIGHT), (n) => onProgress(n, 1))
  };
  const statuses: string[] = [];
  const request = {
    sessionId,
    file: FILE,
    confirmDuplicate: false,
    localMode: true,
    userId: LOCAL_USER_ID,
    onStatus: (t: string) => statuses.push(t)
  };
  let outcome: ImportOutcome = await runActImport(client, request);
  if (opts.again) outcome = await runActImport(client, request);
  const night = async (area: string) => page.request('GET', `/api/sessions/${encodeURIComponent(sessionId)}/${area}`);
  const stored = {
    markers: await night('markers'),
    syncPoints: await night('act-sync-points'),
    pulls: await night('pulls'),
    imports: await night('act-imports')
  };
  return { outcome, statuses, stored, workers: worker.count, asColumns: asColumns.stored };
}

describe('a log kept where it was parsed', () => {
  it.each([
    ['in one slice', undefined, undefined],
    ['in slices of three, the later ones as columns', 3, undefined],
    ['a night longer than a block of columns, let go as it is stored', 3000, LONG_NIGHT]
  ])(
    "stores the night exactly as the window's own import does (%s), and the window gets none of its markers",
    async (_, sliceSize, text) => {
      const ids = steadyIdsAndClock();
      const onPage = await importNight({ kept: false, text });
      ids.restart();
      const kept = await importNight({ kept: true, sliceSize, text });
      expect(onPage.outcome.kind).toBe('imported');
      expect((onPage.stored.markers as Row[]).length).toBeGreaterThan(2);
      expect((onPage.stored.pulls as Row[]).length).toBe(2);
      expect(kept.stored).toEqual(onPage.stored);
      expect(kept.outcome).toEqual(onPage.outcome);
      expect(kept.statuses).toEqual(onPage.statuses);
      expect(kept.workers).toEqual({ started: 1, ended: 1 });
      expect(kept.asColumns > 0).toBe(sliceSize !== undefined);

      const parsed = await parseAndKeep(chunksOf(text ?? NIGHT), undefined, inThreadWorker(workerClient(new IDBFactory())).open);
      expect([parsed.result.markers, parsed.result.sync_points, parsed.kept.markers]).toEqual([
        [],
        [],
        (onPage.stored.markers as Row[]).length
      ]);
      parsed.kept.release();
    },
    // A night longer than a block of columns is imported twice: on a busy machine that takes a while.
    60000
  );

  it.each([
    ['a log without a time', { text: 'no time here' }, 'failed', /^No ACT timestamps/],
    ['a store that fails', { storeFails: new Error('Local raid storage write failed.') }, 'failed', /^Local raid storage write failed\.$/],
    ['the same log again', { again: true }, 'already-imported', /already imported/]
  ])('%s ends the worker, and the outcome says so', async (_, opts, kind, text) => {
    const { outcome, workers } = await importNight({ kept: true, ...opts });
    expect(outcome.kind).toBe(kind);
    expect('error' in outcome ? outcome.error : 'success' in outcome ? outcome.success : '').toMatch(text);
    expect(workers.ended).toBe(workers.started);
  });
});
