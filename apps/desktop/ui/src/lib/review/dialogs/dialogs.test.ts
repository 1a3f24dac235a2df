import { describe, expect, it } from 'vitest';
import type { GroupMember } from '../../api/types';
import { clipRangeError, exportDefaults, exportFailureText, localLink, playerNameFor } from './dialogs';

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
    const file = { file_path: '/v/a.mp4', file_name: 'a.mp4', size_bytes: 10, modified_at_epoch_ms: Date.parse('2026-01-05T20:00:00.000Z') };
    expect(localLink(file, null, 's-1', 'u-1', 'mira', null)).toMatchObject({
      capturedAt: '2026-01-05T20:00:00.000Z',
      modifiedAt: '2026-01-05T20:00:00.000Z',
      durationMs: null,
      fightId: null,
      exists: true
    });
    const estimate = { capturedAt: '2026-01-05T19:50:00.000Z', durationMs: 600000, source: 'probe-mtime' as const };
    expect(localLink(file, estimate, 's-1', 'u-1', 'mira', 'p-2')).toMatchObject({ capturedAt: '2026-01-05T19:50:00.000Z', durationMs: 600000, fightId: 'p-2' });
  });
});
