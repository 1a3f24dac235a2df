// Runs in UTC, Pacific/Auckland and Europe/Berlin (see scripts/test.sh).
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Row } from './db';
import { memoryAdapter } from './local.fixture';
import { timelineDay } from './routes/library';

afterEach(() => vi.useRealTimers());

const noonUtc = (day: string) => `${day}T12:00:00.000Z`;
/** An instant at a local wall-clock time of the test's time zone. */
const localTime = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h).toISOString();

async function withPulls(pulls: Row[]) {
  const adapter = memoryAdapter();
  const s = (await adapter.readDb()).sessions[0].id;
  const made: Row[] = [];
  for (const body of pulls) made.push((await adapter.request('POST', `/api/sessions/${s}/pulls`, body)) as Row);
  return { adapter, s, made };
}

describe('progress', () => {
  it('is empty without pulls and lists encounters in catalogue order with their best results', async () => {
    const empty = await withPulls([]);
    expect(await empty.adapter.request('GET', '/api/groups/local-static/progress')).toEqual([]);
    const { adapter } = await withPulls([
      { encounter_key: 'm6s', status: 'wipe', boss_hp_remaining_pct: 40, phase_reached_key: 'p2', started_at: '2025-01-01T20:00:00.000Z' },
      { encounter_key: 'm6s', status: 'clear', boss_hp_remaining_pct: null, phase_reached_key: '', started_at: '2025-01-02T20:00:00.000Z' },
      { encounter_key: 'm6s', status: 'wipe', boss_hp_remaining_pct: 12, phase_reached_key: 'p3', started_at: '2025-01-01T21:00:00.000Z' },
      { encounter_key: 'fru', status: 'wipe', started_at: '2025-01-03T20:00:00.000Z' },
      { encounter_key: 'nope' }
    ]);
    const rows = (await adapter.request('GET', '/api/groups/local-static/progress')) as Row[];
    expect(
      rows.map((r) => [
        r.encounter_key,
        r.best_boss_hp_pct,
        r.best_phase_key,
        r.total_pulls,
        r.total_clears,
        r.first_clear_at,
        r.last_pull_at
      ])
    ).toEqual([
      ['fru', null, null, 1, 0, null, '2025-01-03T20:00:00.000Z'],
      ['m6s', 12, 'p3', 3, 1, '2025-01-02T20:00:00.000Z', '2025-01-02T20:00:00.000Z']
    ]);
    expect(rows[1]).toMatchObject({
      encounter_short_name: 'M6S',
      tier_key: 'aac_savage_s1',
      enrage_seconds: 660,
      group_id: 'local-static'
    });
  });

  it('summarises the group with its last and next session and active encounter', async () => {
    const { adapter } = await withPulls([]);
    await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Next week', scheduled_for: '2999-01-01T20:00:00.000Z' });
    await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Long ago', scheduled_for: '2001-01-01T20:00:00.000Z' });
    const summary = (await adapter.request('GET', '/api/groups/local-static/summary')) as Row;
    expect([summary.last_session.title, summary.next_session.title, summary.active_encounter.key, summary.group.id]).toEqual([
      'Today Raid Night',
      'Next week',
      'm5s',
      'local-static'
    ]);
    expect(Object.keys(summary.next_session)).toEqual(['id', 'title', 'scheduled_for', 'ended_at', 'created_at']);
  });
});

describe('the encounter catalogue', () => {
  it.each([
    ['', ['fru', 'm5s', 'm6s', 'm7s', 'm8s', 'm9s', 'm10s', 'm11s', 'm12s']],
    ['?tier_key=aac_savage_s2', ['m9s', 'm10s', 'm11s', 'm12s']],
    ['?game_key=cs2', []]
  ])('GET /api/encounters%s', async (query, keys) => {
    const adapter = memoryAdapter();
    expect(((await adapter.request('GET', `/api/encounters${query}`)) as Row[]).map((e) => e.key)).toEqual(keys);
  });
  it('answers one encounter with no abilities', async () => {
    expect(await memoryAdapter().request('GET', '/api/encounters/m7s')).toMatchObject({ encounter: { short_name: 'M7S' }, abilities: [] });
  });
});

describe('library lists', () => {
  const four = [
    { title: 'a', encounter_key: 'm5s', status: 'wipe', started_at: '2025-01-01T20:00:00.000Z', fflogs_report_id: 'r1' },
    { title: 'b', encounter_key: 'm6s', status: 'clear', started_at: '2025-01-04T20:00:00.000Z' },
    { title: 'c', encounter_key: 'm5s', status: 'clear', started_at: '2025-01-03T20:00:00.000Z', fflogs_report_id: '' },
    { title: 'd', encounter_key: 'm5s', started_at: '2025-01-02T20:00:00.000Z', fflogs_report_id: 'r2' }
  ];

  it.each([
    ['pulls', '', ['b', 'c', 'd', 'a']],
    ['pulls', '?limit=0', ['b', 'c', 'd', 'a']],
    ['pulls', '?limit=2', ['b', 'c']],
    ['pulls', '?encounter_key=m5s&status=clear', ['c']],
    ['pulls', '?state=ready', []],
    ['pulls', '?group_id=other', []],
    ['parses', '', ['d', 'a']],
    ['parses', '?limit=1', ['d']]
  ])('GET /api/library/%s%s', async (list, query, titles) => {
    const { adapter } = await withPulls(four);
    const items = (await adapter.request('GET', `/api/library/${list}${query}`)) as Row[];
    expect(items.map((i) => i.title)).toEqual(titles);
  });

  it("lists linked videos newest first with their pull's encounter, and `status` excludes them", async () => {
    const { adapter, s, made } = await withPulls(four);
    const link = (fightId: string | null, capturedAt: string) =>
      adapter.registerLocalVideo({
        sessionId: s,
        memberUserId: 'local-user',
        playerName: 'p',
        filePath: `/r/${capturedAt}.mkv`,
        sizeBytes: 10,
        exists: true,
        capturedAt,
        fightId
      });
    await link(made[1].id, '2025-01-01T10:00:00.000Z');
    await link(null, '2025-01-05T10:00:00.000Z');
    const videos = (await adapter.request('GET', '/api/library/videos')) as Row[];
    expect(videos.map((v) => [v.captured_at, v.encounter_key, v.group_id])).toEqual([
      ['2025-01-05T10:00:00.000Z', null, 'local-static'],
      ['2025-01-01T10:00:00.000Z', 'm6s', 'local-static']
    ]);
    expect(await adapter.request('GET', '/api/library/videos?status=clear')).toEqual([]);
    expect(await adapter.request('GET', '/api/library/videos?state=ready&limit=1')).toHaveLength(1);
  });
});

describe('the timeline', () => {
  it('names the day by the UTC date of the instant the page sends', () => {
    expect(timelineDay(noonUtc('2025-06-30'), 0)).toBe('2025-06-30');
    expect(timelineDay('not a date', 0)).toBeNull();
  });

  it("shows the entries of that day on the viewer's own calendar, oldest first", async () => {
    const { adapter, s } = await withPulls([
      { title: 'late evening', status: 'wipe', started_at: localTime(2025, 6, 30, 23) },
      { title: 'early morning', note: 'n', started_at: localTime(2025, 6, 30, 0) },
      { title: 'day after', started_at: localTime(2025, 7, 1, 0) },
      { title: 'day before', started_at: localTime(2025, 6, 29, 23) }
    ]);
    await adapter.registerLocalVideo({
      sessionId: s,
      memberUserId: 'local-user',
      playerName: 'p',
      filePath: '/r/v.mkv',
      sizeBytes: 1,
      exists: true,
      capturedAt: localTime(2025, 6, 30, 12),
      durationMs: 3_600_000
    });
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(localTime(2025, 6, 30, 13)));
    await adapter.request('POST', `/api/sessions/${s}/comments`, { body: 'note this' });
    vi.useRealTimers();
    const entries = (await adapter.request(
      'GET',
      `/api/library/timeline?date=${encodeURIComponent(noonUtc('2025-06-30'))}&encounter_key=m5s&state=ready`
    )) as Row[];
    expect(entries.map((e) => [e.kind, e.title, e.detail])).toEqual([['comment', 'Comment', 'note this']]);
    const all = (await adapter.request('GET', `/api/library/timeline?date=${noonUtc('2025-06-30')}`)) as Row[];
    expect(all.map((e) => [e.kind, e.title, e.detail])).toEqual([
      ['pull', 'early morning', 'n'],
      ['video', 'Local Raider', 'ready'],
      ['comment', 'Comment', 'note this'],
      ['pull', 'late evening', 'wipe']
    ]);
    expect(await adapter.request('GET', `/api/library/timeline?date=${noonUtc('2025-06-30')}&group_id=other`)).toEqual([]);
    expect(await adapter.request('GET', '/api/library/timeline?date=garbage')).toEqual([]);
  });
});
