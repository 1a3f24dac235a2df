import { describe, expect, it } from 'vitest';
import type { MarkerRecord } from '../api/types';
import {
  logChoicesForPull,
  logPick,
  logPickerHint,
  markerActor,
  markerCounts,
  markersByTime,
  nearestByTime,
  nearestMarkers,
  percentAt,
  phaseBands,
  playheadRowIndex,
  rowWindow,
  seekSecondsAt,
  timelineRows
} from './markers';

const mark = (id: string, ms: number, type = 'ability', metadata: Record<string, unknown> | null = null): MarkerRecord => ({
  id,
  fight_id: 'p1',
  act_import_id: null,
  timestamp_ms: ms,
  marker_type: type,
  label: id,
  metadata
});

describe('the pull timeline card', () => {
  it.each([
    ['left of the track seeks 0', 50, 0],
    ['at the left edge', 100, 0],
    ['a third of the way, rounded to whole seconds', 100 + 400 / 3, 100],
    ['just under half a second rounds down', 100 + 0.499 * (400 / 300), 0],
    ['right of the track seeks the whole length', 900, 300]
  ])('%s', (_name, clientX, seconds) => {
    expect(seekSecondsAt(clientX, 100, 400, 300)).toBe(seconds);
  });

  it('treats a length of 0 as 1 s and a track without width as 0', () => {
    expect(seekSecondsAt(500, 100, 400, 0)).toBe(1);
    expect(percentAt(0.5, 0)).toBe(50);
    expect(seekSecondsAt(500, 100, 0, 300)).toBe(0);
  });

  it('splits the length into equal phase bands, or one band "Pull"', () => {
    expect(phaseBands({ phase_definitions: [] })).toEqual([{ name: 'Pull', left: 0, width: 100 }]);
    expect(
      phaseBands({
        phase_definitions: [
          { key: 'p1', name: 'P1' },
          { key: 'p2', name: 'P2' }
        ]
      })
    ).toEqual([
      { name: 'P1', left: 0, width: 50 },
      { name: 'P2', left: 50, width: 50 }
    ]);
  });
});

describe('the near-playhead card', () => {
  const ten = [90, 10, 50, 20, 80, 30, 70, 40, 60, 100].map((s) => mark(`m${s}`, s * 1000));

  it('keeps the 6 nearest of 10 markers and shows them in time order', () => {
    expect(nearestMarkers(ten, 55).map((m) => m.id)).toEqual(['m30', 'm40', 'm50', 'm60', 'm70', 'm80']);
  });

  it('breaks equal distances by list order and honours the limit', () => {
    const tie = [mark('late', 60_000), mark('early', 40_000), mark('far', 90_000)];
    expect(nearestMarkers(tie, 50, 1).map((m) => m.id)).toEqual(['late']);
    expect(nearestMarkers(tie, 50, 2).map((m) => m.id)).toEqual(['early', 'late']);
  });

  // The whole-list rule, one distance per marker: what the search around the playhead must match.
  const everyDistance = (markers: MarkerRecord[], playhead: number, limit: number) =>
    markers
      .map((m, index) => ({ m, index, d: Math.abs(m.timestamp_ms / 1000 - playhead) }))
      .sort((a, b) => a.d - b.d || a.index - b.index)
      .slice(0, limit)
      .sort((a, b) => a.m.timestamp_ms - b.m.timestamp_ms || a.index - b.index)
      .map((n) => n.m.id);

  // Runs of one time on both sides of the playhead, longer than the limit.
  const times = [...Array(40).keys()].map((i) => [10, 20, 20, 20, 20, 20, 20, 20, 30, 30, 30, 30, 30, 30, 30, 40][i % 16] * 1000);
  it.each([
    ['in scrambled list order', times.map((ms, i) => mark(`m${i}`, ms)).reverse()],
    ['in time order, as the page reads them', [...times].sort((a, b) => a - b).map((ms, i) => mark(`m${i}`, ms))]
  ])('finds the nearest by searching around the playhead, long runs of equal times too, %s', (_, markers) => {
    const byTime = markersByTime(markers);
    expect(byTime.map((e) => markers[e.index])).toEqual(byTime.map((e) => e.marker));
    for (const playhead of [0, 10, 15, 20, 24.9, 25, 25.1, 30, 35, 99]) {
      for (const limit of [1, 3, 6, 50]) {
        expect(
          nearestByTime(byTime, playhead, limit).map((m) => m.id),
          `playhead ${playhead}, limit ${limit}`
        ).toEqual(everyDistance(markers, playhead, limit));
      }
    }
  });
});

describe('the Timeline tab', () => {
  const markers = [mark('w', 90_000, 'wipe'), mark('d', 12_001, 'death'), mark('n', 5_000, 'note'), mark('a', 12_000)];

  it('counts types and hides only the filter types', () => {
    expect(markerCounts(markers)).toEqual({ wipe: 1, death: 1, note: 1, ability: 1 });
    const { ordered, visible } = timelineRows(markers, new Set(['death', 'ability', 'wipe', 'phase', 'pull', 'clear']));
    expect(ordered.map((m) => m.id)).toEqual(['n', 'a', 'd', 'w']);
    expect(visible.map((m) => m.id)).toEqual(['n']);
  });

  it.each([
    [12, 'd'],
    [11.998, 'n'],
    [4, null],
    [500, 'w']
  ])('at playhead %s the playhead row is %s (1 ms of slack)', (playhead, id) => {
    const { visible } = timelineRows(markers, new Set());
    const i = playheadRowIndex(visible, playhead);
    expect(i === -1 ? null : visible[i].id).toBe(id);
  });

  it.each([
    [{ target_name: 'Alice', source_name: 'Athena' }, 'Alice'],
    [{ target_name: null, actor_name: 'Bob' }, 'Bob'],
    [{ player_name: '   ', source_name: 'Athena' }, '—'],
    [{ source_name: 42 }, '—'],
    [null, '—']
  ])('the actor of %j is %s', (metadata, actor) => {
    expect(markerActor({ metadata })).toBe(actor);
  });
});

describe('the rows of a long table drawn as they come into view', () => {
  // [scroll top, view height, row height, rows, overscan, first, last]
  it.each([
    ['the top', 0, 560, 35, 30000, 20, 0, 36],
    ['scrolled into the middle', 35000, 560, 35, 30000, 20, 980, 1036],
    ['the bottom', 30000 * 35 - 560, 560, 35, 30000, 20, 29964, 30000],
    ['fewer rows than fit', 0, 560, 35, 5, 20, 0, 5],
    ['no rows', 0, 560, 35, 0, 20, 0, 0],
    ['a row height not yet known', 100, 560, 0, 1000, 0, 100, 660]
  ])('%s', (_name, top, view, row, count, overscan, first, last) => {
    expect(rowWindow(top, view, row, count, overscan)).toEqual({ first, last });
  });
});

describe('log choices', () => {
  const imports = [
    { id: 'i1', filename: 'b.log', created_at: '2025-03-02T10:00:00Z', fight_count: 1 },
    { id: 'i2', filename: '', created_at: '2025-03-01T10:00:00Z', fight_count: 1 }
  ];
  const links = [
    { fight_id: 'p1', act_import_id: 'i1', is_primary: true },
    { fight_id: 'p1', act_import_id: 'i2', is_primary: false },
    { fight_id: 'p1', act_import_id: 'gone', is_primary: false },
    { fight_id: 'p2', act_import_id: 'i1', is_primary: true }
  ];

  it("lists the pull's links with their imports, by import time", () => {
    expect(logChoicesForPull(null, imports, links, 'i1')).toEqual([]);
    expect(logChoicesForPull('p1', imports, links, 'i2')).toEqual([
      { importId: 'gone', label: 'Unknown log', importedAt: '', isPrimary: false, isNightDefault: false },
      { importId: 'i2', label: 'Unknown log', importedAt: '2025-03-01T10:00:00Z', isPrimary: false, isNightDefault: true },
      { importId: 'i1', label: 'b.log', importedAt: '2025-03-02T10:00:00Z', isPrimary: true, isNightDefault: false }
    ]);
  });

  it.each([
    [2, '2 logs describe this pull. Both are kept — one is drawn.'],
    [3, '3 logs describe this pull. All 3 are kept — one is drawn.']
  ])('the hint for %i logs', (n, text) => {
    expect(logPickerHint(n)).toBe(text);
  });

  const primary = { importId: 'i1', label: '', importedAt: '', isPrimary: true, isNightDefault: false };
  const other = { ...primary, importId: 'i2', isPrimary: false };
  it.each([
    ['busy', other, { busy: true, canManage: true, wholeNight: false }, null],
    ['a member who cannot manage', other, { busy: false, canManage: false, wholeNight: true }, null],
    ['the primary log for this pull', primary, { busy: false, canManage: true, wholeNight: false }, null],
    [
      'the primary log for the whole night',
      primary,
      { busy: false, canManage: true, wholeNight: true },
      { importId: 'i1', scope: 'night' }
    ],
    ['another log for this pull', other, { busy: false, canManage: true, wholeNight: false }, { importId: 'i2', scope: 'pull' }]
  ])('a click: %s', (_name, choice, state, pick) => {
    expect(logPick(choice, state)).toEqual(pick);
  });
});
