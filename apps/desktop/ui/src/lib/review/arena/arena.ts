// Pure rules of the arena replay: tracks, interpolation, actors, trails and the
// active mechanics. Positions are percent of the field (0 left/top, 100 right/bottom).

import type { GroupMember, MechanicEvent, PositionSample, VideoRecord } from '../../api/types';
import { memberColor, memberName } from '../format';
import { finiteOr } from '../markers';
import type { PovEntry } from '../sync';

export interface Point {
  x: number;
  y: number;
}

export interface TrackSample extends Point {
  t: number;
}

export type Track = TrackSample[];

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Samples grouped by actor in first-seen order, each sorted by time; samples with unreadable numbers are left out. */
export function groupTracks(samples: PositionSample[]): Map<string, Track> {
  const tracks = new Map<string, Track>();
  for (const s of samples) {
    if (!tracks.has(s.actor_id)) tracks.set(s.actor_id, []);
    if (!isFiniteNumber(s.fight_offset_ms) || !isFiniteNumber(s.x) || !isFiniteNumber(s.y)) continue;
    tracks.get(s.actor_id)!.push({ t: s.fight_offset_ms, x: s.x, y: s.y });
  }
  for (const track of tracks.values()) track.sort((a, b) => a.t - b.t);
  return tracks;
}

/** Index of the first sample at or after t (the track's length when there is none). */
function firstSampleFrom(track: Track, t: number, from = 0): number {
  let lo = from;
  let hi = track.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (track[mid].t >= t) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The position at t given the first sample at or after it: held at the ends, blended between. */
function blendAt(track: Track, t: number, next: number): Point {
  const first = track[0];
  if (t <= first.t) return { x: first.x, y: first.y };
  if (next >= track.length) {
    const last = track[track.length - 1];
    return { x: last.x, y: last.y };
  }
  const a = track[next - 1];
  const b = track[next];
  const f = b.t === a.t ? 0 : (t - a.t) / (b.t - a.t);
  return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f };
}

/** Where an actor is at t ms: held before the first and after the last sample, blended between. */
export function positionAt(track: Track, t: number): Point | null {
  if (track.length === 0) return null;
  return blendAt(track, t, firstSampleFrom(track, t));
}

export const TRAIL_POINTS = 25;

/** 25 positions from the pull's start to T, evenly spaced in time. */
export function trailPoints(track: Track, T: number): Point[] {
  if (track.length === 0) return [];
  const points: Point[] = [];
  // The times only grow when T is not negative, so the search goes on from the last sample found.
  let next = 0;
  for (let k = 0; k < TRAIL_POINTS; k++) {
    const t = (T * k) / (TRAIL_POINTS - 1);
    next = firstSampleFrom(track, t, T >= 0 ? next : 0);
    points.push(blendAt(track, t, next));
  }
  return points;
}

export const polylinePoints = (points: Point[]) => points.map((p) => `${p.x},${p.y}`).join(' ');

export interface ArenaActor {
  actorId: string;
  label: string;
  kind: 'boss' | 'player';
  color: string;
  key: string;
  deathAt: number | null;
}

const BOSS_COLOR = 'oklch(0.74 0.18 25)';
const PLAYER_COLOR = '#888';

export function buildArenaActors(
  samples: PositionSample[],
  members: GroupMember[],
  videos: Pick<VideoRecord, 'id' | 'uploader_id'>[],
  povs: PovEntry[]
): ArenaActor[] {
  const firstSample = new Map<string, PositionSample>();
  for (const s of samples) if (!firstSample.has(s.actor_id)) firstSample.set(s.actor_id, s);
  return [...firstSample.values()].map((s) => {
    const label = s.actor_name ?? '';
    const kind = s.actor_kind === 'boss' ? 'boss' : 'player';
    const lower = label.toLowerCase();
    const member = label === '' ? undefined : members.find((m) => (m.character_name ?? '').toLowerCase() === lower);
    const video = member ? videos.find((v) => v.uploader_id === member.user_id) : undefined;
    const pov = member && kind === 'player' ? povs.find((p) => p.label === memberName(member)) : undefined;
    return {
      actorId: s.actor_id,
      label,
      kind,
      color: member ? memberColor(member) : kind === 'boss' ? BOSS_COLOR : PLAYER_COLOR,
      key: video?.id ?? s.actor_id,
      deathAt: pov?.deathAt ?? null
    };
  });
}

export const tokenSize = (actor: ArenaActor, activeKey: string | null) => (actor.kind === 'boss' ? 36 : actor.key === activeKey ? 22 : 18);

export const tokenFont = (size: number) => (size >= 30 ? 9 : size >= 20 ? 8 : 7);

export const tokenText = (label: string, dead: boolean) => (dead ? '✕' : label.slice(0, 4).toUpperCase());

/** Events active at T ms, in list order. */
export function activeMechanics(events: MechanicEvent[], T: number): MechanicEvent[] {
  return events.filter((e) => {
    const start = finiteOr(e.fight_offset_ms, NaN);
    const length = finiteOr(e.duration_ms, 0);
    return start <= T && T <= start + length;
  });
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export interface MechanicDrawing {
  kind: string;
  p: number;
  fade: number;
  sx: number;
  sy: number;
  radius: number;
  rotation: number;
}

/** What a mechanic overlay needs at the playhead (seconds); every number finite. */
export function mechanicDrawing(event: MechanicEvent, playhead: number): MechanicDrawing {
  const start = finiteOr(event.fight_offset_ms, 0) / 1000;
  const length = Math.max(0.01, finiteOr(event.duration_ms, 0) / 1000);
  const p = clamp01((finiteOr(playhead, 0) - start) / length);
  const kind = event.mechanic_kind;
  const fade = kind === 'splat' ? Math.max(0, 1 - p) : kind === 'enrage' ? 0.5 + 0.4 * Math.sin(6 * Math.PI * p) * 0.5 + 0.2 : 1;
  return {
    kind,
    p,
    fade,
    sx: finiteOr(event.source_x, 50),
    sy: finiteOr(event.source_y, 50),
    radius: 40 * (1 - p) + 12,
    rotation: finiteOr(event.metadata?.rotation, 0)
  };
}

/** The footer's mechanic note: the first active event's ability, else its kind. */
export const mechanicNote = (active: MechanicEvent[]) => (active.length === 0 ? '' : active[0].ability_name || active[0].mechanic_kind);
