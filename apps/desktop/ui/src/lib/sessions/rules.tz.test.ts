// Local-time rules, run again in several time zones.
import { describe, expect, it } from 'vitest';
import { captureTime, defaultSessionTitle, localInputToIso } from './rules';

describe('local times', () => {
  it.each([
    [new Date(2026, 2, 5, 0, 5), 'Thursday · Mar 5'],
    [new Date(2026, 2, 5, 23, 59), 'Thursday · Mar 5'],
    [new Date(2026, 11, 31, 12, 0), 'Thursday · Dec 31']
  ])('the default title of %s is %j', (today, expected) => {
    expect(defaultSessionTitle(today, 'en-US')).toBe(expected);
  });

  it.each([
    ['2026-03-05T20:00', new Date(2026, 2, 5, 20, 0)],
    ['2026-03-29T02:30', new Date(2026, 2, 29, 2, 30)],
    ['2026-03-05T20:00:30', new Date(2026, 2, 5, 20, 0, 30)]
  ])('"Starts at" %s is sent as its UTC instant', (value, local) => {
    const sent = localInputToIso(value);
    expect(sent).toBe(local.toISOString());
    expect(sent).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.000Z$/);
  });

  it.each(['', '   ', 'tomorrow', '2026-13-05T20:00', '2026-02-30T20:00', '2026-03-05T24:00', '2026-03-05T20:60'])(
    '"Starts at" %j sends nothing',
    (value) => {
      expect(localInputToIso(value)).toBeNull();
    }
  );

  it('a capture time reads the local weekday and a two-digit hour and minute', () => {
    const at = new Date(2026, 2, 5, 7, 4).getTime();
    expect(captureTime(at, 'en-GB')).toBe('Thu · 07:04');
  });
});
