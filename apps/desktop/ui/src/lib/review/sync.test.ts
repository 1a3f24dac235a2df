import { describe, expect, it } from 'vitest';
import type { GroupMember, MarkerRecord, VideoRecord } from '../api/types';
import {
  activePov,
  buildPovList,
  clockTick,
  fileStretch,
  fileTimeAt,
  followPlayhead,
  isDead,
  keptPovs,
  offsetOf,
  povStateText,
  pullDurationSeconds,
  seekTo,
  VIDEO_LOAD_ERROR,
  videoLoadError
} from './sync';

const video = (id: string, extra: Partial<VideoRecord> = {}): VideoRecord => ({
  id,
  session_id: 's-1',
  uploader_id: 'u-1',
  player_name: 'x',
  s3_key: `videos/${id}.mp4`,
  duration_ms: null,
  state: 'ready',
  sync_offset_ms: null,
  fight_id: null,
  captured_at: null,
  ...extra
});

describe('the stage follows the one clock', () => {
  // [element time, playhead, offset s, expected seek]
  it.each([
    [10, 10.3, 0, null], // 0.3 s off: inside the dead band
    [10, 10.5, 0, 10.5], // 0.5 s off: re-seeked
    [20.35, 20, 0, null], // element ahead by less than the band
    [0, 2, 5, null], // playhead before a positive offset: the first frame
    [0, 8, 5, 3], // paused at 8 s with +5 s: second 3
    [0, 0, -12.5, 12.5], // capture began 12.5 s before the pull
    [12.3, 0, -12.5, null]
  ])('seek: element %s, playhead %s, offset %s -> %s', (current, playhead, offset, expected) =>
    expect(seekTo(current, playhead, offset)).toBe(expected)
  );
  it.each([
    [3, 83.4, -3, 30, 30], // past the recording's end: its last frame
    [30, 83.4, -3, 30, null], // already there
    [3, 20, -3, Number.NaN, 23] // length not known yet
  ])('seek: element %s, playhead %s, offset %s, element length %s -> %s', (current, playhead, offset, length, expected) =>
    expect(seekTo(current, playhead, offset, length)).toBe(expected)
  );

  // [element time, offset s, playhead, duration, expected playhead]
  it.each([
    [3, 5, 8.2, 300, null], // 0.2 s apart: the clock stays
    [0.1, 5, 2, 300, 5.1], // started before the offset: jumps to just over 5 s
    [10, 0, 10.25, 300, null],
    [10, 0, 10.26, 300, 10],
    [299, 5, 290, 300, 300] // never past the pull's end
  ])('follow: element %s, offset %s, playhead %s -> %s', (current, offset, playhead, duration, expected) => {
    const got = followPlayhead(current, offset, playhead, duration);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected, 9);
  });
  it('follow corrects a drift just past the band', () => {
    expect(followPlayhead(3, 5, 8.3, 300)).toBe(8);
  });

  // The export cuts the file where the stage shows the pull's stretch: [start, length, offset s] -> file stretch.
  it.each([
    [10, 7, 0, { startSecs: 10, durationSecs: 7 }], // a service upload synced to the pull
    [5, 7, -18, { startSecs: 23, durationSecs: 7 }], // a POV that began 18 s before the pull
    [600, 30, -1800, { startSecs: 2400, durationSecs: 30 }], // one long local recording, half an hour in
    [0, 10, 4, { startSecs: 0, durationSecs: 6 }], // a POV that began 4 s into the pull: from its first frame
    [0, 4, 4, null] // the stretch ends before the POV's first frame
  ])('export of %s s for %s s at offset %s', (start, length, offset, expected) => {
    expect(fileStretch(start, length, offset)).toEqual(expected);
    // The stage shows the stretch's first moment at the same file time.
    if (expected && start >= offset) expect(seekTo(-1, start, offset)).toBe(expected.startSecs);
    if (expected) expect(fileTimeAt(start + length, offset)).toBeCloseTo(expected.startSecs + expected.durationSecs, 9);
  });

  it.each([
    [0, 300, 0.25, true],
    [299.75, 300, 300, false],
    [299.9, 300, 300, false],
    [10, 10, 10, false]
  ])('clock tick from %s of %s', (playhead, duration, next, playing) =>
    expect(clockTick(playhead, duration)).toEqual({ playhead: next, playing })
  );
  it.each([
    [0.75, 10.75], // a timer 0.5 s late still keeps the clock on real time
    [0.1, 10.1],
    [5, 11], // after a stall, at most one second at once
    [Number.NaN, 10.25],
    [-1, 10.25]
  ])('a tick %s s after the last one', (elapsed, next) => expect(clockTick(10, 300, elapsed).playhead).toBeCloseTo(next, 9));
  it.each([
    [10.35, 10.25], // the playing picture within half a step: the clock steps
    [10.4, 10.4], // beyond it, the picture leads
    [9.9, 9.9],
    [null, 10.25],
    [400, 300] // never past the pull's end
  ])('a tick with the picture at %s', (picture, next) => expect(clockTick(10, 300, 0.25, picture).playhead).toBeCloseTo(next, 9));

  it.each([
    [183000, 183],
    [0, 300],
    [null, 300]
  ])('pull of %s ms runs %s s', (ms, s) => expect(pullDurationSeconds(ms)).toBe(s));

  it('offsets: the page value, else the record, else 0', () => {
    expect(offsetOf(video('a', { sync_offset_ms: 300 }), { a: -12500 })).toBe(-12500);
    expect(offsetOf(video('a', { sync_offset_ms: 300 }), {})).toBe(300);
    expect(offsetOf(video('a'), {})).toBe(0);
    expect(offsetOf(undefined, {})).toBe(0);
  });

  it.each([
    [new Error('decode failed'), 'decode failed'],
    [new Error('   '), VIDEO_LOAD_ERROR],
    [{ message: 'NotAllowedError' }, 'NotAllowedError'],
    ['text', VIDEO_LOAD_ERROR],
    [undefined, VIDEO_LOAD_ERROR]
  ])('videoLoadError(%#)', (error, text) => expect(videoLoadError(error)).toBe(text));

  it.each([
    ['uploading', 'uploading'],
    ['processing', 'processing'],
    ['ready', 'ready'],
    ['failed', 'upload failed']
  ])('povStateText(%s)', (state, text) => expect(povStateText({ state })).toBe(text));
  it('povStateText without a POV', () => expect(povStateText(null)).toBe('no POV selected'));
});

describe('buildPovList', () => {
  const members: GroupMember[] = [
    { user_id: 'u-1', character_name: ' Mira Vale ', username: 'mira', role: 'owner', joined_at: '' },
    { user_id: 'u-2', character_name: null, username: 'bo', role: 'member', joined_at: '' },
    { user_id: 'u-3', character_name: 'WAR', username: 'tank', role: 'member', joined_at: '' }
  ];
  const death = (name: string | null, at: number): MarkerRecord => ({
    id: `m${at}`,
    fight_id: 'p-1',
    act_import_id: null,
    timestamp_ms: at,
    marker_type: 'death',
    label: 'death',
    metadata: name === null ? null : { target_name: name }
  });
  const markers = [death(null, 1000), death('', 2000), death('MIRA VALE', 42000), death('Mira Vale', 50000), death('WAR', 7000)];

  it('labels, colours and first deaths by roster entry', () => {
    const povs = buildPovList(
      [
        video('a'),
        video('b', { uploader_id: 'u-2', state: 'processing' }),
        video('c', { uploader_id: 'u-9' }),
        video('d', { uploader_id: 'u-3' })
      ],
      members,
      markers
    );
    expect(povs).toEqual([
      { key: 'a', label: 'Mira Vale', color: '#888', deathAt: 42, state: 'ready' },
      { key: 'b', label: 'bo', color: '#777', deathAt: null, state: 'processing' },
      { key: 'c', label: 'POV', color: '#777', deathAt: null, state: 'ready' },
      { key: 'd', label: 'WAR', color: '#c44b4b', deathAt: 7, state: 'ready' }
    ]);
    expect([41.9, 42, 42.1].map((t) => isDead(povs[0], t))).toEqual([false, false, true]);
    expect(isDead(povs[1], 1e9)).toBe(false);
  });

  it('an active key that names no POV shows the first', () => {
    const povs = buildPovList([video('a'), video('b')], members, []);
    expect(activePov(povs, 'b')?.key).toBe('b');
    expect(activePov(povs, 'zz')?.key).toBe('a');
    expect(activePov([], 'a')).toBeNull();
  });
});

describe('the POVs the stage keeps loaded', () => {
  const pull = ['a', 'b', 'c', 'd'];
  // [previous, active, pull, how many may fill up, limit, kept]
  it.each([
    ['only the active one until it has loaded', [], 'b', pull, 0, 8, ['b']],
    ['then the others of the pull, in list order', ['b'], 'b', pull, 8, 8, ['b', 'a', 'c', 'd']],
    ['or as many of them as asked for', ['b'], 'b', pull, 1, 8, ['b', 'a']],
    ['which counts only the ones not kept yet', ['b', 'a'], 'b', pull, 1, 8, ['b', 'a', 'c']],
    ['a switch moves the new one first and keeps the rest', ['b', 'a', 'c', 'd'], 'c', pull, 8, 8, ['c', 'b', 'a', 'd']],
    ['past the limit the one shown longest ago goes', ['b', 'a', 'c'], 'd', pull, 0, 3, ['d', 'b', 'a']],
    ['filling up stays within the limit', ['d'], 'd', pull, 8, 2, ['d', 'a']],
    ['POVs of another pull are dropped', ['x', 'b'], 'a', ['a', 'b'], 0, 8, ['a', 'b']],
    ['no active POV keeps nothing new', [], null, [], 8, 8, []]
  ])('%s', (_name, previous, activeKey, keys, fillUp, limit, expected) => {
    expect(keptPovs(previous as string[], activeKey as string | null, keys as string[], fillUp as number, limit as number)).toEqual(
      expected
    );
  });
});
