// Run under TZ=Pacific/Auckland as well as TZ=UTC: no reading may depend on
// the machine's zone.
import { describe, expect, it } from 'vitest';
import { formatLogTime, readLogTime, readLogTimeIn, TimeFieldReader } from './time.js';
import { parse } from './lines.fixture.js';

const read = (text: string) => {
  const ms = readLogTime(text);
  return ms === null ? null : formatLogTime(ms);
};

const TIMES = [
  '2024-03-09T20:00:01.1234567-05:00',
  '2024-03-09T20:00:01.9999999+00:00',
  '2024-03-01T05:30:00.000+13:00',
  '2024-01-01T00:00:00Z',
  '2024-01-01T12:00:00+0530',
  '2024-01-01T12:00+01:00',
  '  2024-01-01T12:00:00.5+01:00 ',
  '2024-04-07T02:30:00.250',
  '2024-09-29 02:30:00',
  '',
  '2024-01-01',
  '2024-13-01T00:00:00Z',
  '2023-02-29T00:00:00Z',
  '2024-01-01T24:00:00Z',
  '2024-01-01 12:00:00+01:00',
  '2024-01-01T12:00:00Zjunk',
  '2024-01-01T12:00:00+01:0',
  '2024-01-01T12:00:00+01x00',
  '2024-01-01T12:00:00+0100x',
  '2024-01-01T12:00:00+24:00',
  '2024-01-01T12:00:00-01:60',
  '2024-01-01T12:00:00+1:00',
  '2024-01-01T12:00:00.+01:00',
  '2024-01-01T12:00:0',
  '2024-01-01T12:00:',
  'Version 2.6.9.7'
];

describe('log time', () => {
  it.each([
    ['writer form with offset', '2024-03-09T20:00:01.1234567-05:00', '2024-03-10T01:00:01.123Z'],
    ['finer digits are dropped, not rounded', '2024-03-09T20:00:01.9999999+00:00', '2024-03-09T20:00:01.999Z'],
    ['offset across midnight and a leap day', '2024-03-01T05:30:00.000+13:00', '2024-02-29T16:30:00.000Z'],
    ['Z designator', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00.000Z'],
    ['compact offset', '2024-01-01T12:00:00+0530', '2024-01-01T06:30:00.000Z'],
    ['no seconds', '2024-01-01T12:00+01:00', '2024-01-01T11:00:00.000Z'],
    ['blanks around are trimmed', '  2024-01-01T12:00:00.5+01:00 ', '2024-01-01T11:00:00.500Z'],
    ['no offset reads as UTC', '2024-04-07T02:30:00.250', '2024-04-07T02:30:00.250Z'],
    ['blank separator reads as UTC', '2024-09-29 02:30:00', '2024-09-29T02:30:00.000Z'],
    ['year before 1970', '1969-12-31T23:59:59.999Z', '1969-12-31T23:59:59.999Z']
  ])('%s', (_name, text, expected) => {
    expect(read(text)).toBe(expected);
  });

  it.each([
    ['empty', ''],
    ['date only', '2024-01-01'],
    ['month 13', '2024-13-01T00:00:00Z'],
    ['30 February', '2023-02-29T00:00:00Z'],
    ['hour 24', '2024-01-01T24:00:00Z'],
    ['blank separator and an offset', '2024-01-01 12:00:00+01:00'],
    ['trailing text', '2024-01-01T12:00:00Zjunk'],
    ['not a time', 'Version 2.6.9.7']
  ])('no time: %s', (_name, text) => {
    expect(readLogTime(text)).toBeNull();
  });

  // The parser reads a time where it lies in a line, and the usual forms from the line's
  // bytes where each is one character: neither may read a field another way.
  const bytesOf = (text: string) => new Uint8Array(Array.from(text, (c) => c.charCodeAt(0) & 0xff));

  it.each(TIMES)('reads %j in place as readLogTime does, and from the bytes only as it does', (text) => {
    const line = `21|${text}|10FF0001`;
    const end = 3 + text.length;
    expect(readLogTimeIn(line, 3, end)).toBe(readLogTime(text));
    const reader = new TimeFieldReader();
    const at = reader.fieldEnd(bytesOf(line), 3, line.length);
    if (at >= 0) {
      expect(at).toBe(end);
      expect(reader.time).toBe(readLogTime(text));
    } else {
      expect(/^\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d([.,]\d+)?)?(Z|[+-]\d\d(:?\d\d)?)$/.test(text) && readLogTime(text) !== null).toBe(false);
    }
  });

  it.each([
    ['the field goes on after the time', '21|2024-01-01T12:00:00Zx|1'],
    ['no bar after the time before the limit', '21|2024-01-01T12:00:00.123-05:00'],
    ['a byte that is not ASCII in the offset', '21|2024-01-01T12:00:00+05:\u00b00|1'],
    ['a byte that is not ASCII in a digit', '21|2024-01-01T12:0\u00b0:00Z|1']
  ])('leaves a field to the text reader when %s', (_name, line) => {
    expect(new TimeFieldReader().fieldEnd(bytesOf(line), 3, line.length)).toBe(-1);
  });

  it('places offset-less lines the same whatever the zone, across a DST change', () => {
    // 2024-04-07 03:00 is when Auckland's clocks go back: local readings would differ.
    const result = parse('260|2024-04-07T02:30:00.000|1|1|1|1|h', '260|2024-04-07 02:31:00.000|0|0|1|1|h');
    expect(result.encounters[0]).toMatchObject({
      started_at: '2024-04-07T02:30:00.000Z',
      ended_at: '2024-04-07T02:31:00.000Z'
    });
  });

  it('runs in the zone it reports', () => {
    const zoneName = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const offset = new Date(Date.UTC(2024, 0, 15)).getTimezoneOffset();
    if (zoneName === 'Pacific/Auckland') expect(offset).toBe(-780);
    if (zoneName === 'UTC' || zoneName === 'Etc/UTC') expect(offset).toBe(0);
  });
});
