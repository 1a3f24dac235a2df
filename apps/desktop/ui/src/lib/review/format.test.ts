import { describe, expect, it } from 'vitest';
import type { GroupMember } from '../api/types';
import { defaultClipName, formatClock, formatSignedMs, initials, jobStyle, phaseAt } from './format';

const member = (user_id: string, character_name: string | null, username: string): GroupMember => ({
  user_id,
  character_name,
  username,
  role: 'member',
  joined_at: '2026-01-01T00:00:00.000Z'
});

describe('review text rules', () => {
  it.each([
    [7, '0:07'],
    [7.99, '0:07'],
    [75 * 60 + 3, '75:03'],
    [750, '12:30'],
    [-4, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
    [undefined, '0:00']
  ])('formatClock(%s) = %s', (seconds, text) => expect(formatClock(seconds as number)).toBe(text));

  it.each([
    [-12500, '\u221212 500 ms'],
    [350, '+350 ms'],
    [0, '0 ms'],
    [-0.4, '0 ms'],
    [1234567.6, '+1 234 568 ms'],
    [-999, '\u2212999 ms']
  ])('formatSignedMs(%s) = %s', (ms, text) => expect(formatSignedMs(ms)).toBe(text));

  it.each([
    [null, { role: 'unknown', color: '#777' }],
    ['', { role: 'unknown', color: '#777' }],
    ['war', { role: 'tank', color: '#c44b4b' }],
    ['SGE', { role: 'heal', color: '#7fc99a' }],
    ['Pct', { role: 'dps', color: '#cf78b5' }],
    ['Mira', { role: 'unknown', color: '#888' }]
  ])('jobStyle(%s)', (job, style) => expect(jobStyle(job)).toEqual(style));

  it.each([
    ['mira vale', 'MV'],
    ['  ana   bo  cy ', 'AB'],
    ['solo', 'S'],
    ['', '··'],
    [null, '··']
  ])('initials(%s) = %s', (name, text) => expect(initials(name)).toBe(text));

  const encounter = {
    phase_definitions: [
      { key: 'p1', name: 'Phase 1' },
      { key: 'p2', name: 'Phase 2' },
      { key: 'p3', name: 'Phase 3' }
    ]
  };
  it.each([
    [encounter, 300, 0, 'Phase 1'],
    [encounter, 300, 99.9, 'Phase 1'],
    [encounter, 300, 100, 'Phase 2'],
    [encounter, 300, 300, 'Phase 3'],
    [encounter, 300, 900, 'Phase 3'],
    [encounter, 300, -5, 'Phase 1'],
    [encounter, 0, 10, ''],
    [{ phase_definitions: [] }, 300, 10, ''],
    [null, 300, 10, '']
  ])('phaseAt(%#)', (enc, duration, time, name) => expect(phaseAt(enc, duration, time)).toBe(name));

  const members = [member('u-1', '  Mira Vale ', 'mira'), member('u-2', null, 'bo'), member('u-3', '   ', 'cy')];
  it.each([
    [{ encounter_key: 'fru', sort_order: 2 }, 'u-1', 'fru-pull3-Mira Vale.mkv'],
    [{ encounter_key: null, sort_order: 0 }, 'u-2', 'pull-pull1-bo.mkv'],
    [{ encounter_key: 'm7s', sort_order: 4 }, 'u-3', 'm7s-pull5-cy.mkv'],
    [{ encounter_key: 'm7s', sort_order: 4 }, 'u-9', 'm7s-pull5-pov.mkv'],
    [null, null, 'pull-pull0-pov.mkv']
  ])('defaultClipName(%#)', (pull, uploader, name) =>
    expect(defaultClipName(pull, uploader ? { uploader_id: uploader } : null, members)).toBe(name)
  );
});
