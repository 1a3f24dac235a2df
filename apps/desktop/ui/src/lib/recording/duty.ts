// DutyClassifier: sorts a Final Fantasy XIV zone name into a duty category, each of which
// the user can switch on or off for automatic clips.
import type { RecordingDefaults } from './defaults';

export type DutyCategory =
  | 'ultimate'
  | 'criterion-savage'
  | 'criterion'
  | 'raid-savage'
  | 'trial'
  | 'pvp-ranked'
  | 'pvp-frontlines'
  | 'delubrum-reginae'
  | 'alliance-raid'
  | 'raid-normal'
  | 'dungeon';

export interface ClassifiedDuty {
  category: DutyCategory;
  label: string;
}

export const DUTY_SWITCHES: Readonly<Record<DutyCategory, keyof RecordingDefaults>> = Object.freeze({
  dungeon: 'recordDungeon',
  criterion: 'recordCriterion',
  'criterion-savage': 'recordCriterionSavage',
  trial: 'recordTrial',
  'raid-normal': 'recordRaidNormal',
  'raid-savage': 'recordRaidSavage',
  ultimate: 'recordUltimate',
  'alliance-raid': 'recordAllianceRaid',
  'delubrum-reginae': 'recordDelubrumReginae',
  'pvp-frontlines': 'recordPvpFrontlines',
  'pvp-ranked': 'recordPvpRanked'
});

export const ALLIANCE_RAID_PREFIXES = [
  'The Labyrinth of the Ancients',
  'Syrcus Tower',
  'The World of Darkness',
  'The Void Ark',
  'The Weeping City of Mhach',
  'Dun Scaith',
  'The Royal City of Rabanastre',
  'The Ridorana Lighthouse',
  'The Orbonne Monastery',
  'The Copied Factory',
  "The Puppets' Bunker",
  "The Tower at Paradigm's Breach",
  'Aglaia',
  'Euphrosyne',
  'Thaleia',
  'Jeuno: The First Walk'
] as const;

export const FRONTLINE_PREFIXES = ['The Borderland Ruins', 'Seal Rock', 'The Fields of Glory', 'Onsal Hakair'] as const;

// "Name: Subtitle" of a normal raid floor, with no parenthesised part anywhere.
const RAID_NORMAL = /^[A-ZÆ][A-Za-zÆ' -]+:\s/;
const TRAILING_PARENTHESIS = /\s*\([^)]*\)\s*$/;

const stripped = (name: string) => name.replace(TRAILING_PARENTHESIS, '').trim();
const startsWithAny = (lower: string, prefixes: readonly string[]) => prefixes.some((prefix) => lower.startsWith(prefix.toLowerCase()));

export function classifyDuty(zoneName: string | null | undefined): ClassifiedDuty | null {
  const name = (zoneName ?? '').trim();
  if (!name) return null;
  const lower = name.toLowerCase();
  const criterion = lower.indexOf('criterion');

  if (lower.includes('(ultimate)')) return { category: 'ultimate', label: stripped(name) };
  if (criterion >= 0 && lower.indexOf('(savage)', criterion + 'criterion'.length) >= 0) {
    return { category: 'criterion-savage', label: stripped(name) };
  }
  if (criterion >= 0) return { category: 'criterion', label: stripped(name) };
  if (lower.includes('(savage)')) return { category: 'raid-savage', label: stripped(name) };
  if (lower.includes('(extreme)') || lower.includes('(unreal)')) return { category: 'trial', label: stripped(name) };
  if (lower.includes('crystalline conflict')) return { category: 'pvp-ranked', label: 'Crystalline Conflict' };
  if (startsWithAny(lower, FRONTLINE_PREFIXES)) return { category: 'pvp-frontlines', label: name };
  if (lower.includes('delubrum reginae')) return { category: 'delubrum-reginae', label: name };
  if (startsWithAny(lower, ALLIANCE_RAID_PREFIXES)) return { category: 'alliance-raid', label: name };
  if (RAID_NORMAL.test(name) && !name.includes('(')) return { category: 'raid-normal', label: name };
  return { category: 'dungeon', label: name };
}

/** Whether the user keeps automatic clips of this category. */
export const dutySwitchOn = (defaults: RecordingDefaults, category: DutyCategory): boolean => defaults[DUTY_SWITCHES[category]] === true;
