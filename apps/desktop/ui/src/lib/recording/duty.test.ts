import { describe, expect, it } from 'vitest';
import { DEFAULT_RECORDING_DEFAULTS } from './defaults';
import { DUTY_SWITCHES, classifyDuty, dutySwitchOn, type DutyCategory } from './duty';

describe('classifyDuty', () => {
  const cases: [string | null | undefined, DutyCategory | null, string?][] = [
    [null, null],
    ['   ', null],
    ['The Omega Protocol (Ultimate)', 'ultimate', 'The Omega Protocol'],
    ['the unending coil of bahamut (ULTIMATE)', 'ultimate', 'the unending coil of bahamut'],
    ['Another Aloalo Island (Savage) Criterion', 'criterion', 'Another Aloalo Island (Savage) Criterion'],
    ["Another Sil'dihn Subterrane Criterion (Savage)", 'criterion-savage', "Another Sil'dihn Subterrane Criterion"],
    ['Another Mount Rokkon CRITERION', 'criterion', 'Another Mount Rokkon CRITERION'],
    ['AAC Light-heavyweight M4 (Savage)', 'raid-savage', 'AAC Light-heavyweight M4'],
    ["The Minstrel's Ballad: Endsinger's Aria (Extreme)", 'trial', "The Minstrel's Ballad: Endsinger's Aria"],
    ['The Jade Stoa (unreal)', 'trial', 'The Jade Stoa'],
    ['Crystalline Conflict (Custom Match)', 'pvp-ranked', 'Crystalline Conflict'],
    ['The Palaistra crystalline conflict', 'pvp-ranked', 'Crystalline Conflict'],
    ['Seal Rock (Seize)', 'pvp-frontlines', 'Seal Rock (Seize)'],
    ['onsal hakair (Danshig Naadam)', 'pvp-frontlines', 'onsal hakair (Danshig Naadam)'],
    ['Delubrum Reginae', 'delubrum-reginae', 'Delubrum Reginae'],
    ['Delubrum Reginae (Savage)', 'raid-savage', 'Delubrum Reginae'],
    ['Jeuno: The First Walk', 'alliance-raid', 'Jeuno: The First Walk'],
    ["the puppets' bunker", 'alliance-raid', "the puppets' bunker"],
    ['Euphrosyne', 'alliance-raid', 'Euphrosyne'],
    ['  Pandaemonium: Asphodelos  ', 'raid-normal', 'Pandaemonium: Asphodelos'],
    ['AAC Light-heavyweight M1: Black Cat', 'dungeon', 'AAC Light-heavyweight M1: Black Cat'],
    ["Eden's Gate: Resurrection", 'raid-normal', "Eden's Gate: Resurrection"],
    ['Æther Ward: Outer Ring', 'raid-normal', 'Æther Ward: Outer Ring'],
    ['Pandæmonium: Asphodelos', 'dungeon', 'Pandæmonium: Asphodelos'],
    ["eden's gate: resurrection", 'dungeon', "eden's gate: resurrection"],
    ['Alexander: The Fist of the Father (Story)', 'dungeon', 'Alexander: The Fist of the Father (Story)'],
    ['Sastasha:Seagrot', 'dungeon', 'Sastasha:Seagrot'],
    ['The Aurum Vale', 'dungeon', 'The Aurum Vale']
  ];

  it.each(cases)('%j is %s', (name, category, label) => {
    const result = classifyDuty(name);
    if (category === null) expect(result).toBeNull();
    else expect(result).toEqual({ category, label });
  });

  it('covers every category and each has its own switch, with PvP off by default', () => {
    const seen = new Set(cases.map(([, category]) => category).filter(Boolean));
    expect([...seen].sort()).toEqual(Object.keys(DUTY_SWITCHES).sort());
    expect(new Set(Object.values(DUTY_SWITCHES)).size).toBe(11);
    const off = (Object.keys(DUTY_SWITCHES) as DutyCategory[]).filter((c) => !dutySwitchOn(DEFAULT_RECORDING_DEFAULTS, c));
    expect(off.sort()).toEqual(['pvp-frontlines', 'pvp-ranked']);
  });
});
