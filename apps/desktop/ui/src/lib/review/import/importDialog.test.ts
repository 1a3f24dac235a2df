import { describe, expect, it } from 'vitest';
import { ApiError } from '../../api/client';
import { ALICE, ATHENA, cast, combat, director, engage, line, use, zone } from '../../actlog/lines.fixture';
import { actSourceHash, parseActLog } from '../../actlog';
import { parseLogChunks } from '../../actlog/parseInWorker';
import type { ActImportClient } from './actImport';
import { importedText, parsingText, runActImport, uploadImport } from './actImport';
import { ImportDialogState, logSizeText, megabytes } from './importDialog.svelte';

const NIGHT = [
  zone(0),
  line('02', 1, ...ALICE),
  engage(25),
  cast(27),
  use(40),
  line('27', 60, ALICE[0], ALICE[1], '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
  director(200, '40000005')
].join('\n');
const FILE = { file_path: '/logs/Network_1.log', file_name: 'Network_1.log', size_bytes: 3 * 1048576, modified_at_epoch_ms: 0 };

interface Initiated {
  already_imported?: boolean;
  existing_fight_count?: number;
  existing_import_by?: string | null;
  fight_count?: number;
}

/** A client that records every call; `fail` names a call that rejects with the given error. */
function fakeClient(opts: { text?: string; initiated?: Initiated; fail?: [string, unknown]; nameFails?: boolean } = {}) {
  const calls: [string, ...unknown[]][] = [];
  const step = async <T>(name: string, args: unknown[], answer: T): Promise<T> => {
    calls.push([name, ...args]);
    if (opts.fail?.[0] === name) throw opts.fail[1];
    return answer;
  };
  const initiated = opts.initiated ?? {};
  const client: ActImportClient = {
    parseLog: async (path, onProgress) => {
      await step('read', [path], null);
      const bytes = new TextEncoder().encode(opts.text ?? NIGHT);
      let sent = false;
      return parseLogChunks(
        async () => (sent ? null : ((sent = true), bytes.slice().buffer)),
        (read) => onProgress(read, bytes.length)
      );
    },
    sessionGroupId: (s) => step('session', [s], 'g1'),
    setCharacterName: (...a) => (opts.nameFails ? Promise.reject(new Error('no')) : step('name', a, null)),
    initiate: (s, body) =>
      step('initiate', [s, body], {
        import: { id: 'imp1', filename: body.filename, created_at: '', fight_count: initiated.fight_count ?? 0 },
        already_imported: initiated.already_imported ?? false,
        existing_fight_count: initiated.existing_fight_count ?? 0,
        existing_import_by: initiated.existing_import_by ?? null
      }),
    uploadFights: (s, i, f) => step('fights', [f.length], null),
    uploadMarkers: (s, i, m, replace) => step('markers', [m.length, replace], null),
    uploadSyncPoints: (s, i, p, replace) => step('sync-points', [p.length, replace], null),
    complete: (s, i, n) => step('complete', [n], { fights: [{ id: 'p1' }, { id: 'p2' }] })
  };
  return { client, calls };
}

function dialog(client: ActImportClient, localMode = false) {
  const notices: string[] = [];
  const state = new ImportDialogState({
    client,
    pickPath: async () => FILE.file_path,
    fileMetadata: async () => FILE,
    localMode: () => localMode,
    userId: () => 'u1',
    notify: (text) => notices.push(text)
  });
  state.file = FILE;
  return { state, notices };
}

async function run(state: ImportDialogState) {
  const imported: (string | null)[] = [];
  await state.start('s1', (id) => imported.push(id));
  return { imported };
}

describe('the import dialog', () => {
  const parsed = parseActLog(NIGHT);

  it('reads, initiates with the hash, uploads each list once and hands over the last pull', async () => {
    const { client, calls } = fakeClient();
    const { state, notices } = dialog(client);
    const { imported } = await run(state);
    expect(calls.map((c) => c[0])).toEqual(['read', 'initiate', 'fights', 'markers', 'sync-points', 'complete']);
    expect(notices).toEqual([state.success]);
    expect(calls[1][2]).toEqual({ filename: 'Network_1.log', source_type: 'manual', source_hash: await actSourceHash(parsed) });
    expect(calls.find((c) => c[0] === 'complete')?.[1]).toBe(parsed.encounters.length);
    expect(state.success).toBe(importedText(parsed.fights.length, parsed.markers.length));
    expect(imported).toEqual(['p2']);
    expect([state.busy, state.status, state.error]).toEqual([false, '', null]);
  });

  it.each([
    [1, 1, 'Imported 1 pull · 1 marker.'],
    [2, 2, 'Imported 2 pulls · 2 markers.'],
    [3, 0, 'Imported 3 pulls · 0 markers.']
  ])('%i fights and %i markers say "%s"', (f, m, text) => {
    expect(importedText(f, m)).toBe(text);
  });

  it('stops at a log that was already imported without uploading anything', async () => {
    const { client, calls } = fakeClient({ initiated: { already_imported: true, fight_count: 4 } });
    const { state, notices } = dialog(client);
    const { imported } = await run(state);
    expect(calls.map((c) => c[0])).toEqual(['read', 'initiate']);
    expect(state.success).toBe('This log was already imported (4 pulls).');
    expect(notices).toEqual([state.success]);
    expect(imported).toEqual([null]);
  });

  it('asks before adding a second log, then "Import anyway" uploads without asking again', async () => {
    const { client, calls } = fakeClient({ initiated: { existing_fight_count: 3, existing_import_by: 'Mira' } });
    const { state } = dialog(client);
    const first = await run(state);
    expect(calls.map((c) => c[0])).toEqual(['read', 'initiate']);
    expect(state.prompt).toEqual({ count: 3, by: 'Mira' });
    expect([state.status, state.success, first.imported]).toEqual(['', null, []]);

    const second = await run(state);
    expect(calls.map((c) => c[0]).slice(2)).toEqual(['read', 'initiate', 'fights', 'markers', 'sync-points', 'complete']);
    expect(calls[1][2]).toEqual(calls[3][2]);
    expect(state.prompt).toEqual({ count: 3, by: 'Mira' });
    expect(second.imported).toEqual(['p2']);
  });

  it.each([
    ['a service error without a message', ['markers', new ApiError(500, {})], 'ACT import failed'],
    ['a service error with one', ['initiate', new ApiError(404, { message: 'Session not found.' })], 'Session not found.'],
    ['a core read failure', ['read', 'Path is not allowed.'], 'Path is not allowed.']
  ] as const)('shows %s and keeps the file', async (_name, fail, text) => {
    const { client } = fakeClient({ fail: [...fail] });
    const { state } = dialog(client);
    await run(state);
    expect([state.error, state.success, state.busy, state.status, state.file]).toEqual([text, null, false, '', FILE]);
  });

  it.each([
    ['no timestamps', 'garbage\n', 'No ACT timestamps were found in the selected log file.'],
    ['no fights', [combat(0, '1'), combat(10, '0')].join('\n'), 'No fights detected in this log.']
  ])('a log with %s fails before any service call', async (_name, text, error) => {
    const { client, calls } = fakeClient({ text });
    const { state } = dialog(client);
    await run(state);
    expect(state.error).toBe(error);
    expect(calls.map((c) => c[0])).toEqual(['read']);
  });

  it('uploads only the fights and completes for a result with neither markers nor sync points', async () => {
    const { client, calls } = fakeClient();
    const statuses: string[] = [];
    const bare = { ...parsed, markers: [], sync_points: [] };
    expect(await uploadImport(client, 's1', 'imp1', bare, (t) => statuses.push(t))).toEqual({ lastFightId: 'p2' });
    expect(calls.map((c) => c[0])).toEqual(['fights', 'complete']);
    expect(statuses).toEqual(['Uploading fights…', 'Finalizing…']);
  });

  it('in local mode sets the player name from the log first, and a failure there does not stop the import', async () => {
    const named = fakeClient();
    await run(dialog(named.client, true).state);
    expect(named.calls.slice(0, 4)).toEqual([
      ['read', FILE.file_path],
      ['session', 's1'],
      ['name', 'g1', 'u1', 'Alice Example'],
      expect.anything()
    ]);

    const failing = fakeClient({ nameFails: true });
    const { state } = dialog(failing.client, true);
    await run(state);
    expect(state.error).toBe(null);
    expect(failing.calls.map((c) => c[0])).toContain('complete');

    const online = fakeClient();
    await run(dialog(online.client, false).state);
    expect(online.calls.map((c) => c[0])).not.toContain('session');

    // A name of any length in the log is kept as the first 256 characters.
    const long = fakeClient();
    const parseLog = long.client.parseLog;
    long.client.parseLog = async (path, onProgress) => {
      const parsedLog = await parseLog(path, onProgress);
      return {
        ...parsedLog,
        result: { ...parsedLog.result, local_player: { ...parsedLog.result.local_player!, name: 'N'.repeat(1 << 20) } }
      };
    };
    await run(dialog(long.client, true).state);
    expect(long.calls.find((c) => c[0] === 'name')).toEqual(['name', 'g1', 'u1', 'N'.repeat(256)]);
  });

  it("sends markers and sync points in slices when asked, the first replacing the import's, the rest adding", async () => {
    const { client, calls } = fakeClient();
    const slice = 2;
    await uploadImport(client, 's1', 'imp1', parsed, () => undefined, slice);
    const slices = (n: number) => Array.from({ length: Math.ceil(n / slice) }, (_, k) => [Math.min(slice, n - k * slice), k === 0]);
    expect(calls.filter((c) => c[0] === 'markers').map((c) => c.slice(1))).toEqual(slices(parsed.markers.length));
    expect(calls.filter((c) => c[0] === 'sync-points').map((c) => c.slice(1))).toEqual(slices(parsed.sync_points.length));

    const whole = fakeClient();
    await uploadImport(whole.client, 's1', 'imp1', parsed, () => undefined);
    expect(whole.calls.filter((c) => c[0] === 'markers').map((c) => c.slice(1))).toEqual([[parsed.markers.length, true]]);
  });

  it('the uploading line counts the stored slices, at most twice a second', async () => {
    const { client } = fakeClient();
    const statuses: string[] = [];
    let clock = 0;
    // each reading of the clock is 300 ms later: every second slice may show
    await uploadImport(
      client,
      's1',
      'imp1',
      parsed,
      (t) => statuses.push(t),
      1,
      () => (clock += 300)
    );
    const n = parsed.markers.length;
    const stored = statuses.filter((t) => t.startsWith(`Uploading ${n} markers…`));
    expect(n).toBeGreaterThan(2);
    expect(stored[0]).toBe(`Uploading ${n} markers…`);
    const counts = stored.slice(1).map((t) => Number(/… (\d+) stored$/.exec(t)?.[1]));
    expect(counts.length).toBeGreaterThan(0);
    expect(counts.every((c, i) => c > (counts[i - 1] ?? 0) && c < n)).toBe(true);
  });

  it.each([
    [0, 1000, 'Parsing log file…'],
    [120 * 1048576, 250 * 1048576, 'Parsing log file… 120 of 250 MB'],
    [250 * 1048576 - 1, 250 * 1048576 - 1, 'Parsing log file… 249 of 250 MB'],
    [250 * 1048576, 250 * 1048576, 'Parsing log file… 250 of 250 MB']
  ])('%i of %i bytes read says "%s"', (read, total, text) => {
    expect(parsingText(read, total)).toBe(text);
  });

  it('shows how far the parse got while the log streams in, at most twice a second', async () => {
    const { client } = fakeClient();
    const statuses: string[] = [];
    const parseLog = client.parseLog;
    client.parseLog = async (path, onProgress) => {
      onProgress(40 * 1048576, 250 * 1048576);
      onProgress(80 * 1048576, 250 * 1048576); // too soon after the last: the line waits
      onProgress(250 * 1048576, 250 * 1048576); // the end always shows
      return parseLog(path, () => undefined);
    };
    const outcome = await runActImport(client, {
      sessionId: 's1',
      file: FILE,
      confirmDuplicate: false,
      localMode: false,
      userId: null,
      onStatus: (text) => statuses.push(text)
    });
    expect(outcome.kind).toBe('imported');
    expect(statuses.slice(0, 4)).toEqual([
      'Parsing log file…',
      'Parsing log file… 40 of 250 MB',
      'Parsing log file… 250 of 250 MB',
      'Initiating import…'
    ]);
  });

  it('choosing a file keeps a cancel quiet and shows a metadata failure', async () => {
    const { client } = fakeClient();
    const state = new ImportDialogState({
      client,
      pickPath: async () => null,
      fileMetadata: async () => Promise.reject(''),
      localMode: () => false,
      userId: () => null
    });
    await state.choose();
    expect([state.file, state.error]).toEqual([null, null]);
    const failing = new ImportDialogState({
      client,
      pickPath: async () => '/x.log',
      fileMetadata: () => Promise.reject(''),
      localMode: () => false,
      userId: () => null
    });
    await failing.choose();
    expect(failing.error).toBe('Failed to read ACT log file');
    expect(megabytes(FILE.size_bytes)).toBe('3.0 MB');
  });

  it.each([
    [32_000, '31.2 kB'],
    [500, '0.4 kB'],
    [1048575, '1023.9 kB'],
    [1048576, '1.0 MB'],
    [3 * 1048576, '3.0 MB']
  ])('a log of %i bytes reads %s', (bytes, text) => {
    expect(logSizeText(bytes)).toBe(text);
  });
});
