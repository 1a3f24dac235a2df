import { describe, expect, it } from 'vitest';
import type { PullRecord, SessionDetail, VideoRecord } from '../api/types';
import { SessionReviewState, type ReviewApi } from './reviewState.svelte';

const pull = (id: string, extra: Partial<PullRecord> = {}) =>
  ({ id, session_id: 's-1', sort_order: Number(id.slice(1)) - 1, encounter_key: null, duration_ms: 1000, ...extra }) as PullRecord;
const video = (id: string, fight_id: string | null, extra: Partial<VideoRecord> = {}) =>
  ({
    id,
    session_id: 's-1',
    fight_id,
    state: 'ready',
    sync_offset_ms: null,
    s3_key: `v/${id}.mp4`,
    uploader_id: 'u-1',
    ...extra
  }) as VideoRecord;
const detail = (id: string): SessionDetail =>
  ({ session: { id, title: 'Night' }, group_id: 'g-1', group_name: 'Static', game: { key: 'ffxiv' } }) as SessionDetail;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

function fakeApi(overrides: Partial<ReviewApi> = {}): ReviewApi & { calls: string[] } {
  const calls: string[] = [];
  const log = <T>(name: string, value: T) => (calls.push(name), Promise.resolve(value));
  return {
    calls,
    sessionDetail: (sid) => (sid === 'nope' ? Promise.reject(new Error('Session not found')) : log(`detail ${sid}`, detail(sid))),
    pulls: () => log('pulls', [pull('p1'), pull('p2'), pull('p3')]),
    groupDetail: () =>
      log('group', { group: { role: 'member', entitlements: { can_manage_sessions: true } }, members: [], invites: [] } as never),
    actImports: () => Promise.reject(new Error('nope')),
    fightImports: () => log('links', []),
    videos: () => log('videos', [video('a', 'p1'), video('b', 'p2', { sync_offset_ms: 700 }), video('c', null)]),
    markers: () => log('markers', []),
    positions: () => log('positions', []),
    mechanicEvents: () => log('events', []),
    encounter: () => log('encounter', null),
    updateSession: () => Promise.reject(new Error('unused')),
    updatePull: () => Promise.reject(new Error('unused')),
    ...overrides
  };
}

function timers() {
  const running = new Map<number, () => void>();
  let next = 1;
  let clock = 0;
  return {
    setInterval: (fn: () => void) => (running.set(next, fn), next++),
    clearInterval: (handle: unknown) => running.delete(handle as number),
    now: () => clock,
    /** One timer firing after `ms` of real time (250 when on time). */
    tick: (ms = 250) => {
      clock += ms;
      [...running.values()].forEach((fn) => fn());
    },
    count: () => running.size
  };
}

const make = (api: ReviewApi, extra = {}) =>
  new SessionReviewState({ api, localMode: () => false, baseUrl: () => 'https://svc', fileUrl: (p) => `file:${p}`, ...timers(), ...extra });

describe('the review page state', () => {
  it('opens on the last pull, with its own and the session-wide videos, rights from entitlements', async () => {
    const state = make(fakeApi());
    await state.loadSession('s-1', null);
    await settle();
    expect(state.pull?.id).toBe('p3');
    expect(state.videos.map((v) => v.id)).toEqual(['c']);
    expect(state.canManage).toBe(true);
    expect(state.actImports).toEqual([]);
    state.selectPull(state.pulls[1]);
    await settle();
    expect(state.videos.map((v) => v.id)).toEqual(['b', 'c']);
    expect(state.offsets).toEqual({ b: 700, c: 0 });
    expect(state.activePovKey).toBe('b');
  });

  it('leaves the Parse tab for a game without the parse integration, also when the group cannot be read', async () => {
    const state = make(fakeApi({ groupDetail: () => Promise.reject(new Error('gone')) }));
    state.tab = 'parse';
    await state.loadSession('s-1', null);
    expect(state.tab).toBe('video');
  });

  it('an unknown session sets the load error and keeps nothing', async () => {
    const state = make(fakeApi());
    await state.loadSession('nope', null);
    expect(state.loadError).toBe('Session not found');
    expect(state.loading).toBe(false);
    expect(state.detail).toBeNull();
  });

  it('a late hydration of a pull the user has left never fills the stage', async () => {
    const slow = deferred<VideoRecord[]>();
    let first = true;
    const api = fakeApi({
      videos: () => {
        if (first) return ((first = false), slow.promise);
        return Promise.resolve([video('b', 'p2')]);
      }
    });
    const state = make(api);
    await state.loadSession('s-1', 'p1');
    state.selectPull(state.pulls[1]);
    await settle();
    expect(state.videos.map((v) => v.id)).toEqual(['b']);
    slow.resolve([video('a', 'p1')]);
    await settle();
    expect(state.pull?.id).toBe('p2');
    expect(state.videos.map((v) => v.id)).toEqual(['b']);
    expect(state.activePovKey).toBe('b');
  });

  it("reads the pull's own markers and is reading the pull until its last read is in, also when one fails", async () => {
    const markers = deferred<never[]>();
    const asked: string[] = [];
    const api = fakeApi({
      markers: (sid, pullId) => (asked.push(`${sid} ${pullId}`), markers.promise),
      positions: () => Promise.reject(new Error('gone'))
    });
    const state = make(api);
    await state.loadSession('s-1', 'p2');
    await settle();
    expect([asked, state.hydrating, state.videos.map((v) => v.id)]).toEqual([['s-1 p2'], true, ['b', 'c']]);
    markers.resolve([{ id: 'm1', fight_id: 'p2', timestamp_ms: 5 } as never]);
    await settle();
    expect([state.hydrating, state.markers.map((m) => m.id)]).toEqual([false, ['m1']]);
  });

  it('a late answer of an earlier session load is dropped', async () => {
    const slow = deferred<SessionDetail>();
    const api = fakeApi({ sessionDetail: (sid) => (sid === 's-old' ? slow.promise : Promise.resolve(detail(sid))) });
    const state = make(api);
    const old = state.loadSession('s-old', null);
    await state.loadSession('s-1', null);
    slow.resolve(detail('s-old'));
    await old;
    expect(state.detail?.session.id).toBe('s-1');
  });

  it('reloads: the event for another session is ignored; an upload keeps the pull, an import names one', async () => {
    const api = fakeApi();
    const state = make(api);
    await state.loadSession('s-1', 'p2');
    const before = api.calls.filter((c) => c.startsWith('detail')).length;
    state.onSessionMutated({ sessionId: 's-other', pullId: null });
    await settle();
    expect(api.calls.filter((c) => c.startsWith('detail')).length).toBe(before);
    state.onSessionMutated({ sessionId: 's-1', pullId: null });
    await settle();
    expect(state.pull?.id).toBe('p2');
    await state.reloadSession(null);
    expect(state.pull?.id).toBe('p3');
    await state.reloadSession('p1');
    expect(state.pull?.id).toBe('p1');
  });

  it('the clock runs by 0.25 s and stops at the duration', async () => {
    const clock = timers();
    const state = make(fakeApi(), clock);
    await state.loadSession('s-1', null);
    state.setPlaying(true);
    state.setPlaying(true);
    expect(clock.count()).toBe(1);
    for (let i = 0; i < 3; i++) clock.tick();
    expect(state.playhead).toBe(0.75);
    clock.tick(100); // a timer that fires early or late moves the clock by the time that passed
    expect(state.playhead).toBeCloseTo(0.85, 9);
    clock.tick(150);
    expect(state.playhead).toBe(1);
    expect(state.playing).toBe(false);
    expect(clock.count()).toBe(0);
  });

  // Saving a tag, linking a parse and an upload finishing elsewhere bring a new copy of the
  // pull on show: the user stays where they were.
  it.each([
    ['a saved tag', (state: SessionReviewState) => state.applyPullUpdate({ ...state.pull!, status: 'clear' })],
    [
      'a linked parse',
      (state: SessionReviewState) => state.applyPullUpdate({ ...state.pull!, fflogs_report_id: 'abc', fflogs_fight_index: 3 })
    ],
    ['"tarvio:session-mutated"', (state: SessionReviewState) => state.onSessionMutated({ sessionId: 's-1', pullId: null })],
    [
      '"tarvio:session-mutated" naming the pull on show',
      (state: SessionReviewState) => state.onSessionMutated({ sessionId: 's-1', pullId: 'p2' })
    ]
  ])('%s keeps the pull, the playhead, the play state, the POV and the tab', async (_, change) => {
    const clock = timers();
    const api = fakeApi({ pulls: () => Promise.resolve([pull('p1'), pull('p2', { duration_ms: 90000 }), pull('p3')]) });
    const state = make(api, clock);
    await state.loadSession('s-1', 'p2');
    await settle();
    state.setActivePovKey('c');
    state.setPlayhead(41.5);
    state.setPlaying(true);
    state.setTab('timeline');
    change(state);
    await settle();
    clock.tick();
    expect(state.pull?.id).toBe('p2');
    expect(state.playing).toBe(true);
    expect(state.playhead).toBe(41.75);
    expect(state.activePovKey).toBe('c');
    expect(state.tab).toBe('timeline');
    expect(state.videos.map((v) => v.id)).toEqual(['b', 'c']);
  });

  it('a tag keeps what the pull shows; another pull starts paused at 0', async () => {
    const api = fakeApi();
    const state = make(api, timers());
    await state.loadSession('s-1', 'p2');
    await settle();
    const reads = api.calls.length;
    state.applyPullUpdate({ ...state.pull!, status: 'wipe', note: 'tank swap' });
    await settle();
    expect(state.pull?.status).toBe('wipe');
    expect(state.pulls[1].note).toBe('tank swap');
    expect(api.calls.length).toBe(reads);
    state.setPlayhead(12);
    state.setPlaying(true);
    state.selectPull(state.pulls[0]);
    expect(state.playing).toBe(false);
    expect(state.playhead).toBe(0);
  });

  it('a log switch answered after the page went to another raid night is dropped', async () => {
    const answer = deferred<PullRecord>();
    const api = fakeApi({
      actImports: (sid) => Promise.resolve(sid === 's-1' ? [{ id: 'imp-2', filename: 'night-1.log', created_at: '', fight_count: 3 }] : []),
      fightImports: () => Promise.resolve([]),
      pulls: (sid) => Promise.resolve(sid === 's-2' ? [pull('p1', { session_id: 's-2' })] : [pull('p1'), pull('p2'), pull('p3')]),
      updatePull: () => answer.promise
    });
    const state = make(api);
    await state.loadSession('s-1', 'p2');
    await settle();
    const switching = state.pickLog('imp-2', 'pull');
    await state.loadSession('s-2', null);
    await settle();
    expect(state.actImports).toEqual([]);
    answer.resolve(pull('p2', { session_id: 's-1', primary_act_import_id: 'imp-2' } as Partial<PullRecord>));
    await switching;
    await settle();
    expect(state.detail?.session.id).toBe('s-2');
    expect(state.pulls.map((p) => [p.id, p.session_id])).toEqual([['p1', 's-2']]);
    expect(state.pull?.session_id).toBe('s-2');
    expect(state.actImports).toEqual([]);
    expect(state.logBusy).toBe(false);
  });

  it('tells an import that never finished, also where the log choices cannot be read (local mode)', async () => {
    const imported = (id: string, completed_at?: string | null) => ({
      id,
      filename: `${id}.log`,
      created_at: '',
      fight_count: 2,
      ...(completed_at === undefined ? {} : { completed_at })
    });
    const api = fakeApi({
      actImports: () => Promise.resolve([imported('cut', null), imported('done', '2026-01-05T21:00:00Z'), imported('service')]),
      fightImports: () => Promise.reject(new Error('Session endpoint not implemented locally.'))
    });
    const state = make(api);
    await state.loadSession('s-1', null);
    await settle();
    expect(state.unfinishedImports.map((i) => i.id)).toEqual(['cut']);
    expect([state.actImports, state.fightImports]).toEqual([[], []]);
  });

  it('deleting the pull on show shows the last remaining one', async () => {
    const state = make(fakeApi());
    await state.loadSession('s-1', null);
    state.dropPull('p3');
    expect(state.pull?.id).toBe('p2');
    state.dropPull('p1');
    expect(state.pull?.id).toBe('p2');
    expect(state.pulls.map((p) => p.id)).toEqual(['p2']);
  });

  it('local mode: POVs are the videos covering the pull, offset by minus how far in the pull starts', async () => {
    let night: string[] = [];
    const state = make(fakeApi(), {
      localMode: () => true,
      covering: (_pull: unknown, _videos: unknown, pulls: PullRecord[] = []) =>
        (night = pulls.map((p) => p.id)) && [
          { video: video('x', null, { s3_key: 'local:/v/x.mp4' }), offsetMs: 0 },
          { video: video('y', null, { s3_key: 'local:/v/y.mp4' }), offsetMs: 12500 }
        ]
    });
    await state.loadSession('s-1', null);
    await settle();
    expect(state.offsets).toEqual({ x: 0, y: -12500 });
    expect(night).toEqual(['p1', 'p2', 'p3']);
    expect(state.exportSource).toBe('/v/x.mp4');
    expect(state.resolveVideoUrl(state.videos[1])).toBe('file:/v/y.mp4');
    // The export cuts the active POV's own file, which starts 12.5 s before the pull.
    state.setActivePovKey('y');
    expect([state.exportSource, state.exportOffsetSeconds]).toEqual(['/v/y.mp4', -12.5]);
  });
});
