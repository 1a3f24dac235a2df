import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasAdapter, requestJson, setAdapter } from '../api/client';
import { AuthStore } from '../stores/auth.svelte';
import { ToastStore } from '../stores/toast.svelte';
import { installFakeHost, removeFakeHost } from '../../../tests/unit/fake-host';
import { KEPT_ASIDE_KEY, LocalApiAdapter } from './adapter';
import { LOCAL_USER_ID, type Row } from './db';
import { FakeLocalStorage, failure, passFile } from './local.fixture';
import { LocalModeStoreClass, NOT_ACTIVE_TEXT } from './localMode.svelte';
import { closeLocalConnection, DB_KEY, FLAG_KEY, LocalKvStorage, MemoryKvStorage } from './storage';
import { pullsOfVideo, videosCoveringPull } from './videos';

const PAIR = { token: 'stub-guest-badge', refresh_token: 'stub-guest-renewal' };

beforeEach(() => {
  AuthStore.logout();
  setAdapter(null);
});
afterEach(() => {
  closeLocalConnection();
  removeFakeHost();
});

describe('LocalModeStore', () => {
  it('enable sets the flag, installs the adapter and the local user; disable keeps the document', async () => {
    const local = new FakeLocalStorage();
    const storage = new LocalKvStorage(local, new IDBFactory());
    const store = new LocalModeStoreClass(new MemoryKvStorage(), { checkFile: passFile });
    await store.enable(storage);
    expect([store.enabled, local.getItem(FLAG_KEY), hasAdapter()]).toEqual([true, 'true', true]);
    expect([AuthStore.tokens, AuthStore.user?.username]).toEqual([PAIR, 'Local Raider']);
    const made = await requestJson<Row>('POST', '/api/groups', { name: 'Kept' });

    await store.disable();
    expect([store.enabled, local.getItem(FLAG_KEY), hasAdapter()]).toEqual([false, null, false]);

    const later = new LocalModeStoreClass(storage);
    expect(await later.hydrate()).toBe(false);
    await later.enable();
    expect((await requestJson<Row[]>('GET', '/api/groups')).map((g) => g.id)).toContain(made.id);
    expect(await new LocalModeStoreClass(storage).hydrate()).toBe(true);
  });

  it.each(['TRUE', '1', 'yes'])('a flag of %j leaves local mode off', async (flag) => {
    const storage = new MemoryKvStorage();
    storage.setItem(FLAG_KEY, flag);
    const store = new LocalModeStoreClass(storage);
    expect(await store.hydrate()).toBe(false);
    expect(store.enabled).toBe(false);
  });

  it('a failed activation changes nothing but leaves the flag for the next start', async () => {
    const storage = new MemoryKvStorage();
    vi.spyOn(storage, 'getItem').mockImplementation((key) => {
      if (key === DB_KEY) throw new Error('disk gone');
      return null;
    });
    const store = new LocalModeStoreClass(storage);
    expect((await failure(store.enable())).message).toBe('disk gone');
    expect([store.enabled, hasAdapter(), AuthStore.tokens]).toEqual([false, false, null]);
    vi.restoreAllMocks();
    expect(storage.getItem(FLAG_KEY)).toBe('true');
  });

  it('disable turns local mode off even when the flag cannot be removed, then reports it', async () => {
    const storage = new MemoryKvStorage();
    const store = new LocalModeStoreClass(storage);
    await store.enable();
    vi.spyOn(storage, 'removeItem').mockImplementation(() => {
      throw new Error('locked');
    });
    expect((await failure(store.disable())).message).toBe('locked');
    expect([store.enabled, hasAdapter()]).toEqual([false, false]);
  });

  it('tells the page once when an unreadable document was kept aside', async () => {
    const storage = new MemoryKvStorage();
    storage.setItem(DB_KEY, '{"version":7}');
    const onKeptAside = vi.fn();
    const store = new LocalModeStoreClass(storage, { onKeptAside });
    await store.enable();
    await store.enable();
    expect(onKeptAside.mock.calls).toEqual([[KEPT_ASIDE_KEY]]);
  });
});

describe('a document kept aside, in the window', () => {
  it('is written to a file the core names, and the message names that file', async () => {
    const core = installFakeHost();
    core.answers['plugin:local_data|keep_aside'] = {
      path: '/home/p/.local/share/com.kovena.tarvio/local-raid-data-kept-aside-20250301_190000.json'
    };
    const factory = new IDBFactory();
    const local = new FakeLocalStorage();
    local.setItem(DB_KEY, '{"version":9}');
    const store = new LocalModeStoreClass(new LocalKvStorage(local, factory));
    ToastStore.items = [];
    await store.enable();
    expect(core.calls.filter((c) => c.cmd === 'plugin:local_data|keep_aside').map((c) => c.args)).toEqual([{ text: '{"version":9}' }]);
    expect(ToastStore.items.map((t) => [t.title, t.body])).toEqual([
      [
        'Your local raid data could not be read',
        `It was kept aside unchanged as the file /home/p/.local/share/com.kovena.tarvio/local-raid-data-kept-aside-20250301_190000.json (and under the storage key "${KEPT_ASIDE_KEY}") and a fresh local archive was started.`
      ]
    ]);
  });

  it('without a file (no host) names the storage key alone', async () => {
    const local = new FakeLocalStorage();
    local.setItem(DB_KEY, 'not json');
    const store = new LocalModeStoreClass(new LocalKvStorage(local, new IDBFactory()));
    ToastStore.items = [];
    await store.enable();
    expect(ToastStore.items.map((t) => t.body)).toEqual([
      `It was kept aside unchanged (storage key "${KEPT_ASIDE_KEY}") and a fresh local archive was started.`
    ]);
  });
});

describe('linking a video file', () => {
  const link = (over: Row = {}) => ({
    sessionId: '',
    memberUserId: LOCAL_USER_ID,
    playerName: 'Fallback',
    filePath: '/home/p/Videos/Tarvio/a.mkv',
    fileName: 'a.mkv',
    sizeBytes: 2048,
    modifiedAt: '2025-01-01T20:10:00.000Z',
    capturedAt: null,
    exists: true,
    ...over
  });

  async function ready() {
    const adapter = new LocalApiAdapter(new MemoryKvStorage(), { checkFile: passFile });
    const s = (await adapter.readDb()).sessions[0].id;
    return { adapter, s };
  }

  it.each([
    [{ exists: false }, 400, 'Selected video file does not exist.'],
    [{ filePath: '   ' }, 400, 'Selected video file does not exist.'],
    [{ sizeBytes: Number.NaN }, 400, 'Selected video file metadata is invalid.'],
    [{ sizeBytes: -1 }, 400, 'Selected video file metadata is invalid.'],
    [{ sessionId: 'nope' }, 404, 'Session not found.'],
    [{ memberUserId: 'stranger' }, 404, 'Player is not in this static.'],
    [{ fightId: 'pull-nope' }, 404, 'Pull not found.']
  ])('%j fails %i and stores nothing', async (over, status, message) => {
    const { adapter, s } = await ready();
    const before = await adapter.storage.getItem(DB_KEY);
    const error = await failure(adapter.registerLocalVideo(link({ sessionId: s, ...over })));
    expect([error.status, error.message]).toEqual([status, message]);
    expect(await adapter.storage.getItem(DB_KEY)).toBe(before);
  });

  it('refuses a pull of another raid night, as a late choice made there would send', async () => {
    const { adapter, s } = await ready();
    const other = (await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Tuesday' })) as { id: string };
    const elsewhere = (await adapter.request('POST', `/api/sessions/${other.id}/pulls`, {})) as { id: string };
    const before = await adapter.storage.getItem(DB_KEY);
    const error = await failure(adapter.registerLocalVideo(link({ sessionId: s, fightId: elsewhere.id })));
    expect([error.status, error.message]).toEqual([404, 'Pull not found.']);
    expect(await adapter.storage.getItem(DB_KEY)).toBe(before);
  });

  it('links only a path the core admits, with the size the core reports', async () => {
    const core = installFakeHost();
    core.fail.get_file_metadata = 'Path is outside the recording folder.';
    const adapter = new LocalApiAdapter(new MemoryKvStorage());
    const s = (await adapter.readDb()).sessions[0].id;
    const refused = await failure(adapter.registerLocalVideo(link({ sessionId: s, filePath: '/etc/shadow' })));
    expect([refused.status, refused.message]).toEqual([400, 'Path is outside the recording folder.']);
    delete core.fail.get_file_metadata;
    core.answers.get_file_metadata = {
      file_path: '/home/p/Videos/Tarvio/a.mkv',
      size_bytes: 4096,
      file_name: 'a.mkv',
      modified_at_epoch_ms: 0
    };
    const { video } = await adapter.registerLocalVideo(link({ sessionId: s }));
    expect(video).toMatchObject({ s3_key: 'local:/home/p/Videos/Tarvio/a.mkv', file_size_bytes: 4096, state: 'ready', sync_offset_ms: 0 });
    expect(core.calls.filter((c) => c.cmd === 'get_file_metadata').map((c) => c.args)).toEqual([
      { filePath: '/etc/shadow' },
      { filePath: '/home/p/Videos/Tarvio/a.mkv' }
    ]);
  });

  it('answers the first pull the video covers, and names the player by the member', async () => {
    const { adapter, s } = await ready();
    await adapter.request('PATCH', `/api/groups/local-static/members/${LOCAL_USER_ID}`, { character_name: '  Alisaie ' });
    for (const started_at of ['2025-01-01T20:30:00.000Z', '2025-01-01T20:15:00.000Z', '2025-01-01T19:00:00.000Z']) {
      await adapter.request('POST', `/api/sessions/${s}/pulls`, { started_at });
    }
    const { video, pull } = await adapter.registerLocalVideo(link({ sessionId: s, durationMs: 1_200_000.4 }));
    expect([video.player_name, video.captured_at, video.duration_ms, pull?.started_at]).toEqual([
      'Alisaie',
      '2025-01-01T20:10:00.000Z',
      1200000,
      '2025-01-01T20:15:00.000Z'
    ]);
    expect((await adapter.registerLocalVideo(link({ sessionId: s, capturedAt: '2030-01-01T00:00:00.000Z' }))).pull).toBeNull();
  });

  it('registerVideo refuses while local mode is off', async () => {
    const store = new LocalModeStoreClass(new MemoryKvStorage(), { checkFile: passFile });
    const error = await failure(store.registerVideo(link()));
    expect([error.message, error.status]).toEqual([NOT_ACTIVE_TEXT, undefined]);
  });
});

describe('videosCoveringPull', () => {
  const video = (id: string, captured_at: string | null, duration_ms: number | null = null) => ({ id, captured_at, duration_ms });
  it('lists the videos running at the pull start, nearest start first', () => {
    const pull = { started_at: '2025-01-01T20:00:00.000Z' };
    const list = videosCoveringPull(pull, [
      video('open-ended', '2025-01-01T19:00:00.000Z'),
      video('later', '2025-01-01T20:00:01.000Z'),
      video('close', '2025-01-01T19:59:00.000Z', 60_000),
      video('too short', '2025-01-01T19:00:00.000Z', 1000),
      video('no start', null)
    ]);
    expect(list.map((c) => [c.video.id, c.offsetMs])).toEqual([
      ['close', 60_000],
      ['open-ended', 3_600_000]
    ]);
    expect(videosCoveringPull({ started_at: null, created_at: '' }, [video('x', '2025-01-01T19:00:00.000Z')])).toEqual([]);
  });

  // A night of three pulls, 20:00, 20:10 and 20:20, five minutes each.
  const night = ['20:00', '20:10', '20:20'].map((hm, i) => ({
    id: `p${i + 1}`,
    started_at: `2025-01-01T${hm}:00.000Z`,
    duration_ms: 300_000
  }));
  const linked = (id: string, captured_at: string | null, fight_id: string | null, duration_ms: number | null = null) => ({
    id,
    captured_at,
    duration_ms,
    fight_id
  });
  const of = (pull: (typeof night)[number], videos: ReturnType<typeof linked>[]) =>
    videosCoveringPull(pull, videos, night).map((c) => [c.video.id, c.offsetMs]);

  it('a recording covers every pull it overlaps, whichever it was linked to; one whose time disagrees with its pull stays on that pull', () => {
    const videos = [
      // another recorder's file, dated by its remux copy hours after the pull
      linked('dated late', '2025-01-01T23:40:00.000Z', 'p2', 60_000),
      // captured 18 s before the pull: it keeps that offset
      linked('early', '2025-01-01T20:09:42.000Z', 'p2', 600_000),
      linked('no time', null, 'p2'),
      // linked to the first pull; its recording runs through all three
      linked('long', '2025-01-01T19:55:00.000Z', 'p1', 1_800_000),
      // a link to a pull that is gone counts as none
      linked('orphan', '2025-01-01T20:09:00.000Z', 'p-gone', 120_000),
      // begins during the third pull: it shows there, after the ones that run at its start
      linked('joined late', '2025-01-01T20:21:00.000Z', null, 600_000),
      // ends when the first pull starts: it overlaps none
      linked('before', '2025-01-01T19:50:00.000Z', null, 600_000)
    ];
    expect(of(night[1], videos)).toEqual([
      ['dated late', 0],
      ['no time', 0],
      ['early', 18_000],
      ['orphan', 60_000],
      ['long', 900_000]
    ]);
    expect(of(night[0], videos)).toEqual([['long', 300_000]]);
    expect(of(night[2], videos)).toEqual([
      ['long', 1_500_000],
      ['joined late', -60_000]
    ]);
    expect(pullsOfVideo(videos[3], night).map((p) => p.id)).toEqual(['p1', 'p2', 'p3']);
    expect(pullsOfVideo(videos[0], night).map((p) => p.id)).toEqual(['p2']);
  });

  it('a video without a length covers the first pull after its start and no later one', () => {
    const videos = [linked('open', '2025-01-01T20:05:00.000Z', null), linked('sized', '2025-01-01T20:05:00.000Z', null, 1_200_000)];
    expect(of(night[0], videos)).toEqual([]);
    expect(of(night[1], videos)).toEqual([
      ['open', 300_000],
      ['sized', 300_000]
    ]);
    expect(of(night[2], videos)).toEqual([['sized', 900_000]]);
  });
});
