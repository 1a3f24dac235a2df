// Stand-ins for the review page's shared helpers until that page lands in main;
// they follow the same rules and are replaced by the page's own on merge.

/** "m:ss" of whole seconds; minutes are not capped. Anything not finite is "0:00". */
export function formatClock(seconds: number): string {
  if (!Number.isFinite(seconds)) return '0:00';
  const t = Math.max(0, Math.floor(seconds));
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
}

export type JobRole = 'tank' | 'heal' | 'dps' | 'unknown';

const JOBS: Record<string, [JobRole, string]> = {
  WAR: ['tank', '#c44b4b'], PLD: ['tank', '#5a8fc7'], DRK: ['tank', '#8a64a3'], GNB: ['tank', '#9a7950'],
  WHM: ['heal', '#e3c66d'], SCH: ['heal', '#7e8acb'], AST: ['heal', '#b07ecf'], SGE: ['heal', '#7fc99a'],
  MNK: ['dps', '#d4a14b'], DRG: ['dps', '#5871c3'], NIN: ['dps', '#c54a4a'], SAM: ['dps', '#d97757'],
  RPR: ['dps', '#86628a'], VPR: ['dps', '#5fb09f'], BRD: ['dps', '#9a8d4d'], MCH: ['dps', '#7fbfd6'],
  DNC: ['dps', '#f0a3c8'], BLM: ['dps', '#9a7bd9'], SMN: ['dps', '#c47844'], RDM: ['dps', '#d4546a'],
  PCT: ['dps', '#cf78b5'], BLU: ['dps', '#5fa3d6']
};

export function jobStyle(job: string | null | undefined): { role: JobRole; color: string } {
  if (!job) return { role: 'unknown', color: '#777' };
  const known = JOBS[job.toUpperCase()];
  return known ? { role: known[0], color: known[1] } : { role: 'unknown', color: '#888' };
}

/** One POV of the pull as the stage and the timeline card list them. */
export interface PovEntry {
  key: string;
  label: string;
  color: string;
  deathAt?: number | null;
  state: string;
}
