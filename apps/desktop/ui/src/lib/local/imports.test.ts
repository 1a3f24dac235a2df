import { describe, expect, it } from 'vitest';
import type { Row } from './db';
import { memoryAdapter } from './local.fixture';

const T0 = Date.parse('2025-03-01T20:00:00.000Z');
const at = (ms: number) => new Date(T0 + ms).toISOString();

async function setUp() {
  const adapter = memoryAdapter();
  const db = await adapter.readDb();
  const s = db.sessions[0].id;
  const base = `/api/sessions/${s}/act-imports`;
  const initiate = async (hash: string, session = s) =>
    (await adapter.request('POST', `/api/sessions/${session}/act-imports/initiate`, { filename: 'a.log', source_type: 'manual', source_hash: hash })) as Row;
  const post = (id: string, action: string, body: Row) => adapter.request('POST', `${base}/${id}/${action}`, body) as Promise<Row>;
  return { adapter, s, initiate, post };
}

/** Three fights, one minute apart, of ten seconds each. */
const THREE_FIGHTS = [0, 1, 2].map((i) => ({ title: i === 1 ? '  ' : `Fight ${i + 1}`, started_at: at(i * 60000), ended_at: at(i * 60000 + 10000), zone_id: 'z1', zone_name: 'Arena' }));

describe('imports', () => {
  it('replaces an unfinished import of the same log, and answers a finished one as already imported', async () => {
    const { adapter, s, initiate, post } = await setUp();
    const first = (await initiate('h1')).import;
    await post(first.id, 'fights', { fights: THREE_FIGHTS });
    const second = await initiate('h1');
    expect(second.already_imported).toBe(false);
    expect(second.import.id).not.toBe(first.id);
    expect(await adapter.request('GET', `/api/sessions/${s}/pulls`)).toEqual([]);
    await post(second.import.id, 'fights', { fights: THREE_FIGHTS.slice(0, 1) });
    await post(second.import.id, 'complete', { encounter_count: 1 });
    const third = await initiate('h1');
    expect([third.already_imported, third.import.id, third.import.fight_count]).toEqual([true, second.import.id, 1]);
    const made = await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Other night' }) as Row;
    expect((await initiate('h1', made.id)).already_imported).toBe(false);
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
    const markers = cases.map(([index, ms], i) => ({ encounter_index: index, timestamp: at(ms), marker_type: 'death', label: `m${i}`, kind: 'k', metadata: { kind: 'own', extra: i } }));
    expect(await post(imp.id, 'markers', { markers })).toEqual({ inserted: 6 });
    const stored = (await adapter.request('GET', `/api/sessions/${s}/markers`)) as Row[];
    const byLabel = new Map(stored.map((m) => [m.label, m]));
    cases.forEach(([, , fight, offset], i) => {
      const m = byLabel.get(`m${i}`)!;
      expect([m.fight_id, m.timestamp_ms]).toEqual([fight === null ? null : pulls[fight].id, offset]);
    });
    expect(byLabel.get('m0')!.metadata).toEqual({ kind: 'own', confidence: null, source_id: null, source_name: null, target_id: null, target_name: null, extra: 0 });

    await post(imp.id, 'sync-points', { sync_points: [{ encounter_index: 2, timestamp: at(61000), kind: 'pull' }, { timestamp: at(5) }] });
    const points = (await adapter.request('GET', `/api/sessions/${s}/act-sync-points`)) as Row[];
    expect(points.map((p) => [p.fight_id, p.timestamp_ms, p.fight_offset_ms])).toEqual([
      [pulls[1].id, T0 + 61000, 1000],
      [null, T0 + 5, null]
    ]);
    const done = (await post(imp.id, 'complete', { encounter_count: 3 })) as Row;
    expect([done.fights.map((f: Row) => f.id), done.marker_count, done.sync_point_count, Boolean(done.import.completed_at)]).toEqual([
      pulls.map((p) => p.id), 6, 2, true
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
    expect(await post(a.id, 'mechanic-events', { events: [{ fight_index: 1, fight_offset_ms: 10 }, { fight_offset_ms: 1 }] })).toEqual({ inserted: 1, skipped: 0 });
    const [pull] = (await adapter.request('GET', `/api/sessions/${s}/pulls`)) as Row[];
    const positions = (q: string) => adapter.request('GET', `/api/sessions/${s}/pulls/${pull.id}/positions${q}`) as Promise<Row[]>;
    expect((await positions('')).map((p) => p.actor_id)).toEqual(['b', 'p1']);
    expect((await positions('?from_ms=150&to_ms=abc')).map((p) => p.actor_id)).toEqual(['p1']);
    expect((await positions('?actor_kind=boss&from_ms=')).map((p) => p.actor_id)).toEqual(['b']);
    const [event] = (await adapter.request('GET', `/api/sessions/${s}/pulls/${pull.id}/mechanic-events`)) as Row[];
    expect(event).toMatchObject({ mechanic_kind: 'ignore', duration_ms: 0, ability_name: null, source_x: null });
  });
});
