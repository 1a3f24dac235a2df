import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocalApiAdapter } from './adapter';
import type { Row } from './db';
import { LOCAL_USER_ID } from './db';
import { memoryAdapter, passFile, STORAGE_KINDS } from './local.fixture';
import { HEAD_KEY } from './records';
import { indexedStorage, rawEntries, steadyIdsAndClock } from './records.fixture';
import { closeLocalConnection } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  closeLocalConnection();
});

const T0 = Date.parse('2025-03-01T20:00:00.000Z');
const at = (ms: number) => new Date(T0 + ms).toISOString();

async function setUp() {
  const adapter = memoryAdapter();
  const db = await adapter.readDb();
  const s = db.sessions[0].id;
  const base = `/api/sessions/${s}/act-imports`;
  const initiate = async (hash: string, session = s) =>
    (await adapter.request('POST', `/api/sessions/${session}/act-imports/initiate`, {
      filename: 'a.log',
      source_type: 'manual',
      source_hash: hash
    })) as Row;
  const post = (id: string, action: string, body: Row) => adapter.request('POST', `${base}/${id}/${action}`, body) as Promise<Row>;
  return { adapter, s, initiate, post };
}

/** Three fights, one minute apart, of ten seconds each. */
const THREE_FIGHTS = [0, 1, 2].map((i) => ({
  title: i === 1 ? '  ' : `Fight ${i + 1}`,
  started_at: at(i * 60000),
  ended_at: at(i * 60000 + 10000),
  zone_id: 'z1',
  zone_name: 'Arena'
}));

describe('imports', () => {
  // A long night is stored in slices: the first replaces the import's markers, the rest add.
  it('markers sent in slices store what one request stores, and sending them again replaces them', async () => {
    const stored = async (slices: number) => {
      const { adapter, s, initiate, post } = await setUp();
      const id = (await initiate('h1')).import.id;
      await post(id, 'fights', { fights: THREE_FIGHTS });
      const markers = Array.from({ length: 9 }, (_, k) => ({
        encounter_index: 1 + (k % 3),
        timestamp: at((k % 3) * 60000 + k * 100),
        marker_type: 'ability',
        label: `m${k}`
      }));
      const size = Math.ceil(markers.length / slices);
      for (let round = 0; round < 2; round++) {
        for (let from = 0; from < markers.length; from += size) {
          await post(id, 'markers', { markers: markers.slice(from, from + size), replace_existing: from === 0 });
        }
      }
      const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
      const db = await adapter.readDb();
      return db.markers.map((m) => [pulls.findIndex((p) => p.id === m.fight_id), m.label, m.timestamp_ms]);
    };
    const whole = await stored(1);
    expect(whole).toHaveLength(9);
    expect(await stored(4)).toEqual(whole);
  });

  it('answers a finished import of the same log as already imported, and the same log of another night as new', async () => {
    const { adapter, initiate, post } = await setUp();
    const first = (await initiate('h1')).import;
    await post(first.id, 'fights', { fights: THREE_FIGHTS.slice(0, 1) });
    await post(first.id, 'complete', { encounter_count: 1 });
    const again = await initiate('h1');
    expect([again.already_imported, again.import.id, again.import.fight_count]).toEqual([true, first.id, 1]);
    const made = (await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Other night' })) as Row;
    expect((await initiate('h1', made.id)).already_imported).toBe(false);
  });

  // The application was killed half-way (2 pulls and their markers stored, no sync points, never
  // completed); the user tagged and linked those pulls; then imports the same log again.
  it('an import cut short is carried on by the same log, with the pulls, their tags, notes and videos kept', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const first = await initiate('h1');
    expect([first.already_imported, first.existing_fight_count]).toEqual([false, 0]);
    const id = first.import.id;
    await post(id, 'fights', { fights: THREE_FIGHTS.slice(0, 2) });
    const markers = [1, 2].flatMap((n) =>
      [0, 1, 2].map((k) => ({ encounter_index: n, timestamp: at((n - 1) * 60000 + k * 1000), marker_type: 'ability', label: `a${n}.${k}` }))
    );
    await post(id, 'markers', { markers, replace_existing: true });
    const cut = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    await adapter.request('PATCH', `/api/sessions/${s}/pulls/${cut[1].id}`, { status: 'wipe', note: 'tank swap' });
    const { video } = await adapter.registerLocalVideo({
      sessionId: s,
      memberUserId: LOCAL_USER_ID,
      playerName: 'Me',
      filePath: '/v/pov.mp4',
      fileName: 'pov.mp4',
      sizeBytes: 10,
      modifiedAt: at(0),
      capturedAt: at(-5000),
      durationMs: 30000,
      fightId: cut[0].id,
      exists: true
    });
    const imports = (await adapter.request('GET', `/api/sessions/${s}/act-imports`)) as Row[];
    expect(imports.map((i) => [i.id, i.completed_at])).toEqual([[id, null]]);

    const second = await initiate('h1');
    expect([second.import.id, second.already_imported, second.existing_fight_count]).toEqual([id, false, 0]);
    expect(await post(id, 'fights', { fights: THREE_FIGHTS })).toEqual({ inserted: 3 });
    await post(id, 'markers', {
      markers: [...markers, { encounter_index: 3, timestamp: at(120500), marker_type: 'wipe', label: 'w' }],
      replace_existing: true
    });
    await post(id, 'sync-points', { sync_points: [{ encounter_index: 3, timestamp: at(120000), kind: 'pull' }], replace_existing: true });
    const done = (await post(id, 'complete', { encounter_count: 3 })) as Row;

    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    expect(pulls.map((p) => p.id).slice(0, 2)).toEqual(cut.map((p) => p.id));
    expect(pulls.map((p) => [p.status, p.note])).toEqual([
      [null, null],
      ['wipe', 'tank swap'],
      [null, null]
    ]);
    expect(done.fights.map((f: Row) => f.id)).toEqual(pulls.map((p) => p.id));
    expect([done.marker_count, done.sync_point_count]).toEqual([7, 1]);
    const stored = (await adapter.request('GET', `/api/sessions/${s}/markers`)) as Row[];
    expect(stored.filter((m) => m.fight_id === pulls[0].id).map((m) => m.label)).toEqual(['a1.0', 'a1.1', 'a1.2']);
    const videos = (await adapter.request('GET', `/api/sessions/${s}/videos`)) as Row[];
    expect(videos.map((v) => [v.id, v.fight_id])).toEqual([[video.id, pulls[0].id]]);
    expect(((await adapter.request('GET', `/api/sessions/${s}/act-imports`)) as Row[])[0].completed_at).not.toBeNull();
    expect((await initiate('h1')).already_imported).toBe(true);
  });

  it('a grown log adds only the fights the night does not know, and the prompt counts the known ones', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const early = (await initiate('first-two')).import;
    await post(early.id, 'fights', { fights: [THREE_FIGHTS[0], { ...THREE_FIGHTS[1], ended_at: at(65000) }] });
    await post(early.id, 'markers', {
      markers: [{ encounter_index: 2, timestamp: at(61000), marker_type: 'death', label: 'old' }],
      replace_existing: true
    });
    await post(early.id, 'complete', { encounter_count: 2 });
    const [p1] = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    await adapter.request('PATCH', `/api/sessions/${s}/pulls/${p1.id}`, { note: 'good pull' });

    const grown = await initiate('all-three');
    expect([grown.already_imported, grown.existing_fight_count, grown.existing_import_by]).toEqual([false, 2, null]);
    expect(await post(grown.import.id, 'fights', { fights: THREE_FIGHTS })).toEqual({ inserted: 3 });
    await post(grown.import.id, 'markers', {
      markers: [1, 2, 3].map((n) => ({
        encounter_index: n,
        timestamp: at((n - 1) * 60000 + 1000),
        marker_type: 'death',
        label: `new ${n}`
      })),
      replace_existing: true
    });
    const done = (await post(grown.import.id, 'complete', { encounter_count: 3 })) as Row;

    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    expect(pulls.map((p) => [p.title, p.note, p.duration_ms, p.act_import_id === early.id])).toEqual([
      ['Fight 1', 'good pull', 10000, true],
      ['Pull 2', null, 10000, true],
      ['Fight 3', null, 10000, false]
    ]);
    expect(done.fights.map((f: Row) => f.id)).toEqual(pulls.map((p) => p.id));
    // The newer log's markers replace the older log's for the fights both saw.
    const stored = (await adapter.request('GET', `/api/sessions/${s}/markers`)) as Row[];
    expect(stored.map((m) => [pulls.findIndex((p) => p.id === m.fight_id), m.label])).toEqual([
      [0, 'new 1'],
      [1, 'new 2'],
      [2, 'new 3']
    ]);
    const imports = (await adapter.request('GET', `/api/sessions/${s}/act-imports`)) as Row[];
    expect(imports.map((i) => [i.fight_count, i.marker_count])).toEqual([
      [2, 0],
      [3, 3]
    ]);
  });

  // The static imported a night while fighting one encounter, pinned another, and imported the grown log.
  it('a re-import after the active encounter changed keeps one pull per fight, each with the encounter it had', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const first = (await initiate('three')).import;
    await post(first.id, 'fights', { fights: THREE_FIGHTS });
    await post(first.id, 'complete', { encounter_count: 3 });
    await adapter.request('PATCH', '/api/groups/local-static', { active_encounter_key: 'm7s' });
    const grown = (await initiate('four')).import;
    const fourth = { title: 'Fight 4', started_at: at(180000), ended_at: at(190000), zone_id: 'z1', zone_name: 'Arena' };
    expect(await post(grown.id, 'fights', { fights: [...THREE_FIGHTS, fourth] })).toEqual({ inserted: 4 });
    const done = (await post(grown.id, 'complete', { encounter_count: 4 })) as Row;
    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    expect(pulls.map((p) => [p.started_at, p.encounter_key])).toEqual([
      [at(0), 'm5s'],
      [at(60000), 'm5s'],
      [at(120000), 'm5s'],
      [at(180000), 'm7s']
    ]);
    expect(done.fights.map((f: Row) => f.id)).toEqual(pulls.map((p) => p.id));
    const progress = (await adapter.request('GET', '/api/groups/local-static/progress')) as Row[];
    expect(progress.map((r) => [r.encounter_key, r.total_pulls])).toEqual([
      ['m5s', 3],
      ['m7s', 1]
    ]);
  });

  it("a pull made by hand at a fight's start is another pull, and a finished log finishes an earlier cut of it", async () => {
    const { adapter, s, initiate, post } = await setUp();
    await adapter.request('POST', `/api/sessions/${s}/pulls`, { encounter_key: 'm6s', started_at: THREE_FIGHTS[0].started_at });
    const cut = (await initiate('cut')).import;
    await post(cut.id, 'fights', { fights: THREE_FIGHTS.slice(0, 1) });
    const whole = (await initiate('whole')).import;
    await post(whole.id, 'fights', { fights: THREE_FIGHTS.slice(0, 2) });
    await post(whole.id, 'complete', { encounter_count: 2 });
    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    expect(pulls.map((p) => p.encounter_key)).toEqual(['m6s', 'm5s', 'm5s']);
    const imports = (await adapter.request('GET', `/api/sessions/${s}/act-imports`)) as Row[];
    expect(imports.every((i) => i.completed_at)).toBe(true);
  });

  it('makes pulls from fights and counts the import total', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const { import: imp } = await initiate('h');
    expect(await post(imp.id, 'fights', { fights: THREE_FIGHTS.slice(0, 2) })).toEqual({ inserted: 2 });
    expect(await post(imp.id, 'fights', { fights: THREE_FIGHTS.slice(2) })).toEqual({ inserted: 3 });
    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    expect(pulls.map((p) => [p.title, p.source, p.encounter_key, p.duration_ms, p.territory_name, p.act_import_id === imp.id])).toEqual([
      ['Fight 1', 'act', 'm5s', 10000, 'Arena', true],
      ['Pull 2', 'act', 'm5s', 10000, 'Arena', true],
      ['Fight 3', 'act', 'm5s', 10000, 'Arena', true]
    ]);
  });

  it('joins markers and sync points to fights by their 1-based index, clamps offsets, and leaves unindexed ones without a fight', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const { import: imp } = await initiate('h');
    await post(imp.id, 'fights', { fights: THREE_FIGHTS });
    const pulls = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    // [encounter_index, time after the first fight's start, fight it joins, timestamp_ms]
    const cases: [unknown, number, number | null, number][] = [
      [1, 2500, 0, 2500],
      [0, 1000, 0, 1000],
      [3, 120000 - 500, 2, 0],
      [9, 125000, 2, 5000],
      [null, 5000, null, 0],
      [undefined, 5000, null, 0]
    ];
    const markers = cases.map(([index, ms], i) => ({
      encounter_index: index,
      timestamp: at(ms),
      marker_type: 'death',
      label: `m${i}`,
      kind: 'k',
      metadata: { kind: 'own', extra: i }
    }));
    expect(await post(imp.id, 'markers', { markers })).toEqual({ inserted: 6 });
    const stored = (await adapter.request('GET', `/api/sessions/${s}/markers`)) as Row[];
    const byLabel = new Map(stored.map((m) => [m.label, m]));
    cases.forEach(([, , fight, offset], i) => {
      const m = byLabel.get(`m${i}`)!;
      expect([m.fight_id, m.timestamp_ms]).toEqual([fight === null ? null : pulls[fight].id, offset]);
    });
    expect(byLabel.get('m0')!.metadata).toEqual({
      kind: 'own',
      confidence: null,
      source_id: null,
      source_name: null,
      target_id: null,
      target_name: null,
      extra: 0
    });

    await post(imp.id, 'sync-points', { sync_points: [{ encounter_index: 2, timestamp: at(61000), kind: 'pull' }, { timestamp: at(5) }] });
    const points = (await adapter.request('GET', `/api/sessions/${s}/act-sync-points`)) as Row[];
    expect(points.map((p) => [p.fight_id, p.timestamp_ms, p.fight_offset_ms])).toEqual([
      [pulls[1].id, T0 + 61000, 1000],
      [null, T0 + 5, null]
    ]);
    const done = (await post(imp.id, 'complete', { encounter_count: 3 })) as Row;
    expect([done.fights.map((f: Row) => f.id), done.marker_count, done.sync_point_count, Boolean(done.import.completed_at)]).toEqual([
      pulls.map((p) => p.id),
      6,
      2,
      true
    ]);
  });

  it('replace_existing clears only that import, and positions and mechanic events need a fight', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const a = (await initiate('a')).import;
    const b = (await initiate('b')).import;
    await post(a.id, 'fights', { fights: THREE_FIGHTS.slice(0, 1) });
    await post(b.id, 'fights', { fights: THREE_FIGHTS.slice(1, 2) });
    await post(a.id, 'markers', { markers: [{ encounter_index: 1, timestamp: at(0) }] });
    await post(b.id, 'markers', { markers: [{ encounter_index: 1, timestamp: at(60000) }] });
    await post(a.id, 'markers', { markers: [{ encounter_index: 1, timestamp: at(1) }], replace_existing: true });
    expect(await adapter.request('GET', `/api/sessions/${s}/markers`)).toHaveLength(2);

    const samples = [
      { fight_index: 1, actor_id: 'p1', actor_kind: 'player', fight_offset_ms: 200, x: 1, y: 2 },
      { fight_index: 1, actor_id: 'b', actor_kind: 'boss', fight_offset_ms: 100, x: 0, y: 0 },
      { actor_id: 'lost', fight_offset_ms: 5 }
    ];
    expect(await post(a.id, 'positions', { samples })).toEqual({ inserted: 2 });
    expect(await post(a.id, 'mechanic-events', { events: [{ fight_index: 1, fight_offset_ms: 10 }, { fight_offset_ms: 1 }] })).toEqual({
      inserted: 1,
      skipped: 0
    });
    const [pull] = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    const positions = (q: string) => adapter.request('GET', `/api/sessions/${s}/pulls/${pull.id}/positions${q}`) as Promise<Row[]>;
    expect((await positions('')).map((p) => p.actor_id)).toEqual(['b', 'p1']);
    expect((await positions('?from_ms=150&to_ms=abc')).map((p) => p.actor_id)).toEqual(['p1']);
    expect((await positions('?actor_kind=boss&from_ms=')).map((p) => p.actor_id)).toEqual(['b']);
    const [event] = (await adapter.request('GET', `/api/sessions/${s}/pulls/${pull.id}/mechanic-events`)) as Row[];
    expect(event).toMatchObject({ mechanic_kind: 'ignore', duration_ms: 0, ability_name: null, source_x: null });
  });
});

describe.each(STORAGE_KINDS)('a long night imported in slices over $name', (kind) => {
  /**
   * Imports `slices` slices of markers and as many of sync points and counts the work: every
   * read of a stored marker or sync point in the document the routes work on, and the
   * characters the record store read and wrote.
   */
  async function importedCost(slices: number) {
    const { storage } = kind.make();
    const adapter = new LocalApiAdapter(storage, { checkFile: passFile });
    const s = (await adapter.readDb()).sessions[0].id;
    const base = `/api/sessions/${s}/act-imports`;
    const { import: imp } = (await adapter.request('POST', `${base}/initiate`, { source_hash: `h${slices}` })) as Row;
    const fights = Array.from({ length: 6 }, (_, i) => ({
      title: `F${i}`,
      started_at: at(i * 600_000),
      ended_at: at(i * 600_000 + 300_000)
    }));
    await adapter.request('POST', `${base}/${imp.id}/fights`, { fights });
    // The routes' document, whose bulky lists count every read of an element once the first
    // slice (which puts a new list in place) has gone.
    const db = await adapter.readDb();
    let visits = 0;
    const counted = (list: Row[]) =>
      new Proxy(list, {
        get: (target, key, receiver) => {
          if (typeof key === 'string' && /^\d+$/.test(key)) visits++;
          return Reflect.get(target, key, receiver);
        }
      });
    let chars = 0;
    const countStore = (name: 'setItem' | 'readEntries') => {
      const real = (storage as unknown as Record<string, (...a: unknown[]) => unknown>)[name]?.bind(storage);
      if (!real) return;
      vi.spyOn(storage as unknown as Record<string, (...a: unknown[]) => unknown>, name).mockImplementation((...args: unknown[]) => {
        const answer = real(...args);
        if (name === 'setItem') chars += String(args[1]).length;
        else (answer as Promise<Map<string, string>>).then((found) => found.forEach((text) => (chars += text.length)));
        return answer;
      });
    };
    // The memory store keeps one text of the whole document (extended, never walked again).
    if (kind.name !== 'memory') {
      countStore('setItem');
      countStore('readEntries');
    }
    const SLICE = 200;
    for (const [path, key] of [
      ['markers', 'markers'],
      ['sync-points', 'sync_points']
    ] as const) {
      for (let k = 0; k < slices; k++) {
        const items = Array.from({ length: SLICE }, (_, i) => ({
          encounter_index: 1 + ((k + i) % 6),
          timestamp: at(((k + i) % 6) * 600_000 + i),
          marker_type: 'ability',
          kind: 'boss_cast_start',
          label: `c${k}.${i}`
        }));
        await adapter.request('POST', `${base}/${imp.id}/${path}`, { [key]: items, replace_existing: k === 0 });
        const list = key === 'markers' ? 'markers' : 'syncPoints';
        if (k === 0) db[list] = counted(db[list]);
      }
    }
    const done = (await adapter.request('POST', `${base}/${imp.id}/complete`, { encounter_count: 6 })) as Row;
    expect([done.marker_count, done.sync_point_count]).toEqual([slices * SLICE, slices * SLICE]);
    vi.restoreAllMocks();
    // per slice: the reads of stored records after the first slice, the store's characters over all
    return { visits: visits / (slices - 1), chars: chars / slices };
  }

  it('costs each slice what it sends, however much the night already holds', async () => {
    const small = await importedCost(6);
    const large = await importedCost(24);
    expect(large.visits).toBeLessThanOrEqual(small.visits * 1.25);
    expect(large.chars).toBeLessThanOrEqual(small.chars * 1.25);
  }, 60_000);
});

describe("a later slice given as columns (the import's worker)", () => {
  // Two markers as the worker sends them: one in the first fight, one outside any.
  const NONE = -1;
  const texts = ['ability', 'boss_cast_start', 'Cast', 'high', 'Athena'];
  const slice = {
    count: 2,
    fight: Int32Array.from([1, 0]),
    time: Float64Array.from([T0 + 2500, T0 + 70_000]),
    fields: Object.fromEntries(
      [
        ['marker_type', 0],
        ['kind', 1],
        ['label', 2],
        ['confidence', 3],
        ['source_id', NONE],
        ['source_name', 4],
        ['target_id', NONE],
        ['target_name', NONE]
      ].map(([name, n]) => [name, Int32Array.from([n as number, n as number])])
    ),
    texts,
    metadataOf: Int32Array.from([0, 0]),
    metadata: [{ ability_id: '8682', cast_time: '4.700' }]
  };
  const asBodies = [
    {
      encounter_index: 1,
      timestamp: at(2500),
      marker_type: 'ability',
      kind: 'boss_cast_start',
      label: 'Cast',
      confidence: 'high',
      source_name: 'Athena',
      metadata: { ability_id: '8682', cast_time: '4.700' }
    },
    {
      timestamp: at(70_000),
      marker_type: 'ability',
      kind: 'boss_cast_start',
      label: 'Cast',
      confidence: 'high',
      source_name: 'Athena',
      metadata: { ability_id: '8682', cast_time: '4.700' }
    }
  ];

  /** A fresh store with a three-fight import whose first slice of markers went as bodies. */
  async function night() {
    const { storage, factory } = indexedStorage();
    const page = new LocalApiAdapter(storage, { checkFile: passFile });
    const worker = new LocalApiAdapter(storage, { bulkyLimit: 0 });
    const s = (await page.readDb()).sessions[0].id as string;
    const base = `/api/sessions/${s}/act-imports`;
    const { import: imp } = (await page.request('POST', `${base}/initiate`, { source_hash: 'h' })) as Row;
    await page.request('POST', `${base}/${imp.id}/fights`, { fights: THREE_FIGHTS });
    await worker.request('POST', `${base}/${imp.id}/markers`, { markers: asBodies.slice(0, 1), replace_existing: true });
    const markers = () => page.request('GET', `/api/sessions/${s}/markers`) as Promise<Row[]>;
    // Every entry but the head, whose commit marks are random.
    const entries = async () => [...(await rawEntries(factory))].filter(([key]) => key !== HEAD_KEY);
    return { s, imp, base, page, worker, markers, entries };
  }

  it('stores the very entries its bodies store; refused while a pull of it is read, it stores nothing', async () => {
    const ids = steadyIdsAndClock();
    const viaColumns = await night();
    expect(await viaColumns.worker.appendImportColumns(viaColumns.s, viaColumns.imp.id, 'markers', slice)).toEqual({ inserted: 2 });
    const stored = await viaColumns.markers();
    expect(stored.map((m) => [m.timestamp_ms, m.fight_id !== null, m.metadata.source_name, m.metadata.cast_time]).sort()).toEqual([
      [0, false, 'Athena', '4.700'],
      [2500, true, 'Athena', '4.700'],
      [2500, true, 'Athena', '4.700']
    ]);
    const columnsEntries = await viaColumns.entries();
    ids.restart();
    const viaBodies = await night();
    await viaBodies.worker.request('POST', `${viaBodies.base}/${viaBodies.imp.id}/markers`, { markers: asBodies, replace_existing: false });
    expect(columnsEntries).toEqual(await viaBodies.entries());

    // A page that has read the night's markers refuses the slice as columns.
    const { page, s, imp, base, markers } = viaColumns;
    await markers();
    expect(await page.appendImportColumns(s, imp.id, 'markers', slice)).toEqual({ as_bodies: true });
    expect(await markers()).toEqual(stored);
    expect(((await page.request('POST', `${base}/${imp.id}/complete`, { encounter_count: 3 })) as Row).marker_count).toBe(3);
  });
});
