import { describe, expect, it } from 'vitest';
import type { PullRecord, VideoRecord } from '../api/types';
import { gameVocabulary } from '../text/vocabulary';
import {
  afterDrop,
  canManageSessions,
  chooseCurrentPull,
  compareDefaults,
  historyRowOpacity,
  initialActivePovKey,
  localVideosOfPull,
  pullOptionLabel,
  pullProgress,
  serviceVideosOfPull,
  statusOptions,
  tagBody,
  uploadBlockedReason
} from './pulls';

const pull = (id: string, extra: Partial<PullRecord> = {}) => ({ id, sort_order: 0, status: null, note: null, ...extra }) as PullRecord;
const video = (id: string, extra: Partial<VideoRecord> = {}) =>
  ({ id, state: 'ready', fight_id: null, sync_offset_ms: null, ...extra }) as VideoRecord;
const pulls = [pull('p1'), pull('p2'), pull('p3')];

describe('the pull on show', () => {
  // [wanted, current, prefer current, chosen]
  it.each([
    ['p1', 'p2', true, 'p1'], // ?pull= naming a pull of the session
    ['zz', null, true, 'p3'], // naming none of its pulls: the last
    [null, null, true, 'p3'], // no query: the last
    [null, 'p2', true, 'p2'], // a reload of the same session keeps the current pull
    [null, 'p2', false, 'p3'], // a reload that names none shows the last
    ['p1', 'p2', false, 'p1'],
    [null, 'gone', true, 'p3']
  ])('wanted %s, current %s, prefer %s -> %s', (wanted, current, prefer, chosen) =>
    expect(chooseCurrentPull(pulls, wanted, current, prefer)?.id).toBe(chosen)
  );
  it('a session without pulls has none', () => expect(chooseCurrentPull([], 'p1', 'p1', true)).toBeNull());

  it.each([
    ['p3', 'p3', ['p1', 'p2'], 'p2'], // the shown pull goes: the last remaining one
    ['p1', 'p3', ['p2', 'p3'], undefined], // another pull goes: the current one stays
    ['p1', 'p1', ['p2', 'p3'], 'p3']
  ])('dropping %s while %s is shown', (dropped, current, rest, next) => {
    const result = afterDrop(pulls, dropped, current);
    expect(result.pulls.map((p) => p.id)).toEqual(rest);
    expect(result.current === undefined ? undefined : result.current?.id).toBe(next);
  });
  it('dropping the only pull leaves none', () => expect(afterDrop([pull('p1')], 'p1', 'p1').current).toBeNull());
});

describe('videos of a pull', () => {
  it('service: the pull own and session-wide videos with their recorded offsets', () => {
    const videos = [
      video('a', { fight_id: 'p1', sync_offset_ms: 1500 }),
      video('b', { fight_id: 'p2' }),
      video('c'),
      video('d', { fight_id: 'p1' })
    ];
    expect(serviceVideosOfPull({ id: 'p1' }, videos)).toEqual({
      videos: [videos[0], videos[2], videos[3]],
      offsets: { a: 1500, c: 0, d: 0 }
    });
  });
  it('local: the offset is the capture start against the pull start', () => {
    const got = localVideosOfPull([
      { video: video('a'), offsetMs: 0 },
      { video: video('b'), offsetMs: 12500 }
    ]);
    expect(got.offsets).toEqual({ a: 0, b: -12500 });
    expect(Object.is(got.offsets.a, -0)).toBe(false);
  });
  it.each([
    [[video('a', { state: 'processing' }), video('b'), video('c')], 'b'],
    [[video('a', { state: 'failed' }), video('b', { state: 'uploading' })], 'a'],
    [[], '']
  ])('first active POV %#', (videos, key) => expect(initialActivePovKey(videos)).toBe(key));
});

describe('rights and reasons', () => {
  it.each([
    [{ role: 'member', entitlements: { can_manage_sessions: true } }, true],
    [{ role: 'owner', entitlements: { can_manage_sessions: false } }, false],
    [{ role: 'manager', entitlements: {} }, true],
    [{ role: 'member', entitlements: undefined }, false],
    [{ role: 'owner' }, true],
    [null, false]
  ])('canManageSessions(%j) = %s', (group, allowed) => expect(canManageSessions(group as never)).toBe(allowed));

  it('upload is blocked only without pulls', () => {
    const vocab = gameVocabulary({ vocabulary: { segment: 'pull' } });
    expect(uploadBlockedReason([], vocab)).toBe('Import an ACT log first so POVs can align to pulls.');
    expect(uploadBlockedReason(pulls, vocab)).toBeNull();
  });
});

describe('tags, history and compare', () => {
  it.each([
    ['clear', '  ', 'old note', { status: 'clear', note: '' }], // a blank field clears a stored note
    ['clear', '', null, { status: 'clear' }],
    ['wipe', 'Cleanse missed', null, { status: 'wipe', note: 'Cleanse missed' }],
    ['wipe', ' P3 ', 'old', { status: 'wipe', note: ' P3 ' }]
  ])('tag %s with note %j over %j', (status, note, stored, body) => expect(tagBody(status, note, stored)).toEqual(body));

  it('status options from the game, else the default four', () => {
    expect(statusOptions(['win', 'overtime_loss', 'half-time'])).toEqual([
      { id: 'win', label: 'Win', tone: 'var(--lp-success)' },
      { id: 'overtime_loss', label: 'Overtime Loss', tone: 'var(--lp-ink-soft)' },
      { id: 'half-time', label: 'Half Time', tone: 'var(--lp-ink-soft)' }
    ]);
    expect(statusOptions([]).map((o) => o.label)).toEqual(['Clear', 'Wipe', 'Reset', 'Mid-pull restart']);
  });

  it.each([
    ['clear', 80, 100],
    ['wipe', 120, 0],
    ['wipe', -5, 100],
    ['wipe', 37.5, 62.5],
    ['wipe', null, 0]
  ])('progress of %s with %s%% left is %s', (status, hp, progress) =>
    expect(pullProgress({ status, boss_hp_remaining_pct: hp })).toBe(progress)
  );

  it('twelve rows fade the two oldest to 0.55 and the next three to 0.75; eight do not fade', () => {
    expect(Array.from({ length: 12 }, (_, i) => historyRowOpacity(i, 12))).toEqual([1, 1, 1, 1, 1, 1, 1, 0.75, 0.75, 0.75, 0.55, 0.55]);
    expect(Array.from({ length: 8 }, (_, i) => historyRowOpacity(i, 8))).toEqual(Array(8).fill(1));
  });

  it.each([
    [['p1', 'p2', 'p3'], 'p2', '', '', ['p2', 'p1']],
    [['p1', 'p2', 'p3'], null, '', '', ['p1', 'p2']],
    [['p1'], 'p1', '', '', ['p1', 'p1']], // a single pull on both sides
    [['p1', 'p2', 'p3'], 'p1', 'p3', 'p2', ['p3', 'p2']], // the previous pair is kept
    [[], null, '', '', ['', '']]
  ])('compare opens on %j with %s', (ids, active, left, right, pair) =>
    expect(
      compareDefaults(
        ids.map((id) => ({ id })),
        active,
        left,
        right
      )
    ).toEqual(pair)
  );

  it('pull options read #n · status · note', () => {
    expect(pullOptionLabel({ sort_order: 2, status: 'wipe', note: 'Cleanse missed' })).toBe('#3 · wipe · Cleanse missed');
    expect(pullOptionLabel({ sort_order: 0, status: null, note: null })).toBe('#1');
  });
});
