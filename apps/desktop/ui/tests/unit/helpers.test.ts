import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmState, passwordStrength, registerRefusal } from '$lib/auth/strength';
import { CoreBridge } from '$lib/core';
import { footerText, navItems } from '$lib/components/sidebar';
import { ToastStoreClass } from '$lib/stores/toast.svelte';
import { formatDuration, relativeTime } from '$lib/text/time';
import { capitalize, countOf, gameCapabilities, gameVocabulary, pluralize, rosterNouns } from '$lib/text/vocabulary';
import type { GroupView } from '$lib/api/types';
import { installFakeHost, removeFakeHost } from './fake-host';

afterEach(() => {
  removeFakeHost();
  vi.useRealTimers();
});

describe('vocabulary', () => {
  it('defaults every noun for a game without vocabulary', () => {
    expect(gameVocabulary(null)).toEqual({
      group: 'group',
      group_plural: 'groups',
      session: 'session',
      session_plural: 'sessions',
      segment: 'segment',
      segment_plural: 'segments',
      roster_unit: 'player',
      content_noun: 'encounter'
    });
  });

  it('derives plurals from the resulting singular; a given plural wins', () => {
    expect(gameVocabulary({ vocabulary: { segment: 'pull', group: 'static' } })).toMatchObject({
      segment_plural: 'pulls',
      group_plural: 'statics'
    });
    expect(gameVocabulary({ vocabulary: { segment: 'pull', segment_plural: 'tries' } }).segment_plural).toBe('tries');
  });

  it.each([
    ['key', 'keys'],
    ['city', 'cities'],
    ['Y', 'Ys'],
    ['pull', 'pulls'],
    ['match', 'matches'],
    ['boss', 'bosses'],
    ['party', 'parties'],
    ['day', 'days'],
    ['raid night', 'raid nights'],
    ['box', 'boxes'],
    ['wish', 'wishes']
  ])('pluralize %s -> %s', (noun, plural) => expect(pluralize(noun)).toBe(plural));

  it.each([
    [1, 'POV', '1 POV'],
    [2, 'POV', '2 POVs'],
    [0, 'POV', '0 POVs'],
    [1, 'match', '1 match']
  ])('countOf(%i, %s) -> %s', (count, noun, text) => expect(countOf(count, noun)).toBe(text));

  it('capitalizes and keeps empty text', () => {
    expect(capitalize('static')).toBe('Static');
    expect(capitalize('')).toBe('');
    expect(rosterNouns).toEqual({ singular: 'roster', plural: 'rosters', Singular: 'Roster' });
  });

  it('keeps false and empty lists a game gives and defaults absent or null keys', () => {
    const caps = gameCapabilities({ capabilities: { has_arena: true, has_phases: null, marker_types: [], parse_provider: 'fflogs' } });
    expect(caps).toEqual({
      has_content_catalog: false,
      has_arena: true,
      has_positions: false,
      has_parse_integration: false,
      parse_provider: 'fflogs',
      has_phases: false,
      event_sources: [],
      marker_types: [],
      segment_statuses: []
    });
    expect(gameCapabilities(undefined).event_sources).not.toBe(gameCapabilities(undefined).event_sources);
  });
});

describe('time texts', () => {
  const now = Date.parse('2026-03-01T12:00:00.000Z');
  const s = 1000;
  const m = 60 * s;
  const h = 60 * m;
  const d = 24 * h;
  it.each([
    ['not a time', 'never', ''],
    ['44 s ago', now - 44 * s, 'just now'],
    ['50 s ago', now - 50 * s, '0m ago'],
    ['59 min ago', now - 59 * m, '59m ago'],
    ['5 min ahead', now + 5 * m, 'In 5m'],
    ['1 h ago', now - h, '1 hour ago'],
    ['6 days ahead', now + 6 * d, 'In 6 days'],
    ['29 days ago', now - 29 * d, '4 weeks ago'],
    ['30 days ago', now - 30 * d, '1 month ago'],
    ['14 months ago', now - 14 * 30 * d, '14 months ago']
  ])('relativeTime %s', (_name, time, text) => {
    const value = typeof time === 'number' ? new Date(time).toISOString() : time;
    expect(relativeTime(value, now)).toBe(text);
  });

  it.each([
    [3_599_999, '59m 59s'],
    [3_600_000, '1h 0m 0s'],
    [999, '0s'],
    [61_000, '1m 1s']
  ])('formatDuration %d', (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe('toasts', () => {
  it('removes info after 5 s and errors after 8 s, and dismiss is idempotent', () => {
    vi.useFakeTimers();
    installFakeHost();
    const toasts = new ToastStoreClass();
    const ids = [toasts.info('a'), toasts.success('b', 'body'), toasts.error('c'), toasts.info('d'), toasts.success('e')];
    expect(ids).toEqual([1, 2, 3, 4, 5]);
    expect(toasts.items.map((t) => t.tone)).toEqual(['info', 'success', 'error', 'info', 'success']);
    vi.advanceTimersByTime(5000);
    expect(toasts.items.map((t) => t.title)).toEqual(['c']);
    vi.advanceTimersByTime(3000);
    expect(toasts.items).toEqual([]);
    toasts.dismiss(99);
    expect(toasts.items).toEqual([]);
  });

  it.each([
    [new Error('Boom'), 'Boom'],
    [new Error(''), 'Something went wrong'],
    ['Already recording', 'Already recording'],
    ['', 'Something went wrong'],
    [{ message: 'shaped' }, 'shaped'],
    [42, 'Something went wrong']
  ])('fromError %j', (error, title) => {
    const toasts = new ToastStoreClass();
    toasts.fromError(error);
    expect(toasts.items[0]).toMatchObject({ tone: 'error', title });
    expect(toasts.items[0].body).toBeUndefined();
  });
});

describe('password strength and confirmation', () => {
  it.each([
    ['', 0, '0%', 'Enter a password'],
    ['abcdefghij', 1, '25%', 'Weak'],
    ['abc', 1, '25%', 'Weak'],
    ['Abcdefghij', 2, '55%', 'Okay'],
    ['Ab1!', 3, '80%', 'Strong'],
    ['Abcdefghi1!', 4, '100%', 'Excellent']
  ])('%j scores %d', (password, score, width, label) => {
    expect(passwordStrength(password)).toMatchObject({ score, width, label });
  });

  it('checks the confirmation before the length, and allows ten characters', () => {
    expect(registerRefusal('short', 'other')).toBe('Passwords do not match');
    expect(registerRefusal('ninechars', 'ninechars')).toBe('Password must be at least 10 characters');
    expect(registerRefusal('tencharsok', 'tencharsok')).toBeNull();
    expect(confirmState('x', '').label).toBe('Re-enter to confirm');
    expect(confirmState('x', 'x').label).toBe('Passwords match');
    expect(confirmState('x', 'y').label).toBe('Passwords do not match');
  });
});

describe('core bridge arguments', () => {
  const lastCall = (core: ReturnType<typeof installFakeHost>) => core.calls.at(-1);

  it('sends every save_buffer key, null when not given', async () => {
    const core = installFakeHost();
    await CoreBridge.saveBuffer(60);
    expect(lastCall(core)).toEqual({
      cmd: 'save_buffer',
      args: {
        seconds: 60,
        label: null,
        combatStartedAtUtc: null,
        combatEndedAtUtc: null,
        zoneId: null,
        zoneName: null,
        segmentOutcome: null,
        segmentIndex: null
      }
    });
    await CoreBridge.saveBuffer(30, { outcome: 'win', index: 3, zoneName: 'Arena' });
    expect(lastCall(core)?.args).toMatchObject({ segmentOutcome: 'win', segmentIndex: 3, zoneName: 'Arena' });
  });

  it('sends null for optional paths, configs and transcode settings', async () => {
    const core = installFakeHost();
    core.answers.read_recording_file = [1, 2, 255];
    const bytes = await CoreBridge.readRecordingFile();
    expect(Array.from(new Uint8Array(bytes))).toEqual([1, 2, 255]);
    expect(lastCall(core)).toEqual({ cmd: 'read_recording_file', args: { filePath: null } });
    await CoreBridge.startRecording();
    expect(lastCall(core)).toEqual({ cmd: 'start_recording', args: { config: null, autoStarted: false } });
    await CoreBridge.transcodeForUpload({ inputPath: '/v/a.mkv' });
    expect(lastCall(core)?.args).toEqual({ inputPath: '/v/a.mkv', crf: null, maxHeight: null, audioBitrateKbps: null });
    await CoreBridge.storeTokens('t');
    expect(lastCall(core)?.args).toEqual({ token: 't', refreshToken: null });
  });

  it('passes an ArrayBuffer through and an empty recent list for null', async () => {
    const core = installFakeHost();
    const buffer = new Uint8Array([9, 8]).buffer;
    core.answers.read_file_bytes = buffer;
    expect(await CoreBridge.readFileBytes('/x')).toBe(buffer);
    core.answers.get_recent_recordings = null;
    expect(await CoreBridge.getRecentRecordings()).toEqual([]);
  });

  it('rejects with the core message unchanged, and clearly without a host', async () => {
    const core = installFakeHost();
    core.fail.stop_recording = 'Not recording';
    await expect(CoreBridge.stopRecording()).rejects.toBe('Not recording');
    removeFakeHost();
    await expect(CoreBridge.getSettings()).rejects.toMatch(/desktop host is not available/);
  });

  it('writes event times as UTC ISO text with milliseconds', () => {
    expect(CoreBridge.epochSecondsToIso(1767225600)).toBe('2026-01-01T00:00:00.000Z');
  });

  it('releases a subscription that resolves after teardown', async () => {
    const release = vi.fn();
    let resolve!: (f: () => void) => void;
    const subs = CoreBridge.subscriptions();
    subs.add(new Promise((r) => (resolve = r)));
    subs.teardown();
    resolve(release);
    await Promise.resolve();
    await Promise.resolve();
    expect(release).toHaveBeenCalledOnce();
  });
});

describe('sidebar texts', () => {
  const group = { id: 'g/1', name: 'Midnight Static' } as GroupView;

  it('lists six items without an active group and the roster item with one', () => {
    expect(navItems(null, false).map((i) => i.id)).toEqual(['sessions', 'library', 'timeline', 'parses', 'history', 'settings']);
    const items = navItems(group, true);
    const roster = items.find((i) => i.id === 'roster')!;
    expect(roster.target).toBe('/static/g%2F1');
    expect(roster.matches('/static/g')).toBe(true);
    expect(roster.matches('/static/g/session/s')).toBe(false);
    expect(items.find((i) => i.id === 'settings')?.badge).toBe(true);
    expect(items[0].matches('/')).toBe(true);
    expect(items[0].matches('/library')).toBe(false);
  });

  it.each([
    [null, false, { initials: '··', name: 'Signed out', sub: '' }],
    [{ id: 'u', username: 'mira', email: 'm@x.io' }, false, { initials: 'MI', name: 'mira', sub: 'm@x.io' }],
    [{ id: 'u', username: '', email: 'zed@x.io' }, true, { initials: 'ZE', name: 'Signed out', sub: 'Local Raid Mode' }]
  ])('footer for %j', (user, local, text) => expect(footerText(user, local)).toEqual(text));
});
