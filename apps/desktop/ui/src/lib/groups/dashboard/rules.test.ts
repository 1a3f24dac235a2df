import { describe, expect, it } from 'vitest';
import type { EncounterRecord, GroupMember, JoinCode, ProgressRow } from '../../api/types';
import {
  afterMint,
  codeState,
  displayLink,
  formatJoinCode,
  joinLink,
  libraryMeta,
  liveJoinCode,
  mintBody,
  progressCells,
  progressTitle,
  readExpiryDays,
  readUseCap,
  rosterCounts,
  rosterOrder,
  safeAvatarUrl,
  tierEncounters,
  tiersOf
} from './rules';

describe('join codes', () => {
  it.each([
    ['abcd1234', 'abcd-1234'],
    ['AB-CD-12-34', 'ABCD-1234'],
    ['abc123', 'abc123'],
    [' ab cd/12?34 ', 'abcd-1234'],
    ['abcd12345', 'abcd12345'],
    ['ünï-cøde12', 'ncde12']
  ])('%j is shown as %j', (code, shown) => {
    expect(formatJoinCode(code)).toBe(shown);
  });

  it.each([
    ['https://api.tarvio.app', 'abcd1234', 'https://api.tarvio.app/invite/abcd-1234', 'api.tarvio.app/invite/abcd-1234'],
    ['https://api.tarvio.app///', 'AB-CD-12-34', 'https://api.tarvio.app/invite/ABCD-1234', 'api.tarvio.app/invite/ABCD-1234'],
    ['http://127.0.0.1:8787/', 'x/y', 'http://127.0.0.1:8787/invite/xy', '127.0.0.1:8787/invite/xy']
  ])('origin %j with code %j links to %j', (origin, code, link, shown) => {
    expect(joinLink(origin, code)).toBe(link);
    expect(displayLink(joinLink(origin, code))).toBe(shown);
  });

  const NOW = Date.parse('2026-03-01T12:00:00.000Z');
  const code = (id: string, extra: Partial<JoinCode> = {}): JoinCode => ({
    id,
    code: `code${id}`,
    role: 'member',
    uses: 0,
    max_uses: null,
    expires_at: null,
    revoked_at: null,
    created_at: '2026-02-01T00:00:00.000Z',
    ...extra
  });

  it.each([
    ['no cap, no expiry', [code('a')], 'a', 'live'],
    ['the first unrevoked one', [code('a', { revoked_at: '2026-02-02T00:00:00.000Z' }), code('b'), code('c')], 'b', 'live'],
    ['expiring later', [code('a', { expires_at: '2026-03-02T00:00:00.000Z' })], 'a', 'live'],
    ['expired', [code('a', { expires_at: '2026-03-01T11:59:59.000Z' }), code('b')], null, 'expired'],
    ['cap reached', [code('a', { uses: 5, max_uses: 5 })], null, 'used-up'],
    ['cap not reached', [code('a', { uses: 4, max_uses: 5 })], 'a', 'live'],
    ['all revoked', [code('a', { revoked_at: '2026-02-02T00:00:00.000Z' })], null, null]
  ])('live code: %s', (_name, codes, liveId, firstState) => {
    expect(liveJoinCode(codes, NOW)?.id ?? null).toBe(liveId);
    const first = codes.find((c) => !c.revoked_at);
    expect(first ? codeState(first, NOW) : null).toBe(firstState);
  });

  it('a mint puts the new code first and revokes every earlier live code', () => {
    const revokedBefore = code('old', { revoked_at: '2026-01-01T00:00:00.000Z' });
    const list = afterMint([code('a'), revokedBefore], code('new'), '2026-03-01T12:00:00.000Z');
    expect(list.map((c) => [c.id, c.revoked_at])).toEqual([
      ['new', null],
      ['a', '2026-03-01T12:00:00.000Z'],
      ['old', '2026-01-01T00:00:00.000Z']
    ]);
    expect(liveJoinCode(list, NOW)?.id).toBe('new');
  });
});

describe('mint form', () => {
  it.each([
    ['', null, null],
    ['   ', null, null],
    ['7', 7, null],
    ['7.0', 7, null],
    ['1', 1, null],
    ['365', 365, null],
    ['0', null, 'At least 1 day'],
    ['-3', null, 'At least 1 day'],
    ['366', null, 'At most 365 days'],
    ['2.5', null, 'Whole days only'],
    ['seven', null, 'Whole days only'],
    ['1e400', null, 'Whole days only']
  ])('expires after %j', (text, value, error) => {
    expect(readExpiryDays(text)).toEqual({ value, error });
  });

  it.each([
    ['', null, null],
    ['500', 500, null],
    ['501', null, 'At most 500 uses'],
    ['0', null, 'At least 1 use'],
    ['1.5', null, 'Whole uses only'],
    ['x', null, 'Whole uses only']
  ])('use cap %j', (text, value, error) => {
    expect(readUseCap(text)).toEqual({ value, error });
  });

  it.each([
    ['', '', {}],
    [' ', '  ', {}],
    ['7', '', { expires_in_days: 7 }],
    ['', '25', { max_uses: 25 }],
    ['30', '10', { expires_in_days: 30, max_uses: 10 }],
    ['0', '10', null],
    ['3', '501', null]
  ])('body of %j and %j', (days, cap, body) => {
    expect(mintBody(days, cap)).toEqual(body);
  });
});

describe('roster', () => {
  const m = (user_id: string, role: string, username: string, character_name: string | null = null): GroupMember => ({
    user_id,
    role,
    username,
    character_name,
    joined_at: '2026-01-01T00:00:00.000Z'
  });

  it.each([
    ['owner alone', [m('1', 'owner', 'ann')], ['1'], '1 member · 1 manager'],
    [
      'by role, then display name',
      [
        m('4', 'member', 'zed'),
        m('2', 'manager', 'yan'),
        m('5', 'guest', 'abe'),
        m('3', 'member', 'zz', 'Ada'),
        m('1', 'owner', 'ola'),
        m('6', 'manager', 'bea')
      ],
      ['1', '6', '2', '3', '4', '5'],
      '6 members · 3 managers'
    ],
    ['character name preferred', [m('1', 'member', 'aaron', 'Zoe'), m('2', 'member', 'zack', 'Bea')], ['2', '1'], '2 members · 0 managers'],
    ['nobody', [], [], '0 members · 0 managers']
  ])('%s', (_name, members, order, counts) => {
    expect(rosterOrder(members).map((x) => x.user_id)).toEqual(order);
    expect(rosterCounts(members)).toBe(counts);
  });
});

describe('progression', () => {
  const enc = (key: string, tier: string, order: number): EncounterRecord => ({
    key,
    short_name: key.toUpperCase(),
    display_name: `The ${key}`,
    tier_key: tier,
    tier_display_name: `Tier ${tier}`,
    tier_sort_order: order,
    phase_definitions: []
  });
  const row = (key: string, tier: string, hp: number | null, pulls = 3, clears = 0): ProgressRow => ({
    encounter_key: key,
    encounter_short_name: key.toUpperCase(),
    tier_key: tier,
    tier_display_name: `Tier ${tier}`,
    tier_sort_order: 0,
    best_boss_hp_pct: hp,
    total_pulls: pulls,
    total_clears: clears
  });
  const encounters = [enc('m5s', 'aac', 2), enc('fru', 'ult', 1), enc('m6s', 'aac', 2), enc('top', 'ult2', 1)];

  it('tiers come from the encounters by sort order, first appearance breaking ties', () => {
    expect(tiersOf(encounters).map((t) => [t.key, t.label])).toEqual([
      ['ult', 'Tier ult'],
      ['ult2', 'Tier ult2'],
      ['aac', 'Tier aac']
    ]);
    expect(tiersOf([])).toEqual([]);
  });

  it.each([
    [
      'cleared whatever the health',
      [row('m5s', 'aac', 40, 9, 2)],
      'aac',
      [
        ['M5S', 100, 'clear'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      '23.4 left',
      [row('m5s', 'aac', 23.4)],
      'aac',
      [
        ['M5S', 77, 'progress'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      '0 left, no clear',
      [row('m5s', 'aac', 0)],
      'aac',
      [
        ['M5S', 100, 'progress'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      'no health recorded',
      [row('m5s', 'aac', null)],
      'aac',
      [
        ['M5S', 0, 'progress'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      'beyond the limits',
      [row('m5s', 'aac', -12), row('m6s', 'aac', 130)],
      'aac',
      [
        ['M5S', 100, 'progress'],
        ['M6S', 0, 'progress']
      ]
    ],
    [
      'later row wins',
      [row('m5s', 'aac', 80), row('m5s', 'aac', 10)],
      'aac',
      [
        ['M5S', 90, 'progress'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      'rows of another tier ignored',
      [row('fru', 'ult', 10)],
      'aac',
      [
        ['M5S', 0, 'locked'],
        ['M6S', 0, 'locked']
      ]
    ],
    [
      'no tier: every encounter',
      [row('fru', 'ult', 50)],
      null,
      [
        ['M5S', 0, 'locked'],
        ['FRU', 50, 'progress'],
        ['M6S', 0, 'locked'],
        ['TOP', 0, 'locked']
      ]
    ],
    ['a tier the catalogue lacks', [row('fru', 'ult', 50)], 'gone', []]
  ])('cells: %s', (_name, rows, tier, cells) => {
    const shown = progressCells(rows, tierEncounters(encounters, tier), tier).map((c) => [c.short, c.percent, c.status]);
    expect(shown).toEqual(cells);
  });

  it("without encounters the cells are the tier's progress rows", () => {
    const rows = [row('fru', 'ult', 25), row('m5s', 'aac', 60), row('top', 'ult', null, 4, 1)];
    expect(progressCells(rows, [], 'ult').map((c) => [c.key, c.percent, c.status])).toEqual([
      ['fru', 75, 'progress'],
      ['top', 100, 'clear']
    ]);
    expect(progressCells(rows, [], null)).toHaveLength(3);
  });

  it.each([
    [[row('fru', 'ult', 1), row('m5s', 'aac', 1)], 'aac', 'Tier aac'],
    [[row('fru', 'ult', 1)], 'aac', 'Tier ult'],
    [[row('fru', 'ult', 1)], null, 'Tier ult'],
    [[], 'aac', 'Tier']
  ])('title of %#', (rows, tier, title) => {
    expect(progressTitle(rows, tier)).toBe(title);
  });

  it.each([
    [row('m5s', 'aac', 1, 14, 2), '14 pulls saved · 2 clears'],
    [row('m5s', 'aac', 1, 1, 1), '1 pulls saved · 1 clear'],
    [row('m5s', 'aac', 1, 3, 0), '3 pulls saved'],
    [undefined, 'No pulls saved']
  ])('library meta %#', (r, text) => {
    expect(libraryMeta(r)).toBe(text);
  });
});

describe('avatar address', () => {
  it.each([
    ['https://cdn.example.com/a.png', 'https://cdn.example.com/a.png'],
    ['http://cdn.example.com/a.png', null],
    ['javascript:alert(1)', null],
    ['x) ; background:url(evil', null],
    ['data:image/png;base64,AAAA', null],
    ['', null],
    [null, null]
  ])('%j', (url, shown) => {
    expect(safeAvatarUrl(url)).toBe(shown);
  });
});
