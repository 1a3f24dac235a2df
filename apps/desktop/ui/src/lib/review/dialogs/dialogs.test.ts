import { describe, expect, it } from 'vitest';
import type { GroupMember } from '../../api/types';
import { capturedFile, clipRangeError, exportDefaults, exportFailureText, localLink, playerNameFor } from './dialogs';
import { CaptureTimeProbe } from './captureTime';
import { CHECKING_TEXT, fileToLink, REMUXING_TEXT } from './playable';

describe('export and upload dialog rules', () => {
  it.each([
    [3, 300, { start: 0, length: 50 }],
    [3, 20, { start: 0, length: 5 }],
    [285, 300, { start: 280, length: 50 }],
    [100, 900, { start: 95, length: 60 }]
  ])('opening at playhead %s of a %s s pull', (playhead, duration, range) => expect(exportDefaults(playhead, duration)).toEqual(range));

  it.each([
    [0, 1, null],
    [280, 60, null],
    [-1, 5, 'Start must be a number of seconds, 0 or more.'],
    [null, 5, 'Start must be a number of seconds, 0 or more.'],
    [0, 0.5, 'Length must be a number of seconds, 1 or more.'],
    [0, undefined, 'Length must be a number of seconds, 1 or more.']
  ])('clip range %s + %s', (start, length, error) => expect(clipRangeError(start, length)).toBe(error));

  it.each([
    [new Error('Output folder is not writable'), 'Output folder is not writable'],
    ['ffmpeg exited with status 1', 'Export failed: ffmpeg exited with status 1'],
    ['', 'Export failed'],
    [null, 'Export failed']
  ])('export failure %#', (failure, text) => expect(exportFailureText(failure)).toBe(text));

  const members = [{ user_id: 'u-1', character_name: '  ', username: 'mira' }] as GroupMember[];
  it('player names: character, else username, else POV', () => {
    expect(playerNameFor(members, 'u-1')).toBe('mira');
    expect(playerNameFor(members, 'u-2')).toBe('POV');
  });

  it('a link carries the estimate, else the modification time', () => {
    const file = {
      file_path: '/v/a.mp4',
      file_name: 'a.mp4',
      size_bytes: 10,
      modified_at_epoch_ms: Date.parse('2026-01-05T20:00:00.000Z')
    };
    expect(localLink(file, null, 's-1', 'u-1', 'mira', null)).toMatchObject({
      capturedAt: '2026-01-05T20:00:00.000Z',
      modifiedAt: '2026-01-05T20:00:00.000Z',
      durationMs: null,
      fightId: null,
      exists: true
    });
    const estimate = { capturedAt: '2026-01-05T19:50:00.000Z', durationMs: 600000, source: 'probe-mtime' as const };
    expect(localLink(file, estimate, 's-1', 'u-1', 'mira', 'p-2')).toMatchObject({
      capturedAt: '2026-01-05T19:50:00.000Z',
      durationMs: 600000,
      fightId: 'p-2'
    });
  });

  it('a remuxed MKV is dated by the picked file, not by its new copy', async () => {
    const picked = {
      file_path: '/home/mira/Downloads/obs.mkv',
      file_name: 'obs.mkv',
      size_bytes: 9,
      modified_at_epoch_ms: Date.parse('2026-01-05T20:10:30Z')
    };
    const copy = {
      file_path: '/home/mira/Downloads/obs_2.mp4',
      file_name: 'obs_2.mp4',
      size_bytes: 8,
      modified_at_epoch_ms: Date.parse('2026-01-06T09:00:00Z')
    };
    const probed: string[] = [];
    const file = capturedFile(picked, copy);
    const estimate = await CaptureTimeProbe(file, async (path) => (probed.push(path), 30_000));
    expect(probed).toEqual([copy.file_path]);
    expect(estimate).toEqual({ capturedAt: '2026-01-05T20:10:00.000Z', durationMs: 30_000, source: 'probe-mtime' });
    const link = localLink(file, estimate, 's-1', 'u-1', 'Mira', 'p-2');
    expect([link.filePath, link.sizeBytes, link.modifiedAt, link.capturedAt, link.fightId]).toEqual([
      copy.file_path,
      8,
      '2026-01-05T20:10:30.000Z',
      '2026-01-05T20:10:00.000Z',
      'p-2'
    ]);
    // A sidecar of the picked recording still wins.
    const withSidecar = capturedFile({ ...picked, started_at_iso: '2026-01-05T20:09:40Z', duration_secs: 50 }, copy);
    expect(await CaptureTimeProbe(withSidecar, async () => null)).toEqual({
      capturedAt: '2026-01-05T20:09:40Z',
      durationMs: 50_000,
      source: 'sidecar'
    });
  });
});

describe('the file a local link names', () => {
  const picked = (name: string) => ({
    file_path: `/home/mira/Videos/${name}`,
    file_name: name,
    size_bytes: 9,
    modified_at_epoch_ms: Date.parse('2026-01-05T20:10:30Z')
  });
  // [picked name, the window plays it, the file linked, the steps shown]
  it.each([
    ['clip.mkv', true, '/home/mira/Videos/clip.mkv', [CHECKING_TEXT]],
    ['old.avi', false, '/home/mira/Videos/old.mp4', [CHECKING_TEXT, REMUXING_TEXT]],
    ['clip.mp4', false, '/home/mira/Videos/clip.mp4', []]
  ])('%s, played here: %s, links %s', async (name, plays, linked, steps) => {
    const calls: string[] = [];
    const shown: string[] = [];
    const file = await fileToLink(picked(name), {
      plays: async (path) => (calls.push(`plays ${path}`), plays),
      remux: async (path) => (calls.push(`remux ${path}`), { output_path: path.replace(/\.\w+$/, '.mp4'), remuxed: true }),
      metadata: async (path) => ({ ...picked(path.split('/').pop()!), size_bytes: 8, modified_at_epoch_ms: Date.now() }),
      onStep: (text) => shown.push(text)
    });
    expect([file.file_path, shown]).toEqual([linked, steps]);
    // no copy is asked for what the window plays; the copy keeps the picked file's time
    expect(calls.some((c) => c.startsWith('remux'))).toBe(!plays && name !== 'clip.mp4');
    expect(file.modified_at_epoch_ms).toBe(picked(name).modified_at_epoch_ms);
  });
});
