// Builders of realistic network-log lines for the tests. Times are seconds
// after 2024-03-09 20:00:00 at the log writer's offset of -05:00.

import { parseActLog } from './parser.js';
import type { ActParseResult } from './types.js';

export const BASE_MS = Date.UTC(2024, 2, 10, 1, 0, 0);

export const ALICE = ['10FF0001', 'Alice Example'] as const;
export const BOB = ['10FF0002', 'Bob Example'] as const;
export const ATHENA = ['40001234', 'Athena'] as const;
export const PALLAS = ['40005678', 'Pallas Athena'] as const;

/** The writer's time text: seven fraction digits and a numeric offset. */
export function logTime(sec: number): string {
  const local = new Date(BASE_MS + Math.round(sec * 1000) - 5 * 3_600_000).toISOString();
  return local.replace('Z', '0000-05:00');
}

/** The UTC text the parser writes for that moment. */
export function utc(sec: number): string {
  return new Date(BASE_MS + Math.round(sec * 1000)).toISOString();
}

/** A line with its fields after the time and the writer's trailing hash field. */
export function line(type: string, sec: number, ...fields: string[]): string {
  return [type, logTime(sec), ...fields, '0123456789abcdef'].join('|');
}

/** A line ending right after its last given field (the fields after it are absent). */
export function bare(type: string, sec: number, ...fields: string[]): string {
  return [type, logTime(sec), ...fields].join('|');
}

export const zone = (sec: number, id = '4B4', name = 'Anabaseios: The Twelfth Circle (Savage)') => line('01', sec, id, name);
export const engage = (sec: number) => line('00', sec, '0839', '', 'Engage!');
export const cast = (sec: number, who: readonly [string, string] = ATHENA, ability = ['8682', 'Paradeigma']) =>
  line('20', sec, who[0], who[1], ability[0], ability[1], ALICE[0], ALICE[1], '4.700', '100.00', '100.00', '0.00', '-3.14');
export const use = (sec: number, who: readonly [string, string] = ATHENA, ability = ['8682', 'Paradeigma']) =>
  line('21', sec, who[0], who[1], ability[0], ability[1], ALICE[0], ALICE[1], '750003', '5A10000');
export const countdown = (sec: number, result = '00', seconds = '15') => line('268', sec, ALICE[0], '0049', seconds, result, ALICE[1]);
export const director = (sec: number, command: string) => line('33', sec, '80037569', command, '00', '00', '00', '00');
export const combat = (sec: number, inCombat: '0' | '1', changed = '1') => line('260', sec, inCombat, inCombat, changed, changed);
export const other = (sec: number) => line('37', sec, ALICE[0], ALICE[1], '00001234', '120000', '120000');

export function parse(...lines: string[]): ActParseResult {
  return parseActLog(lines.join('\n'));
}
