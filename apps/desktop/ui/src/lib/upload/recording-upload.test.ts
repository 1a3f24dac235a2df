import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RecordingMeta } from '../core';
import { uploadRecording, type RecordingUploadDeps } from './recording-upload';
import type { UploadMeta } from './store.svelte';
import type { UploadFile } from './transport';

const SIDECAR: RecordingMeta = {
  started_at_iso: '2026-01-05T19:00:00+00:00',
  segment_count: 1,
  combat_started_at_utc: '2026-01-05T19:04:00.000Z',
  zone_id: '3e8',
  zone_name: 'The Omega Protocol',
  segment_outcome: 'win',
  segment_index: 4
};

function fakes(overrides: Partial<RecordingUploadDeps> = {}) {
  const log: string[] = [];
  const uploads: { file: UploadFile; meta: UploadMeta }[] = [];
  const deps: RecordingUploadDeps = {
    uploadQuality: () => 'review',
    transcode: async (request) => {
      log.push(`transcode ${JSON.stringify(request)}`);
      return { output_path: '/rec/saved/a/uploads/a.review.mp4', output_size_bytes: 900, transcoded: true };
    },
    checkFile: async (path) => (log.push(`check ${path}`), { size_bytes: 900 }),
    readMeta: async (path) => (log.push(`meta ${path}`), SIDECAR),
    removeCopy: async (path) => log.push(`remove ${path}`),
    store: {
      upload: async (sessionId, userId, player, file, meta = {}) => {
        log.push(`upload ${sessionId} ${userId} ${player}`);
        uploads.push({ file, meta });
        return 'v-1';
      }
    },
    ...overrides
  };
  return { deps, log, uploads };
}

const request = {
  sessionId: 's-1',
  userId: 'u-1',
  playerName: 'mira',
  filePath: '/rec/saved/a/a.mkv',
  fileName: 'a.mkv',
  stoppedAtEpochMs: Date.UTC(2026, 0, 5, 19, 5)
};

afterEach(() => vi.restoreAllMocks());

describe('uploadRecording', () => {
  it('transcodes with the preset, sends the copy under the recorded name and type, then removes the copy', async () => {
    const { deps, log, uploads } = fakes();
    const seen: string[] = [];
    const id = await uploadRecording(
      { ...request, onTranscodeStart: () => seen.push('start'), onTranscodeEnd: () => seen.push('end') },
      deps
    );
    expect(id).toBe('v-1');
    expect(seen).toEqual(['start', 'end']);
    expect(log).toEqual([
      'transcode {"inputPath":"/rec/saved/a/a.mkv","crf":26,"maxHeight":1080,"audioBitrateKbps":128}',
      'check /rec/saved/a/uploads/a.review.mp4',
      'meta /rec/saved/a/a.mkv',
      'upload s-1 u-1 mira',
      'remove /rec/saved/a/uploads/a.review.mp4'
    ]);
    expect(uploads[0].file).toEqual({
      kind: 'disk',
      path: '/rec/saved/a/uploads/a.review.mp4',
      name: 'a.mkv',
      type: 'video/x-matroska',
      size: 900,
      source: 'recording'
    });
    expect(uploads[0].meta).toEqual({
      fightId: null,
      capturedAt: '2026-01-05T19:04:00.000Z',
      zoneId: '3e8',
      zoneName: 'The Omega Protocol',
      segmentStatus: 'win',
      segmentIndex: 4
    });
  });

  it.each([
    ['skipTranscode', { skipTranscode: true }, 'review'],
    ['the "original" quality', {}, 'original'],
    ['an unknown quality', {}, 'ultra']
  ])('with %s sends the recorded file itself', async (_, extra, quality) => {
    const { deps, log } = fakes({ uploadQuality: () => quality });
    await uploadRecording({ ...request, ...extra }, deps);
    expect(log).toEqual(['check /rec/saved/a/a.mkv', 'meta /rec/saved/a/a.mkv', 'upload s-1 u-1 mira']);
  });

  it('keeps a file the core found small enough and removes nothing', async () => {
    const { deps, log } = fakes({
      transcode: async () => ({ output_path: '/rec/saved/a/a.mkv', output_size_bytes: 10, transcoded: false })
    });
    await uploadRecording(request, deps);
    expect(log.some((line) => line.startsWith('remove'))).toBe(false);
  });

  it('ends with the core message of a failed transcode, after telling the caller the transcode ended', async () => {
    const seen: string[] = [];
    const { deps, log } = fakes({ transcode: () => Promise.reject('ffmpeg exited with status 1') });
    await expect(uploadRecording({ ...request, onTranscodeEnd: () => seen.push('end') }, deps)).rejects.toBe('ffmpeg exited with status 1');
    expect(seen).toEqual(['end']);
    expect(log).toEqual([]);
  });

  it('removes the copy also when the upload fails', async () => {
    const { deps, log } = fakes({ store: { upload: () => Promise.reject(new Error('An upload is already in progress.')) } });
    await expect(uploadRecording(request, deps)).rejects.toThrow('An upload is already in progress.');
    expect(log.at(-1)).toBe('remove /rec/saved/a/uploads/a.review.mp4');
  });

  it('goes on without a sidecar it cannot read, placing the video by its stop time', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { deps, uploads } = fakes({ readMeta: () => Promise.reject('File does not exist.') });
    await uploadRecording(request, deps);
    expect(warn).toHaveBeenCalledWith('Failed to read recording sidecar', 'File does not exist.');
    expect(uploads[0].meta).toEqual({
      fightId: null,
      capturedAt: '2026-01-05T19:05:00.000Z',
      zoneId: null,
      zoneName: null,
      segmentStatus: null,
      segmentIndex: null
    });
  });

  it('only warns when the copy cannot be removed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { deps } = fakes({ removeCopy: () => Promise.reject('Failed to delete x: busy') });
    await expect(uploadRecording(request, deps)).resolves.toBe('v-1');
    await new Promise((resolve) => setTimeout(resolve));
    expect(warn).toHaveBeenCalledWith('Failed to clean up transcoded upload copy', 'Failed to delete x: busy');
  });
});
