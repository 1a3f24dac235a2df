import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeRecorder, removeFakeRecorder, type FakeRecorder } from '../../../tests/unit/fake-recorder';
import type { RecordingStatus } from '../core/types';
import { fileNameBreaks, formatElapsed, lastPathComponent, saveButtonLabel, sessionIdFromPath, triggerLine } from './format';
import { stopShowingFailure } from './record-button';
import { sendOfferedRecording } from './saved-prompt';
import { RecordingStoreClass } from './store.svelte';
import { RECORDING_DEFAULTS_KEY } from './defaults';
import { memoryStorage } from '../../../tests/unit/memory-storage';

let core: FakeRecorder;
let store: RecordingStoreClass;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  core = installFakeRecorder();
  store = new RecordingStoreClass();
});
afterEach(() => {
  store.dispose();
  removeFakeRecorder();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const BUFFER = { buffer_mode: true, segment_duration_secs: 15 };
const PLAIN = { buffer_mode: false, segment_duration_secs: 300 };

describe('RecordingStore prompt rules', () => {
  it('offers a saved clip by its folder-less name, keeps it through polls and through a buffer stop that keeps nothing', async () => {
    await store.start(BUFFER);
    expect(store).toMatchObject({ recording: true, bufferMode: true, promptAvailable: false, autoStarted: false });
    const path = await store.saveBuffer(60, { label: 'Boss' });
    expect(core.commands('save_buffer')[0]).toMatchObject({ seconds: 60, label: 'Boss', zoneId: null, segmentIndex: null });
    expect(store.lastFilePath).toBe(path);
    expect(store.lastFileName).toBe('20261216_120001_Boss.mkv');
    expect(store.promptAvailable).toBe(true);
    expect(store.lastStoppedAtEpoch).toBe(Date.now());

    await vi.advanceTimersByTimeAsync(3000);
    expect(core.commands('get_recording_status').length).toBeGreaterThanOrEqual(3);
    expect(store.lastFilePath).toBe(path);

    const offeredAt = store.lastStoppedAtEpoch;
    await vi.advanceTimersByTimeAsync(1000);
    await store.stop();
    expect(store).toMatchObject({ recording: false, bufferMode: false, promptAvailable: true, lastFilePath: path, offerKind: 'clip' });
    expect(store.lastStoppedAtEpoch).toBe(offeredAt);
    expect(core.commands('save_buffer')).toHaveLength(1);
  });

  it('records the sound sources the core recommends, and starts without sound when it cannot list them', async () => {
    core.answers.get_recording_sources = { backend: 'ffmpeg', recommended_audio_source_ids: ['spk.monitor', 'sine'] };
    await store.start(PLAIN);
    expect(core.commands('start_recording')[0].config).toEqual({ ...PLAIN, audio_sources: ['spk.monitor', 'sine'] });
    await store.stop();
    delete core.answers.get_recording_sources;
    core.fail.get_recording_sources = 'pactl not found';
    await store.start(PLAIN);
    expect(core.commands('start_recording')[1].config).toEqual(PLAIN);
  });

  it('a plain stop offers the single file the stop names; the card stays through a new start', async () => {
    await store.start(PLAIN);
    await store.stop();
    expect(store.lastFilePath).toBe('/videos/tarvio/recording_20261216_120000/part_002.mkv');
    expect(store.lastFileName).toBe('part_002.mkv');
    expect(store).toMatchObject({ promptAvailable: true, offerKind: 'recording' });
    await store.start(BUFFER, { auto: true });
    expect(store).toMatchObject({ promptAvailable: true, lastFileName: 'part_002.mkv', autoStarted: true });
  });

  it('a buffer stopped by the player is saved whole before its capture ends, and the card offers it', async () => {
    await store.start(BUFFER);
    core.status = { ...core.status, duration_secs: 95.4 };
    await vi.advanceTimersByTimeAsync(1000);
    const saving = core.hold('save_buffer');
    const first = store.stop({ keepBuffer: true });
    const second = store.stop({ keepBuffer: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(store).toMatchObject({ keeping: true, recording: true });
    expect(core.commands('stop_recording')).toHaveLength(0);
    saving.release();
    await Promise.all([first, second]);
    expect(core.calls.filter((c) => c.cmd === 'save_buffer' || c.cmd === 'stop_recording').map((c) => c.cmd)).toEqual([
      'save_buffer',
      'stop_recording'
    ]);
    expect(core.commands('save_buffer')[0]).toMatchObject({ seconds: 155, label: 'Kept buffer' });
    expect(store).toMatchObject({ recording: false, keeping: false, promptAvailable: true, offerKind: 'kept-buffer' });
    expect(store.lastFileName).toMatch(/_Kept buffer\.mkv$/);
  });

  it.each([
    ['an empty buffer is simply stopped', 'The buffer holds no footage yet. Try again in a moment.', []],
    [
      'a buffer that cannot be kept is stopped and the player told why',
      'Failed to copy a -> b: No space left on device',
      [['keep', 'Failed to copy a -> b: No space left on device']]
    ]
  ])('%s', async (_name, failure, notices) => {
    const told: string[][] = [];
    store = new RecordingStoreClass({ ended: (r) => told.push(['ended', r]), keepFailed: (r) => told.push(['keep', r]) });
    await store.start(BUFFER);
    core.fail.save_buffer = failure;
    await store.stop({ keepBuffer: true });
    expect(told).toEqual(notices);
    expect(store).toMatchObject({ recording: false, promptAvailable: false, saveError: null });
  });

  it('a buffer kept by a stop that finds its capture ended is not saved a second time', async () => {
    const told: string[][] = [];
    store = new RecordingStoreClass({ ended: (r) => told.push(['ended', r]), keepFailed: (r) => told.push(['keep', r]) });
    await store.start(BUFFER);
    const saving = core.hold('save_buffer');
    const stopping = store.stop({ keepBuffer: true });
    core.die('ffmpeg:x11grab stopped by itself (signal: 9 (SIGKILL)).');
    await vi.advanceTimersByTimeAsync(2000);
    saving.release();
    await stopping;
    expect(core.commands('save_buffer')).toHaveLength(1);
    expect(told).toEqual([['ended', 'ffmpeg:x11grab stopped by itself (signal: 9 (SIGKILL)).']]);
    expect(store).toMatchObject({ recording: false, promptAvailable: true, offerKind: 'kept-buffer' });
  });

  it('counts each recording that lands in the library, so its lists can read again', async () => {
    const landed = () => store.libraryRevision;
    await store.start(BUFFER);
    await store.saveBuffer(60);
    expect(landed()).toBe(1);
    await store.stop();
    expect(landed()).toBe(1);
    await store.start(BUFFER);
    await store.stop({ keepBuffer: true });
    expect(landed()).toBe(2);
    await store.start(PLAIN);
    await store.stop();
    expect(landed()).toBe(3);
  });

  it('after a reload during buffering, a core that does not tell the kind looks like a plain recording', async () => {
    core.status = {
      recording: true,
      file_path: '/v/buffer/part_007.mkv',
      session_dir: '/v/buffer',
      segment_count: 8,
      duration_secs: 125.9,
      backend: 'ffmpeg:x11grab'
    } as RecordingStatus; // without the kind's fields, which the store then reads as a plain recording
    await store.hydrate();
    expect(store).toMatchObject({ recording: true, bufferMode: false, recSecs: 125, segmentCount: 8 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.commands('get_recording_status')).toHaveLength(2);
    await store.stop();
    expect(store.promptAvailable).toBe(true);
    expect(store.lastFileName).toBe('part_002.mkv');
  });

  it.each([
    ['a buffer the automatic recorder started', { buffer_mode: true, auto_started: true }, { bufferMode: true, autoStarted: true }],
    ['a buffer started by hand', { buffer_mode: true, auto_started: false }, { bufferMode: true, autoStarted: false }],
    ['a plain recording', { buffer_mode: false, auto_started: false }, { bufferMode: false, autoStarted: false }],
    [
      'an idle core that was buffering',
      { recording: false, buffer_mode: true, auto_started: true },
      { recording: false, bufferMode: false, autoStarted: false }
    ]
  ])('after a reload the store knows %s again from the core', async (_name, told, known) => {
    core.status = {
      recording: true,
      file_path: null,
      session_dir: '/v/buffer',
      segment_count: 3,
      segmented: true,
      duration_secs: 40,
      backend: 'ffmpeg:x11grab',
      exit_reason: null,
      ...told
    };
    await store.hydrate();
    expect(store).toMatchObject(known);
  });

  it('starts as the automatic recorder asked, and the core is told so', async () => {
    await store.start(BUFFER, { auto: true });
    expect(core.commands('start_recording')[0]).toMatchObject({ autoStarted: true });
    await store.stop();
    await store.start(BUFFER);
    expect(core.commands('start_recording')[1]).toMatchObject({ autoStarted: false });
  });

  it('a failed save is kept as text and rejected unchanged; the next start clears it', async () => {
    await store.start(BUFFER);
    core.fail.save_buffer = 'No buffer segments within the last 60s. Try a longer window.';
    await expect(store.saveBuffer(60)).rejects.toBe('No buffer segments within the last 60s. Try a longer window.');
    expect(store.saveError).toBe('No buffer segments within the last 60s. Try a longer window.');
    expect(store.promptAvailable).toBe(false);
    await store.stop();
    delete core.fail.save_buffer;
    await store.start(BUFFER);
    expect(store.saveError).toBeNull();
  });

  it('a failed start changes nothing; a failed stop keeps recording and polling', async () => {
    core.fail.start_recording = 'No supported recorder backend found. Install gpu-screen-recorder or ffmpeg.';
    await expect(store.start(BUFFER)).rejects.toMatch(/No supported recorder/);
    expect(store).toMatchObject({ recording: false, bufferMode: false });
    vi.advanceTimersByTime(2000);
    expect(core.commands('get_recording_status')).toHaveLength(0);

    delete core.fail.start_recording;
    await store.start(PLAIN);
    core.fail.stop_recording = 'poisoned lock: another task failed inside';
    await expect(store.stop()).rejects.toMatch(/poisoned/);
    expect(store.recording).toBe(true);
    const polls = core.commands('get_recording_status').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(core.commands('get_recording_status').length).toBe(polls + 2);
    expect(store.promptAvailable).toBe(false);
  });

  it('a failed stop from the bar shows its message and the recording goes on', async () => {
    await store.start(PLAIN);
    core.fail.stop_recording = 'poisoned lock: another task failed inside';
    const shown: string[][] = [];
    await stopShowingFailure(store.stop, (title, body) => shown.push([title, body]));
    expect(shown).toEqual([['Failed to stop recording', 'poisoned lock: another task failed inside']]);
    expect(store.recording).toBe(true);
    const polls = core.commands('get_recording_status').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(core.commands('get_recording_status').length).toBe(polls + 2);
  });

  it("a capture that died shows the core's reason, offers the file it kept and stops polling and counting", async () => {
    const told: string[][] = [];
    store = new RecordingStoreClass({ ended: (r) => told.push(['ended', r]), keepFailed: (r) => told.push(['keep', r]) });
    await store.start(PLAIN);
    await vi.advanceTimersByTimeAsync(2000);
    core.die('ffmpeg:x11grab stopped by itself (exit status: 1): [x11grab] Cannot capture: error 5');
    await vi.advanceTimersByTimeAsync(1000);
    expect(told).toEqual([['ended', 'ffmpeg:x11grab stopped by itself (exit status: 1): [x11grab] Cannot capture: error 5']]);
    expect(store).toMatchObject({ recording: false, promptAvailable: true, lastFileName: 'part_001.mkv', endedReason: told[0][1] });
    const polls = core.commands('get_recording_status').length;
    const secs = store.recSecs;
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.commands('get_recording_status')).toHaveLength(polls);
    expect(store.recSecs).toBe(secs);
    await store.start(PLAIN);
    expect(store.endedReason).toBeNull();
  });

  it('a buffer whose capture died is saved whole, so its footage is kept, and without a reason the text says so', async () => {
    const told: string[][] = [];
    store = new RecordingStoreClass({ ended: (r) => told.push(['ended', r]), keepFailed: (r) => told.push(['keep', r]) });
    await store.start(BUFFER);
    core.die('');
    await vi.advanceTimersByTimeAsync(1000);
    expect(told).toEqual([['ended', 'The recorder stopped by itself.']]);
    expect(core.commands('save_buffer')).toEqual([expect.objectContaining({ seconds: 60, label: 'Kept buffer' })]);
    expect(store).toMatchObject({ recording: false, bufferMode: false, promptAvailable: true, offerKind: 'kept-buffer' });
    expect(store.lastFileName).toMatch(/\.mkv$/);
  });

  it('a stop that finds the capture already ended is no failure: it tells why the capture ended', async () => {
    const told: string[][] = [];
    store = new RecordingStoreClass({ ended: (r) => told.push(['ended', r]), keepFailed: (r) => told.push(['keep', r]) });
    await store.start(PLAIN);
    core.die('ffmpeg:x11grab stopped by itself (signal: 9 (SIGKILL)).');
    await expect(store.stop()).resolves.toMatchObject({ recording: false });
    expect(told).toEqual([['ended', 'ffmpeg:x11grab stopped by itself (signal: 9 (SIGKILL)).']]);
    expect(store.recording).toBe(false);
  });

  it("a newer clip's card survives the end of an older clip's upload", async () => {
    await store.start(BUFFER);
    const older = await store.saveBuffer(60);
    let finish!: () => void;
    const sent: string[] = [];
    const sending = sendOfferedRecording('s1', { id: 'u1', username: 'mira' }, store, {
      localMode: false,
      getFileMetadata: () => Promise.reject(new Error('not used')),
      registerVideo: () => Promise.reject(new Error('not used')),
      uploadRecording: (request) => (sent.push(request.filePath), new Promise((resolve) => (finish = () => resolve(undefined)))),
      notifySessionMutated: () => undefined,
      setTranscoding: () => undefined
    });
    const newer = await store.saveBuffer(60);
    finish();
    await sending;
    expect(sent).toEqual([older]);
    expect(store).toMatchObject({ promptAvailable: true, lastFilePath: newer });
    store.dismissPrompt(older);
    expect(store.promptAvailable).toBe(true);
    store.dismissPrompt(newer);
    expect(store.promptAvailable).toBe(false);
  });

  it('a poll answer that arrives after the stop does not bring the recording back', async () => {
    await store.start(PLAIN);
    const poll = core.hold('get_recording_status');
    await vi.advanceTimersByTimeAsync(1000);
    await store.stop();
    poll.release();
    await vi.advanceTimersByTimeAsync(5);
    expect(store.recording).toBe(false);
  });

  it('counts up on the page clock and re-bases on the core duration at each poll', async () => {
    await store.start(BUFFER);
    core.fail.get_recording_status = 'status unavailable';
    await vi.advanceTimersByTimeAsync(2750);
    expect(store.recSecs).toBe(2);
    expect(console.warn).toHaveBeenCalledWith('Recording status poll failed', 'status unavailable');
    delete core.fail.get_recording_status;
    core.status = { ...core.status, duration_secs: 40.2 };
    await vi.advanceTimersByTimeAsync(250);
    expect(store.recSecs).toBe(40);
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.recSecs).toBe(40);
  });
});

describe('RecordingStore recordings root', () => {
  it('tells the core the output folder the preferences name, and the default root when they name none', async () => {
    const stored = memoryStorage();
    vi.stubGlobal('localStorage', stored);
    stored.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify({ outputDir: '  /home/mira/Clips ' }));
    const told = core.hold('get_recording_status');
    let settled = false;
    void store.tellRecordingsRoot();
    void store.whenRootTold().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    told.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    stored.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify({ outputDir: '' }));
    core.fail.get_recording_status = 'refused';
    await store.tellRecordingsRoot();
    expect(core.commands('get_recording_status')).toEqual([{ config: { output_dir: '/home/mira/Clips' } }, { config: {} }]);
    // The polls ask the status alone.
    delete core.fail.get_recording_status;
    await store.hydrate();
    expect(core.commands('get_recording_status')[2]).toEqual({});
    vi.unstubAllGlobals();
  });
});

describe('recording text rules', () => {
  it.each([
    [0, '00:00'],
    [545, '09:05'],
    [6005, '100:05'],
    [7507, '125:07']
  ])('elapsed %i is %s', (secs, text) => expect(formatElapsed(secs)).toBe(text));

  it.each([
    [30, 'Save last 30s'],
    [60, 'Save last 1 min'],
    [90, 'Save last 2 min'],
    [300, 'Save last 5 min']
  ])('save window %i is labelled %s', (secs, text) => expect(saveButtonLabel(secs)).toBe(text));

  it.each([
    [true, 'P9S', false, 'In combat · P9S', 'combat'],
    [true, null, true, 'In combat', 'combat'],
    [false, 'P9S', true, 'Waiting for combat…', 'waiting'],
    [false, null, false, 'No game events yet', 'idle']
  ] as const)('trigger line (%s, %s, active %s)', (combat, zone, active, text, tone) =>
    expect(triggerLine(combat, zone, active)).toEqual({ text, tone })
  );

  it.each([
    ['/static/g1/session/s-42', 's-42'],
    ['/static/g1/session/s%2042/pull', 's 42'],
    ['/static/g1', null],
    ['/session/s-42', null],
    ['/', null]
  ])('session page %s', (path, id) => expect(sessionIdFromPath(path)).toBe(id));

  it.each([
    ['AAC_Heavyweight_M1_20261216_203015.mkv', ['AAC_', 'Heavyweight_', 'M1_', '20261216_', '203015.mkv']],
    ['Kept_buffer_20261216_203015_2.mkv', ['Kept_', 'buffer_', '20261216_', '203015_', '2.mkv']],
    ['part-002 final.mkv', ['part-', '002 ', 'final.mkv']],
    ['clip.mkv', ['clip.mkv']],
    ['', []]
  ])('%s breaks between its words, never inside its extension', (name, parts) => expect(fileNameBreaks(name)).toEqual(parts));

  it.each([
    ['/a/b/clip.mkv', 'clip.mkv'],
    ['C:\\videos\\clip.mkv', 'clip.mkv'],
    ['clip.mkv', 'clip.mkv']
  ])('last component of %s', (path, name) => expect(lastPathComponent(path)).toBe(name));
});
