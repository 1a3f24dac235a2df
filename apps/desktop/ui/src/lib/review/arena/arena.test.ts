import { describe, expect, it } from 'vitest';
import type { GroupMember, MechanicEvent, PositionSample } from '../../api/types';
import { activeMechanics, buildArenaActors, groupTracks, mechanicDrawing, positionAt, trailPoints } from './arena';

const sample = (actor: string, ms: number, x: number, y: number, name = actor, kind = 'player'): PositionSample => ({
  actor_id: actor,
  actor_name: name,
  actor_kind: kind,
  fight_offset_ms: ms,
  x,
  y
});

describe('positionAt', () => {
  const track = groupTracks([sample('a', 2000, 20, 40), sample('a', 0, 10, 10), sample('a', 2000, 90, 90), sample('a', 4000, 30, 80)]).get(
    'a'
  )!;

  it.each([
    ['before the first sample', -5, { x: 10, y: 10 }],
    ['at the first sample', 0, { x: 10, y: 10 }],
    ['halfway between two samples', 1000, { x: 15, y: 25 }],
    ['on two samples of one time, the first pair wins', 2000, { x: 20, y: 40 }],
    ['between the later pair', 3000, { x: 60, y: 85 }],
    ['past the last sample', 9000, { x: 30, y: 80 }]
  ])('%s', (_name, t, point) => {
    expect(positionAt(track, t)).toEqual(point);
  });

  it('has no position without samples, holds a single sample, and leaves out unreadable ones', () => {
    expect(positionAt([], 10)).toBeNull();
    const tracks = groupTracks([sample('one', 500, 33, 44), sample('bad', 0, NaN, 1)]);
    expect(positionAt(tracks.get('one')!, 0)).toEqual({ x: 33, y: 44 });
    expect(positionAt(tracks.get('one')!, 1e9)).toEqual({ x: 33, y: 44 });
    expect(tracks.get('bad')).toEqual([]);
  });

  it('draws 25 trail points from the start to the playhead', () => {
    expect(trailPoints(track, 0)).toEqual(Array(25).fill({ x: 10, y: 10 }));
    const trail = trailPoints(track, 4800);
    expect(trail).toHaveLength(25);
    expect(trail[5]).toEqual(positionAt(track, 1000));
    expect(trail[24]).toEqual({ x: 30, y: 80 });
  });
});

describe('arena actors', () => {
  const members: GroupMember[] = [
    { user_id: 'u1', character_name: 'Alice Example', username: 'alice', role: 'member', joined_at: '' },
    { user_id: 'u2', character_name: null, username: 'bob', role: 'member', joined_at: '' }
  ];
  const samples = [
    sample('b', 0, 50, 50, 'Athena', 'boss'),
    sample('p1', 0, 1, 1, 'alice example'),
    sample('p2', 0, 2, 2, 'Nobody'),
    sample('b', 10, 5, 5, 'Athena', 'boss')
  ];

  it('matches players to the roster by name, keys them by their video and reads their death', () => {
    const actors = buildArenaActors(
      samples,
      members,
      [{ id: 'v1', uploader_id: 'u1' }],
      [{ key: 'v1', label: 'Alice Example', color: '#abc', deathAt: 42, state: 'ready' }]
    );
    expect(actors).toEqual([
      { actorId: 'b', label: 'Athena', kind: 'boss', color: 'oklch(0.74 0.18 25)', key: 'b', deathAt: null },
      { actorId: 'p1', label: 'alice example', kind: 'player', color: '#888', key: 'v1', deathAt: 42 },
      { actorId: 'p2', label: 'Nobody', kind: 'player', color: '#888', key: 'p2', deathAt: null }
    ]);
  });
});

describe('mechanics', () => {
  const event = (kind: string, at: number, length: number, extra: Partial<MechanicEvent> = {}): MechanicEvent => ({
    ability_name: null,
    mechanic_kind: kind,
    fight_offset_ms: at,
    duration_ms: length,
    source_x: null,
    source_y: null,
    metadata: null,
    ...extra
  });

  it('are active from their start to their end, and an instant one only at its moment', () => {
    const events = [event('splat', 1000, 2000), event('line', 5000, 0), event('cleave', 500, 100)];
    expect(activeMechanics(events, 1000).map((e) => e.mechanic_kind)).toEqual(['splat']);
    expect(activeMechanics(events, 3000).map((e) => e.mechanic_kind)).toEqual(['splat']);
    expect(activeMechanics(events, 5000).map((e) => e.mechanic_kind)).toEqual(['line']);
    expect(activeMechanics(events, 5001)).toEqual([]);
  });

  it.each([
    ['a splat fades as it grows', event('splat', 0, 2000), 1, { p: 0.5, fade: 0.5, radius: 32 }],
    ['an enrage swings from 0.7', event('enrage', 0, 3000), 0, { p: 0, fade: 0.7 }],
    ['a chains ring shrinks to 12 at the end', event('chains', 0, 1000), 5, { p: 1, fade: 1, radius: 12 }],
    [
      'a source and rotation that are not finite fall back',
      event('cleave', 0, 1000, { source_x: NaN, source_y: 20, metadata: { rotation: 'x' } }),
      0,
      { sx: 50, sy: 20, rotation: 0 }
    ],
    ['a rotation is read from the metadata', event('cleave', 0, 1000, { metadata: { rotation: 90 } }), 0, { rotation: 90 }]
  ])('%s', (_name, e, playhead, expected) => {
    expect(mechanicDrawing(e, playhead)).toMatchObject(expected);
  });
});
