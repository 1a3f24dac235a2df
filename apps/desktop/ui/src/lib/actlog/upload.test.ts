import { describe, expect, it } from 'vitest';
import { memoryAdapter } from '../local/local.fixture';
import type { Row } from '../local/db';
import { ALICE, ATHENA, cast, combat, director, engage, line, parse, use, zone } from './lines.fixture.js';
import { boundedText, fightUploadBody, LOG_TEXT_LIMIT, markerUploadBody, syncPointUploadBody, uploadBodies } from './upload.js';
import type { ActMarker, ActSyncPoint } from './types.js';

const REFS = { source_id: null, source_name: null, target_id: null, target_name: null };
const MARKER: ActMarker = {
  timestamp: 'T',
  encounter_index: 2,
  marker_type: 'death',
  kind: 'death',
  label: 'Alice died',
  confidence: 'high',
  metadata: {},
  ...REFS
};
const POINT: ActSyncPoint = {
  timestamp: 'T',
  encounter_index: null,
  kind: 'zone',
  label: 'Zone',
  confidence: 'low',
  ability_id: null,
  ability_name: null,
  ...REFS
};
const TO_FIGHT_1 = new Map([[2, 1]]);

describe('upload bodies', () => {
  it.each([
    [
      'times left out when null, zones sent as null',
      { title: 'Pull 1', started_at: null, ended_at: null, zone_id: null, zone_name: null },
      { title: 'Pull 1', zone_id: null, zone_name: null }
    ],
    [
      'everything present',
      { title: 'P', started_at: 'a', ended_at: 'b', zone_id: '4B4', zone_name: 'Z' },
      { title: 'P', started_at: 'a', ended_at: 'b', zone_id: '4B4', zone_name: 'Z' }
    ]
  ])('fight: %s', (_name, fight, body) => {
    expect(fightUploadBody(fight)).toStrictEqual(body);
  });

  it.each([
    [
      'nulls left out, metadata always sent',
      MARKER,
      new Map(),
      { timestamp: 'T', marker_type: 'death', kind: 'death', label: 'Alice died', confidence: 'high', metadata: {} }
    ],
    [
      'index mapped to its fight, names kept',
      { ...MARKER, target_id: '10FF0001', target_name: 'Alice', metadata: { ability_id: '9F' } },
      TO_FIGHT_1,
      {
        timestamp: 'T',
        encounter_index: 1,
        marker_type: 'death',
        kind: 'death',
        label: 'Alice died',
        confidence: 'high',
        target_id: '10FF0001',
        target_name: 'Alice',
        metadata: { ability_id: '9F' }
      }
    ]
  ])('marker: %s', (_name, marker, positions, body) => {
    expect(markerUploadBody(marker, positions)).toStrictEqual(body);
  });

  it.each([
    ['every null from the index on is left out', POINT, { timestamp: 'T', kind: 'zone', label: 'Zone', confidence: 'low' }],
    [
      'present members kept in order',
      { ...POINT, encounter_index: 2, source_id: '4000', ability_id: '8682', ability_name: 'Paradeigma' },
      {
        timestamp: 'T',
        encounter_index: 1,
        kind: 'zone',
        label: 'Zone',
        confidence: 'low',
        source_id: '4000',
        ability_id: '8682',
        ability_name: 'Paradeigma'
      }
    ]
  ])('sync point: %s', (_name, point, body) => {
    expect(syncPointUploadBody(point, TO_FIGHT_1)).toStrictEqual(body);
    expect(Object.keys(syncPointUploadBody(point, TO_FIGHT_1))).toEqual(Object.keys(body));
  });

  it('maps each record to the fight of its encounter when an encounter was dropped', () => {
    // Encounter 1 is too short and has no boss: it becomes no fight.
    const result = parse(
      zone(0),
      line('02', 1, ...ALICE),
      combat(2, '1'),
      use(3, ALICE, ['9F', 'Fast Blade']),
      combat(8, '0'),
      engage(25),
      cast(27),
      use(40),
      line('27', 60, ALICE[0], ALICE[1], '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
      director(200, '40000005')
    );
    expect(result.encounters.map((e) => e.encounter_index)).toEqual([1, 2, 3]);
    expect(result.fights).toHaveLength(2);
    const before = structuredClone(result);
    const bodies = uploadBodies(result);
    const byEncounter = (index: number | null) => result.markers.findIndex((m) => m.encounter_index === index);
    expect(bodies.markers[byEncounter(1)]).not.toHaveProperty('encounter_index');
    expect(bodies.markers[byEncounter(2)].encounter_index).toBe(1);
    expect(bodies.markers[byEncounter(3)].encounter_index).toBe(2);
    const fightOf = new Map<number | null, number | undefined>([
      [null, undefined],
      [1, undefined],
      [2, 1],
      [3, 2]
    ]);
    expect(bodies.sync_points.map((p) => p.encounter_index)).toEqual(result.sync_points.map((p) => fightOf.get(p.encounter_index)));
    expect(result).toStrictEqual(before);
  });
});

describe('texts from the log in upload bodies', () => {
  const PAIR = '😀';
  it.each([
    ['a short text as it is', 'Athena', 'Athena'],
    ['256 code units as they are', 'a'.repeat(256), 'a'.repeat(256)],
    ['257 cut to 256', 'a'.repeat(257), 'a'.repeat(256)],
    ['a pair across the limit left out whole', 'a'.repeat(255) + PAIR + 'b', 'a'.repeat(255)],
    ['a pair ending at the limit kept', 'a'.repeat(254) + PAIR + 'b', 'a'.repeat(254) + PAIR],
    ['a lone high surrogate at the limit cut after', 'a'.repeat(255) + '\ud800b', 'a'.repeat(255) + '\ud800'],
    ['null as null', null, null]
  ])('%s', (_name, text, bounded) => {
    expect(boundedText(text)).toBe(bounded);
  });

  // A megabyte name, with pairs of surrogates at odd places so a cut at 256 would split one.
  const HUGE = 'x' + PAIR.repeat(500_000);
  const BOSS = ['40001234', HUGE] as const;
  const night = () =>
    parse(
      zone(0, '4B4', 'Zone ' + HUGE),
      line('02', 1, ...ALICE),
      engage(25),
      cast(27, BOSS, ['8682', HUGE]),
      use(40, BOSS, ['8683', HUGE]),
      line('27', 60, ALICE[0], ALICE[1], '0000', '0000', HUGE, BOSS[0], '0000', '0000'),
      director(200, '40000005')
    );
  const KB = 1024;
  const size = (record: unknown) => JSON.stringify(record).length;
  const wellFormed = (text: string) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);

  it('cuts megabyte names, labels, titles and metadata to a few KB a record, and leaves the result whole', () => {
    const result = night();
    const labels = result.markers.map((m) => m.label);
    const bodies = uploadBodies(result);
    expect(result.markers.map((m) => m.label)).toEqual(labels);
    expect(labels.some((label) => label.length > HUGE.length)).toBe(true);
    expect(bodies.markers.length).toBeGreaterThan(3);
    for (const body of [...bodies.fights, ...bodies.markers, ...bodies.sync_points]) {
      expect(size(body)).toBeLessThan(4 * KB);
      for (const value of Object.values(body)) if (typeof value === 'string') expect(wellFormed(value)).toBe(true);
    }
    expect(bodies.fights[0].title.startsWith('Pull 1 · x😀')).toBe(true);
    expect(bodies.fights[0].title.length).toBeLessThanOrEqual(LOG_TEXT_LIMIT);
    expect(bodies.markers.find((m) => m.kind === 'head_marker')?.metadata.marker_id).toHaveLength(LOG_TEXT_LIMIT - 1);
  });

  it("keeps the local store's pulls, markers and sync points of such a log to a few KB each", async () => {
    const adapter = memoryAdapter();
    const before = await adapter.readDb();
    const sessionId = before.sessions[0].id as string;
    const pullsBefore = before.pulls.length;
    const base = `/api/sessions/${sessionId}/act-imports`;
    const started = (await adapter.request('POST', `${base}/initiate`, {
      filename: 'n.log',
      source_type: 'manual',
      source_hash: 'h'
    })) as Row;
    const id = started.import.id as string;
    const bodies = uploadBodies(night());
    await adapter.request('POST', `${base}/${id}/fights`, { fights: bodies.fights });
    await adapter.request('POST', `${base}/${id}/markers`, { markers: bodies.markers, replace_existing: true });
    await adapter.request('POST', `${base}/${id}/sync-points`, { sync_points: bodies.sync_points, replace_existing: true });
    await adapter.request('POST', `${base}/${id}/complete`, { encounter_count: 1 });
    const db = await adapter.readDb();
    const stored = [...db.markers, ...db.syncPoints].filter((row) => row.act_import_id === id);
    expect(stored).toHaveLength(bodies.markers.length + bodies.sync_points.length);
    expect(db.pulls.length - pullsBefore).toBe(bodies.fights.length);
    for (const row of [...stored, ...db.pulls]) expect(size(row)).toBeLessThan(4 * KB);
  });
});
