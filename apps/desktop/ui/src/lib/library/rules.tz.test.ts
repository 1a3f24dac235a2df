// The timeline's day arithmetic, run again in several time zones (scripts/test.sh).
import { describe, expect, it } from 'vitest';
import { clockText, dayInstant, dayTitle, localMidnight, stepDay, todayText } from './rules';

describe('timeline days', () => {
  it.each([
    ['2025-03-01', -1, '2025-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-01-01', -1, '2024-12-31'],
    ['2025-01-31', 1, '2025-02-01'],
    // daylight-saving changes: Europe (last Sunday of March and October), New Zealand (April, September)
    ['2026-03-28', 1, '2026-03-29'],
    ['2026-03-29', 1, '2026-03-30'],
    ['2026-03-30', -1, '2026-03-29'],
    ['2026-10-25', 1, '2026-10-26'],
    ['2026-10-25', -1, '2026-10-24'],
    ['2026-04-05', 1, '2026-04-06'],
    ['2026-09-27', -1, '2026-09-26'],
    ['2026-09-27', 1, '2026-09-28'],
    ['yesterday', 1, 'yesterday'],
    ['2025-02-30', 1, '2025-02-30'],
    ['', -1, '']
  ])('%j stepped by %j is %j', (day, by, next) => {
    expect(stepDay(day, by)).toBe(next);
  });

  it('thirty steps forward and back across a change land on the same day', () => {
    let day = '2026-03-15';
    for (let i = 0; i < 30; i += 1) day = stepDay(day, 1);
    expect(day).toBe('2026-04-14');
    for (let i = 0; i < 30; i += 1) day = stepDay(day, -1);
    expect(day).toBe('2026-03-15');
  });

  it.each([
    ['2025-03-05', '2025-03-05T12:00:00.000Z'],
    ['2026-03-29', '2026-03-29T12:00:00.000Z'],
    ['2024-02-29', '2024-02-29T12:00:00.000Z'],
    ['2025-02-29', null],
    ['5 March', null]
  ])('the day %j is asked as %j whatever the zone', (day, instant) => {
    expect(dayInstant(day)).toBe(instant);
  });

  it('today is the local calendar date, also just after and before local midnight', () => {
    expect(todayText(new Date(2026, 0, 1, 0, 0, 30))).toBe('2026-01-01');
    expect(todayText(new Date(2025, 11, 31, 23, 59, 59))).toBe('2025-12-31');
    expect(localMidnight(todayText(new Date(2026, 2, 29, 13)))?.getTime()).toBe(new Date(2026, 2, 29).getTime());
  });

  it.each([
    ['2025-03-05', 'Wednesday · Mar 5'],
    ['2026-03-29', 'Sunday · Mar 29'],
    ['2026-09-27', 'Sunday · Sep 27'],
    ['nonsense', '']
  ])('the title of %j is %j', (day, title) => {
    expect(dayTitle(day, 'en-US')).toBe(title);
  });

  it('clock texts are local 24-hour times', () => {
    expect(clockText(new Date(2025, 2, 5, 21, 5).toISOString())).toBe('21:05');
    expect(clockText(new Date(2025, 2, 5, 7, 9).toISOString())).toBe('07:09');
  });
});
