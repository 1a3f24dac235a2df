// Small text and colour rules shared by every view of the review page.
import type { EncounterRecord, GroupMember, PullRecord, VideoRecord } from '../api/types';

export type JobRole = 'tank' | 'heal' | 'dps' | 'unknown';

const JOBS: Record<string, [JobRole, string]> = {
  WAR: ['tank', '#c44b4b'],
  PLD: ['tank', '#5a8fc7'],
  DRK: ['tank', '#8a64a3'],
  GNB: ['tank', '#9a7950'],
  WHM: ['heal', '#e3c66d'],
  SCH: ['heal', '#7e8acb'],
  AST: ['heal', '#b07ecf'],
  SGE: ['heal', '#7fc99a'],
  MNK: ['dps', '#d4a14b'],
  DRG: ['dps', '#5871c3'],
  NIN: ['dps', '#c54a4a'],
  SAM: ['dps', '#d97757'],
  RPR: ['dps', '#86628a'],
  VPR: ['dps', '#5fb09f'],
  BRD: ['dps', '#9a8d4d'],
  MCH: ['dps', '#7fbfd6'],
  DNC: ['dps', '#f0a3c8'],
  BLM: ['dps', '#9a7bd9'],
  SMN: ['dps', '#c47844'],
  RDM: ['dps', '#d4546a'],
  PCT: ['dps', '#cf78b5'],
  BLU: ['dps', '#5fa3d6']
};

export const NO_JOB_COLOR = '#777';
export const UNKNOWN_JOB_COLOR = '#888';

export function jobStyle(job: string | null | undefined): { role: JobRole; color: string } {
  if (!job) return { role: 'unknown', color: NO_JOB_COLOR };
  const known = JOBS[job.toUpperCase()];
  return known ? { role: known[0], color: known[1] } : { role: 'unknown', color: UNKNOWN_JOB_COLOR };
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? '').split(/\s+/).filter(Boolean);
  if (!words.length) return '··';
  return words
    .slice(0, 2)
    .map((word) => word.charAt(0))
    .join('')
    .toUpperCase();
}

/** m:ss with unpadded, uncapped minutes; "0:00" for anything that is not a finite number. */
export function formatClock(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '0:00';
  const t = Math.max(0, Math.floor(seconds));
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
}

/** "−12 500 ms", "+350 ms", "0 ms": a true minus sign and digits grouped by plain spaces. */
export function formatSignedMs(ms: number): string {
  const rounded = Math.round(ms);
  const sign = rounded < 0 ? '\u2212' : rounded > 0 ? '+' : '';
  const digits = String(Math.abs(rounded)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${sign}${digits} ms`;
}

/** The phase at a time when the encounter's phases split the pull into equal spans. */
export function phaseAt(encounter: Pick<EncounterRecord, 'phase_definitions'> | null | undefined, duration: number, time: number): string {
  const phases = encounter?.phase_definitions ?? [];
  if (!phases.length || !(duration > 0)) return '';
  const span = duration / phases.length;
  const index = Math.min(phases.length - 1, Math.max(0, Math.floor(time / span)));
  return phases[index]?.name ?? '';
}

/** A roster member's name as it is shown: the trimmed character name, else the username. */
export function memberName(member: Pick<GroupMember, 'character_name' | 'username'> | null | undefined): string {
  return member?.character_name?.trim() || member?.username || '';
}

/** The name a POV is shown and uploaded under: the member's name, "POV" without one. */
export const povLabel = (member: Pick<GroupMember, 'character_name' | 'username'> | null | undefined) => memberName(member) || 'POV';

/** A roster member's colour: the job colour of its character name, neutral without one. */
export const memberColor = (member: Pick<GroupMember, 'character_name'> | null | undefined) =>
  member?.character_name?.trim() ? jobStyle(member.character_name.trim()).color : NO_JOB_COLOR;

/** Whether a POV or an arena actor has died by the playhead (seconds). */
export const isDead = (who: { deathAt: number | null }, playhead: number) => who.deathAt !== null && playhead > who.deathAt;

export function findMember(members: GroupMember[] | null | undefined, userId: string | null | undefined) {
  return userId ? (members ?? []).find((m) => m.user_id === userId) : undefined;
}

export function defaultClipName(
  pull: Pick<PullRecord, 'encounter_key' | 'sort_order'> | null | undefined,
  video: Pick<VideoRecord, 'uploader_id'> | null | undefined,
  members: GroupMember[] | null | undefined
): string {
  const key = pull?.encounter_key || 'pull';
  const n = pull ? pull.sort_order + 1 : 0;
  const player = memberName(findMember(members, video?.uploader_id)) || 'pov';
  return `${key}-pull${n}-${player}.mkv`;
}

export const firstWord = (text: string) => text.split(' ')[0];
