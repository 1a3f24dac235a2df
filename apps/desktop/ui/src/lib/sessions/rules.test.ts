import { describe, expect, it } from 'vitest';
import type { GroupView, SessionRecord } from '../api/types';
import { captureTypeTag, dashboardHead, filterSessions, formatSize, orderSessions, sessionPhase, summaryLine } from './rules';

const NOW = Date.parse('2026-03-05T20:00:00.000Z');
const HOUR = 3_600_000;
const iso = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

function session(id: string, fields: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id,
    group_id: 'g',
    title: id,
    description: null,
    sync_state: 'synced',
    scheduled_for: null,
    started_at: null,
    ended_at: null,
    primary_act_import_id: null,
    created_at: iso(-48 * HOUR),
    ...fields
  };
}

const nouns = { session: 'raid night', session_plural: 'raid nights' };

describe('sessionPhase', () => {
  it.each([
    ['ended even when scheduled in the future', { ended_at: iso(-HOUR), scheduled_for: iso(24 * HOUR) }, 'ended'],
    ['scheduled for tomorrow is upcoming', { scheduled_for: iso(24 * HOUR) }, 'upcoming'],
    ['scheduled an hour ago is in progress', { scheduled_for: iso(-HOUR) }, 'in-progress'],
    ['scheduled for exactly now is in progress', { scheduled_for: iso(0) }, 'in-progress'],
    ['no schedule is in progress', {}, 'in-progress']
  ])('%s', (_name, fields, expected) => {
    expect(sessionPhase(session('s', fields), NOW)).toBe(expected);
  });
});

describe('filter and order', () => {
  const sessions = [
    session('ended-old', { ended_at: iso(-HOUR), created_at: iso(-72 * HOUR), sync_state: 'failed' }),
    session('later', { scheduled_for: iso(48 * HOUR), created_at: iso(-2 * HOUR), sync_state: 'pending' }),
    session('live-old', { created_at: iso(-30 * HOUR), sync_state: 'processing' }),
    session('sooner', { scheduled_for: iso(2 * HOUR), created_at: iso(-HOUR) }),
    session('ended-new', { ended_at: iso(-HOUR), created_at: iso(-5 * HOUR) }),
    session('live-new', { created_at: iso(-3 * HOUR), scheduled_for: iso(-HOUR) }),
    session('live-twin', { created_at: iso(-3 * HOUR) })
  ];
  const ids = (list: SessionRecord[]) => list.map((s) => s.id);

  it.each([
    ['all', ['ended-old', 'later', 'live-old', 'sooner', 'ended-new', 'live-new', 'live-twin']],
    ['upcoming', ['later', 'sooner']],
    ['needs-sync', ['ended-old', 'later']]
  ] as const)('filter %s', (filter, expected) => {
    expect(ids(filterSessions(sessions, filter, NOW))).toEqual(expected);
  });

  it('orders in progress (newest created, ties in list order), then upcoming (soonest), then ended (newest created)', () => {
    expect(ids(orderSessions(sessions, NOW))).toEqual(['live-new', 'live-twin', 'live-old', 'sooner', 'later', 'ended-new', 'ended-old']);
  });
});

describe('summaryLine', () => {
  const five = [
    session('a'),
    session('b', { scheduled_for: iso(HOUR) }),
    session('c', { scheduled_for: iso(2 * HOUR) }),
    session('d', { ended_at: iso(-HOUR), sync_state: 'failed' }),
    session('e', { ended_at: iso(-HOUR) })
  ];
  it.each([
    ['no sessions', [], 0, 'No raid nights yet'],
    ['no sessions while one records', [], 1, 'No raid nights yet · 1 recording now'],
    ['one ended session', [session('x', { ended_at: iso(-HOUR) })], 0, '1 raid night'],
    ['the full line', five, 2, '5 raid nights · 1 in progress · 2 recording now · 2 upcoming · 1 failed']
  ])('%s', (_name, sessions, recording, expected) => {
    expect(summaryLine(sessions, recording, nouns, NOW)).toBe(expected);
  });

  it('uses the default nouns of a game without vocabulary', () => {
    expect(summaryLine([], 1, { session: 'session', session_plural: 'sessions' }, NOW)).toBe('No sessions yet · 1 recording now');
  });
});

describe('dashboardHead', () => {
  const base = { name: 'Local Static', game: { key: 'ffxiv', display_name: 'FFXIV', group_label: 'Static' } };
  it.each([
    [{ ...base, member_count: 1, role: 'owner' }, 'Static · FFXIV', "1 member · you're the owner"],
    [{ ...base, member_count: 8, role: 'manager' }, 'Static · FFXIV', "8 members · you're a manager"],
    [
      { ...base, member_count: 0, role: 'odd', game: { key: 'x', display_name: '', group_label: '' } },
      'Roster',
      "0 members · you're a member"
    ]
  ])('%#', (group, eyebrow, meta) => {
    const head = dashboardHead(group as unknown as GroupView);
    expect([head.eyebrow, head.title, head.meta]).toEqual([eyebrow, 'Local Static', meta]);
  });
});

describe('capture texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1.0 MB'],
    [5_368_709_120, '5.0 GB'],
    [1024 ** 4 * 3, '3.0 TB'],
    [1024 ** 5 * 2, '2048.0 TB']
  ])('%d bytes read %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    ['2026-03-05_20-00-00.mp4', 'MP4'],
    ['capture.MKV', 'MKV'],
    ['clip.v2.webm', 'WEBM'],
    ['no-extension', ''],
    ['.hidden', ''],
    ['trailing.', '']
  ])('type tag of %s is %j', (name, expected) => {
    expect(captureTypeTag(name)).toBe(expected);
  });
});
