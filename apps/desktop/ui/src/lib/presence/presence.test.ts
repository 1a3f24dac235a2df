import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setAdapter, type HttpMethod } from '../api/client';
import type { PresenceReport } from '../api/types';
import { LocalModeStore } from '../local';
import { sessionIdFromPath } from '../recording/format';
import { nightLine } from './route';
import { nextNight, PresenceStoreClass } from './presence.svelte';

interface Call {
  method: HttpMethod;
  path: string;
  body: unknown;
  at: number;
}

// The service as the store meets it: every call recorded, answered by `answer` (a report, or a throw).
let calls: Call[];
let answer: (call: Call) => PresenceReport | Promise<PresenceReport>;
const report = (names: string[], extra: Partial<PresenceReport> = {}): PresenceReport => ({
  recording: names.map((username) => ({ session_id: 's-1', character_name: null, username })),
  ...extra
});
const summary = () => calls.map((c) => `${c.method} ${c.path}${c.method === 'POST' ? ` ${JSON.stringify(c.body)}` : ''}`);
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  calls = [];
  answer = () => report(['mira']);
  setAdapter({
    request: async (method, path, body) => {
      const call = { method, path, body, at: Date.now() };
      calls.push(call);
      return answer(call);
    }
  });
});

afterEach(() => {
  setAdapter(null);
  vi.useRealTimers();
});

describe('watching a group', () => {
  it('lists at once and every period; the same group again sends nothing; none stops and empties', async () => {
    const store = new PresenceStoreClass();
    store.watch('g');
    await flush();
    expect(store.entries.map((e) => e.username)).toEqual(['mira']);
    store.watch('g');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.map((c) => c.at)).toEqual([0, 30_000, 60_000]);
    store.watch(null);
    expect(store.entries).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(3);
  });

  it('a failed list empties the entries but keeps the night', async () => {
    const store = new PresenceStoreClass();
    store.night = { id: 's-1', title: 'Prog', opened: true };
    store.watch('g');
    await flush();
    answer = () => Promise.reject(new Error('down'));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.entries).toEqual([]);
    expect(store.night?.id).toBe('s-1');
  });

  it('drops a slow answer about a group it no longer watches', async () => {
    const store = new PresenceStoreClass();
    let release!: (r: PresenceReport) => void;
    answer = (call) => (call.path.includes('/old/') ? new Promise((r) => (release = r)) : report(['new-player']));
    store.watch('old');
    store.watch('new');
    await flush();
    release(report(['old-player']));
    await flush();
    expect(store.entries.map((e) => e.username)).toEqual(['new-player']);
  });

  it('recordersOf keeps the entries of one session in list order', async () => {
    answer = () => ({
      recording: [
        { session_id: 's-1', character_name: 'Y’shtola', username: 'a' },
        { session_id: 's-2', character_name: null, username: 'b' },
        { session_id: 's-1', character_name: null, username: 'c' }
      ]
    });
    const store = new PresenceStoreClass();
    store.watch('g');
    await flush();
    expect(store.recordersOf('s-1').map((e) => e.username)).toEqual(['a', 'c']);
    expect(store.recordersOf('s-9')).toEqual([]);
  });
});

describe('the heartbeat', () => {
  it('beats at once with the getter read at each beat, then every period, and a stop tells the service', async () => {
    const store = new PresenceStoreClass();
    let session: string | null = 's-7';
    store.startBeating('g', () => session);
    expect(store.beating).toBe(true);
    await flush();
    session = null;
    await vi.advanceTimersByTimeAsync(30_000);
    store.stopBeating();
    await flush();
    expect(summary()).toEqual([
      'POST /api/groups/g/presence {"session_id":"s-7"}',
      'POST /api/groups/g/presence {"session_id":null}',
      'DELETE /api/groups/g/presence'
    ]);
    expect(store.beating).toBe(false);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(calls).toHaveLength(3);
  });

  it('the same group again only swaps the getter; another group stops the old one before the first new beat', async () => {
    const store = new PresenceStoreClass();
    store.startBeating('g', () => 'a');
    store.startBeating('g', () => 'b');
    await flush();
    await vi.advanceTimersByTimeAsync(30_000);
    store.startBeating('h');
    await flush();
    expect(summary()).toEqual([
      'POST /api/groups/g/presence {"session_id":"a"}',
      'POST /api/groups/g/presence {"session_id":"b"}',
      'DELETE /api/groups/g/presence',
      'POST /api/groups/h/presence {"session_id":null}'
    ]);
    store.stopBeating();
  });

  it('a new period applies to timers started later; 0 and negative keep the current one', async () => {
    const store = new PresenceStoreClass();
    answer = () => report([], { heartbeat_seconds: 10 });
    store.startBeating('g');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls.map((c) => c.at)).toEqual([0, 30_000]);
    calls = [];
    answer = () => report([], { heartbeat_seconds: 0 });
    store.watch('g');
    await vi.advanceTimersByTimeAsync(10_000);
    answer = () => report([], { heartbeat_seconds: -5 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(store.periodMs).toBe(10_000);
    expect(calls.filter((c) => c.method === 'GET').map((c) => c.at)).toEqual([30_000, 40_000, 50_000]);
    store.stopBeating();
    store.unwatch();
  });

  it('a failed beat changes nothing and the next beat comes at its time', async () => {
    const store = new PresenceStoreClass();
    answer = () => report(['mira'], { session_id: 's-1', session_title: 'Prog', session_opened: true });
    store.startBeating('g');
    await flush();
    answer = () => Promise.reject(new Error('down'));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.entries.map((e) => e.username)).toEqual(['mira']);
    expect(store.night).toEqual({ id: 's-1', title: 'Prog', opened: true });
    expect(calls).toHaveLength(2);
    store.stopBeating();
    await flush();
    expect(store.night?.id).toBe('s-1');
  });
});

describe('in local mode', () => {
  afterEach(() => {
    LocalModeStore.enabled = false;
  });

  it('neither lists nor beats: there is no service to ask or tell', async () => {
    LocalModeStore.enabled = true;
    const store = new PresenceStoreClass();
    store.watch('g');
    store.startBeating('g', () => 's-1');
    await vi.advanceTimersByTimeAsync(60_000);
    expect([calls, store.beating, store.entries]).toEqual([[], false, []]);
  });
});

describe('the night', () => {
  const night = (id: string, opened: boolean) => ({ id, title: 'T', opened });
  it.each([
    ['no session id keeps the night', night('s', true), {}, night('s', true)],
    ['an empty session id keeps the night', night('s', false), { session_id: '' }, night('s', false)],
    ['opened stays for the same session', night('s', true), { session_id: 's', session_title: 'T' }, night('s', true)],
    ['a new session resets opened', night('s', true), { session_id: 'u', session_title: 'T' }, night('u', false)],
    ['a new opened session', null, { session_id: 'u', session_title: 'T', session_opened: true }, night('u', true)],
    ['a missing title is empty text', null, { session_id: 'u' }, { id: 'u', title: '', opened: false }]
  ])('%s', (_name, previous, answerFields, expected) => {
    expect(nextNight(previous, { recording: [], ...answerFields })).toEqual(expected);
  });

  it.each([
    [null, ''],
    [{ id: 's', title: '', opened: true }, ''],
    [{ id: 's', title: 'Prog night', opened: true }, 'Started Prog night'],
    [{ id: 's', title: 'Prog night', opened: false }, 'Into Prog night']
  ])('the recording bar line of %j is %j', (value, expected) => {
    expect(nightLine(value)).toBe(expected);
  });

  it.each([
    ['/static/g-1/session/s-1', 's-1'],
    ['/static/g-1/session/s%201/extra', 's 1'],
    ['/static/g-1', null],
    ['/session/s-1', null],
    ['/', null]
  ])('the session of %s is %j', (path, expected) => {
    expect(sessionIdFromPath(path)).toBe(expected);
  });
});
