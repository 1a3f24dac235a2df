import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameDefinition } from '../api/types';
import { memoryStorage } from '../../../tests/unit/memory-storage';
import { RECORDING_DEFAULTS_KEY } from './defaults';
import { startFromRecordButton, startMessage } from './record-button';
import { sendOfferedRecording, type PromptActionDeps } from './saved-prompt';

const FFXIV = {
  key: 'ffxiv',
  display_name: 'Final Fantasy XIV',
  default_process_hint: 'ffxiv_dx11.exe',
  vocabulary: { segment: 'pull' },
  capabilities: { event_sources: ['act'] }
} as unknown as GameDefinition;
const NAMELESS = {
  key: 'x',
  display_name: '',
  default_process_hint: 'x.exe',
  vocabulary: {},
  capabilities: {}
} as unknown as GameDefinition;

describe('the Record button', () => {
  it.each([
    [
      'buffer, game not running',
      { buffer_mode: true },
      FFXIV,
      false,
      'info',
      'Buffering started',
      'Final Fantasy XIV is not running, so pulls will not be clipped automatically — use Save buffer in the recording bar.'
    ],
    [
      'a game without a name',
      { buffer_mode: false },
      NAMELESS,
      false,
      'info',
      'Recording started',
      'The game is not running, so segments will not be clipped automatically — use Save buffer in the recording bar.'
    ],
    [
      'buffer, game running with event sources',
      { buffer_mode: true },
      FFXIV,
      true,
      'success',
      'Buffering started',
      'Clips will be saved automatically when a pull is detected.'
    ],
    ['plain recording', { buffer_mode: false }, FFXIV, true, 'success', 'Recording started', undefined],
    ['buffer, game without event sources', { buffer_mode: true }, NAMELESS, true, 'success', 'Buffering started', undefined],
    ['no active group', { buffer_mode: true }, null, null, 'success', 'Buffering started', undefined]
  ] as const)('%s', (_name, config, game, running, tone, title, body) => {
    const message = startMessage(config, game, running);
    expect(message).toEqual(body === undefined ? { tone, title } : { tone, title, body });
  });

  beforeEach(() => vi.stubGlobal('localStorage', memoryStorage()));
  afterEach(() => vi.unstubAllGlobals());

  it('checks the process by the hint, starts with the stored preferences, and lets failures through', async () => {
    localStorage.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify({ bufferMode: false, segmentMinutes: 10 }));
    const hints: string[] = [];
    const started: unknown[] = [];
    const deps = {
      isGameProcessRunning: async (hint: string) => (hints.push(hint), false),
      start: async (config: unknown) => (started.push(config), {} as never)
    };
    const message = await startFromRecordButton(FFXIV, deps);
    expect(hints).toEqual(['ffxiv_dx11.exe']);
    expect(started[0]).toMatchObject({ buffer_mode: false, segment_duration_secs: 600 });
    expect(message.tone).toBe('info');

    await startFromRecordButton(null, deps);
    expect(hints).toHaveLength(1);
    await expect(startFromRecordButton(FFXIV, { ...deps, start: () => Promise.reject('Already recording') })).rejects.toBe(
      'Already recording'
    );
  });
});

describe('the saved prompt action', () => {
  const user = { id: 'u1', username: 'mira' };
  const offered = {
    lastFilePath: '/v/saved/a/a.mkv',
    lastFileName: 'a.mkv',
    lastStoppedAtEpoch: Date.parse('2026-12-16T12:00:00Z'),
    dismissPrompt: () => undefined
  };
  const deps = (changes: Partial<PromptActionDeps> = {}) => {
    const seen: Record<string, unknown[]> = { link: [], upload: [], mutated: [], transcoding: [] };
    const d: PromptActionDeps = {
      localMode: true,
      getFileMetadata: async (path) => ({
        file_path: path,
        file_name: 'a.mkv',
        size_bytes: 1234,
        modified_at_epoch_ms: Date.parse('2026-12-16T12:00:01Z')
      }),
      registerVideo: async (link) => (seen.link.push(link), { pull: { id: 'p7' } }),
      uploadRecording: async (request) => {
        seen.upload.push(request);
        request.onTranscodeStart?.();
      },
      notifySessionMutated: (...args) => seen.mutated.push(args),
      setTranscoding: (on) => seen.transcoding.push(on),
      ...changes
    };
    return { d, seen };
  };

  it('links the file in local mode with its metadata and tells the session', async () => {
    const { d, seen } = deps();
    await sendOfferedRecording('s1', user, offered, d);
    expect(seen.link).toEqual([
      {
        sessionId: 's1',
        memberUserId: 'u1',
        playerName: 'mira',
        filePath: '/v/saved/a/a.mkv',
        fileName: 'a.mkv',
        sizeBytes: 1234,
        modifiedAt: '2026-12-16T12:00:01.000Z',
        capturedAt: '2026-12-16T12:00:00.000Z',
        exists: true
      }
    ]);
    expect(seen.mutated).toEqual([['s1', 'p7']]);
  });

  it('links a clip from when its sidecar says it starts, for its length, not from when it was saved', async () => {
    const { d, seen } = deps({
      getFileMetadata: async (path) => ({
        file_path: path,
        file_name: 'a.mkv',
        size_bytes: 1234,
        modified_at_epoch_ms: Date.parse('2026-12-16T12:00:01Z'),
        started_at_iso: '2026-12-16T11:58:45.250+00:00',
        duration_secs: 74.5
      })
    });
    await sendOfferedRecording('s1', user, offered, d);
    expect(seen.link[0]).toMatchObject({ capturedAt: '2026-12-16T11:58:45.250+00:00', durationMs: 74500 });
  });

  it('uploads outside local mode and ends the transcoding state', async () => {
    const { d, seen } = deps({ localMode: false });
    await sendOfferedRecording('s1', user, { ...offered, lastFileName: null }, d);
    expect(seen.upload[0]).toMatchObject({
      sessionId: 's1',
      userId: 'u1',
      playerName: 'mira',
      fileName: 'recording.mkv',
      filePath: '/v/saved/a/a.mkv',
      stoppedAtEpochMs: offered.lastStoppedAtEpoch
    });
    expect(seen.mutated).toEqual([['s1', null]]);
    expect(seen.transcoding.at(-1)).toBe(false);
  });

  it.each([
    ['an Error message', true, new Error('Local Raid Mode is not active.'), 'Local Raid Mode is not active.'],
    ['a blank text in local mode', true, '  ', 'Failed to link recording'],
    ['a blank Error outside local mode', false, new Error(''), 'Failed to start upload'],
    ['a text', false, 'Network down', 'Network down']
  ])('a failure shows %s', async (_name, localMode, failure, text) => {
    const { d, seen } = deps({ localMode, registerVideo: () => Promise.reject(failure), uploadRecording: () => Promise.reject(failure) });
    await expect(sendOfferedRecording('s1', user, offered, d)).rejects.toBe(text);
    expect(seen.mutated).toEqual([]);
  });
});
