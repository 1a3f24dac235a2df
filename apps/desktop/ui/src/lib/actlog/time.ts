// Log times: ISO 8601 date-times read to the millisecond, without Date's
// local-time rules, so a log reads the same on every machine.

const MS_PER_DAY = 86_400_000;

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

// The digit at s[i], or a number so far below zero that any reading it joins stays below.
function digitAt(s: string, i: number): number {
  const d = s.charCodeAt(i) - 48;
  return d >= 0 && d <= 9 ? d : -1e6;
}

// Two and four digits from s[i]; below zero unless all are digits.
function two(s: string, i: number): number {
  return digitAt(s, i) * 10 + digitAt(s, i + 1);
}

function four(s: string, i: number): number {
  return digitAt(s, i) * 1000 + digitAt(s, i + 1) * 100 + digitAt(s, i + 2) * 10 + digitAt(s, i + 3);
}

function isLeapYear(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function daysInMonth(y: number, m: number): number {
  return m === 2 && isLeapYear(y) ? 29 : MONTH_DAYS[m - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
function daysFromCivil(y: number, m: number, d: number): number {
  const yy = m <= 2 ? y - 1 : y;
  const era = Math.floor(yy / 400);
  const yoe = yy - era * 400;
  const mp = (m + 9) % 12;
  const doy = Math.floor((153 * mp + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

// The last date read: a log's lines share a few dates.
let lastDate = -1;
let lastDays = 0;

function daysOf(y: number, m: number, d: number): number {
  const key = (y * 16 + m) * 32 + d;
  if (key !== lastDate) {
    lastDays = daysFromCivil(y, m, d);
    lastDate = key;
  }
  return lastDays;
}

const FRACTION_SCALE = [100, 10, 1];

// readIsoWithOffset on s[start, end), without taking the text out of s.
function readIsoIn(s: string, start: number, end: number): number | null {
  if (end - start < 17) return null;
  const year = four(s, start);
  if (year < 0 || s.charCodeAt(start + 4) !== 45) return null;
  const month = two(s, start + 5);
  if (month < 1 || month > 12 || s.charCodeAt(start + 7) !== 45) return null;
  const day = two(s, start + 8);
  if (day < 1 || day > daysInMonth(year, month)) return null;
  const sep = s.charCodeAt(start + 10);
  if (sep !== 84 && sep !== 116) return null; // T or t
  const hour = two(s, start + 11);
  if (hour < 0 || hour > 23 || s.charCodeAt(start + 13) !== 58) return null;
  const minute = two(s, start + 14);
  if (minute < 0 || minute > 59) return null;
  let i = start + 16;
  let second = 0;
  let millis = 0;
  if (s.charCodeAt(i) === 58) {
    if (i + 3 > end) return null;
    second = two(s, i + 1);
    if (second < 0 || second > 59) return null;
    i += 3;
    const point = i < end ? s.charCodeAt(i) : -1;
    if (point === 46 || point === 44) {
      i++;
      const first = i;
      // Digits past milliseconds are read over and dropped.
      while (i < end && isDigit(s.charCodeAt(i))) {
        const k = i - first;
        if (k < 3) millis += (s.charCodeAt(i) - 48) * FRACTION_SCALE[k];
        i++;
      }
      if (i === first) return null;
    }
  }
  let offsetMinutes: number;
  const o = i < end ? s.charCodeAt(i) : -1;
  if ((o === 90 || o === 122) && i + 1 === end) {
    offsetMinutes = 0;
  } else if (o === 43 || o === 45) {
    const rest = end - i - 1;
    let om: number;
    if (rest === 2) om = 0;
    else if (rest === 4) om = two(s, i + 3);
    else if (rest === 5 && s.charCodeAt(i + 3) === 58) om = two(s, i + 4);
    else return null;
    const oh = two(s, i + 1);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return null;
    offsetMinutes = (o === 45 ? -1 : 1) * (oh * 60 + om);
  } else {
    return null;
  }
  const local = daysOf(year, month, day) * MS_PER_DAY + ((hour * 60 + minute) * 60 + second) * 1000 + millis;
  return local - offsetMinutes * 60_000;
}

/**
 * Reads "YYYY-MM-DDTHH:MM[:SS[.fraction]]" followed by "Z" or a numeric
 * offset ("+HH:MM", "+HHMM", "+HH"). Fraction digits past milliseconds are
 * dropped. Returns epoch milliseconds, or null when the text is not that form.
 */
export function readIsoWithOffset(s: string): number | null {
  return readIsoIn(s, 0, s.length);
}

function isTrimmedIn(s: string, start: number, end: number): boolean {
  if (end === start) return true;
  const a = s.charCodeAt(start);
  const b = s.charCodeAt(end - 1);
  return a > 32 && a < 127 && b > 32 && b < 127;
}

/**
 * A log line's time text: first as ISO 8601 with its offset; failing that,
 * the first blank becomes "T", "Z" is appended and the text is read as UTC.
 */
export function readLogTime(text: string): number | null {
  return readLogTimeIn(text, 0, text.length);
}

/** readLogTime of s[start, end); the usual form is read in place. */
export function readLogTimeIn(s: string, start: number, end: number): number | null {
  if (isTrimmedIn(s, start, end)) {
    const t = readIsoIn(s, start, end);
    if (t !== null) return t;
  }
  const text = s.slice(start, end);
  const trimmed = isTrimmedIn(text, 0, text.length) ? text : text.trim();
  const withOffset = readIsoIn(trimmed, 0, trimmed.length);
  if (withOffset !== null) return withOffset;
  return readIsoWithOffset(trimmed.replace(' ', 'T') + 'Z');
}

// The same readings from bytes, for text whose characters are its bytes: a string's
// characters each cost far more to read than a byte array's elements. A byte that is
// not ASCII fails every test here, as the U+FFFD it decodes to would.
function digitIn(b: Uint8Array, i: number): number {
  const d = b[i] - 48;
  return d >= 0 && d <= 9 ? d : -1e6;
}

function twoIn(b: Uint8Array, i: number): number {
  return digitIn(b, i) * 10 + digitIn(b, i + 1);
}

/**
 * Reads a line's time field from the line's bytes (one byte a character) when it holds
 * a time in the form of readIsoWithOffset and nothing else: `fieldEnd` gives the place
 * of the bar that ends the field, and `time` the reading readLogTimeIn gives the field.
 * Any other field is left to readLogTimeIn.
 */
export class TimeFieldReader {
  time = 0;

  /** The bar closing a time at bytes[start] before `limit`, or -1 (read the field another way). */
  fieldEnd(b: Uint8Array, start: number, limit: number): number {
    if (limit - start < 18) return -1;
    const year = digitIn(b, start) * 1000 + digitIn(b, start + 1) * 100 + digitIn(b, start + 2) * 10 + digitIn(b, start + 3);
    const month = twoIn(b, start + 5);
    const day = twoIn(b, start + 8);
    const hour = twoIn(b, start + 11);
    const minute = twoIn(b, start + 14);
    const sep = b[start + 10];
    if (
      year < 0 ||
      b[start + 4] !== 45 ||
      month < 1 ||
      month > 12 ||
      b[start + 7] !== 45 ||
      day < 1 ||
      (sep !== 84 && sep !== 116) ||
      hour < 0 ||
      hour > 23 ||
      b[start + 13] !== 58 ||
      minute < 0 ||
      minute > 59 ||
      day > daysInMonth(year, month)
    ) {
      return -1;
    }
    let i = start + 16;
    let second = 0;
    let millis = 0;
    if (b[i] === 58) {
      if (i + 3 > limit) return -1;
      second = twoIn(b, i + 1);
      if (second < 0 || second > 59) return -1;
      i += 3;
      const point = b[i];
      if (point === 46 || point === 44) {
        i++;
        const first = i;
        while (i < limit && isDigit(b[i])) {
          const k = i - first;
          if (k < 3) millis += (b[i] - 48) * FRACTION_SCALE[k];
          i++;
        }
        if (i === first) return -1;
      }
    }
    let offsetMinutes = 0;
    const o = b[i];
    if (o === 90 || o === 122) {
      i++;
    } else if (o === 43 || o === 45) {
      if (i + 3 > limit) return -1;
      const oh = twoIn(b, i + 1);
      let om = 0;
      let j = i + 3;
      if (b[j] === 58) {
        if (j + 3 > limit) return -1;
        om = twoIn(b, j + 1);
        j += 3;
      } else if (j + 2 <= limit && isDigit(b[j]) && isDigit(b[j + 1])) {
        om = twoIn(b, j);
        j += 2;
      }
      if (oh < 0 || oh > 23 || om < 0 || om > 59) return -1;
      offsetMinutes = (o === 45 ? -1 : 1) * (oh * 60 + om);
      i = j;
    } else {
      return -1;
    }
    if (i >= limit || b[i] !== 124) return -1;
    const local = daysOf(year, month, day) * MS_PER_DAY + ((hour * 60 + minute) * 60 + second) * 1000 + millis;
    this.time = local - offsetMinutes * 60_000;
    return i;
  }
}

// The date of the last time written, as the character codes of "YYYY-MM-DD".
let formatDay = NaN;
const formatDate: number[] = [];

// Makes formatDate the date of a day since the epoch; false for a year outside 0000-9999.
function setFormatDay(days: number): boolean {
  if (days === formatDay) return true;
  // Days to a civil date, the inverse of daysFromCivil.
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const d = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const m = mp < 10 ? mp + 3 : mp - 9;
  const y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  if (y < 0 || y > 9999) return false;
  const dateText = `${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
  for (let i = 0; i < 10; i++) formatDate[i] = dateText.charCodeAt(i);
  formatDay = days;
  return true;
}

/** UTC text with milliseconds, e.g. "2025-01-31T20:05:00.000Z" (as Date's toISOString writes it). */
export function formatLogTime(ms: number): string {
  if (!Number.isInteger(ms)) return new Date(ms).toISOString();
  const days = Math.floor(ms / MS_PER_DAY);
  // Years outside 0000-9999 take a sign and six digits; Date writes those (and throws for a bad time).
  if (!setFormatDay(days)) return new Date(ms).toISOString();
  let rest = ms - days * MS_PER_DAY;
  const milli = rest % 1000;
  rest = (rest - milli) / 1000;
  const second = rest % 60;
  rest = (rest - second) / 60;
  const minute = rest % 60;
  const hour = (rest - minute) / 60;
  const f = formatDate;
  return String.fromCharCode(
    f[0],
    f[1],
    f[2],
    f[3],
    f[4],
    f[5],
    f[6],
    f[7],
    f[8],
    f[9],
    84,
    48 + ((hour / 10) | 0),
    48 + (hour % 10),
    58,
    48 + ((minute / 10) | 0),
    48 + (minute % 10),
    58,
    48 + ((second / 10) | 0),
    48 + (second % 10),
    46,
    48 + ((milli / 100) | 0),
    48 + (((milli / 10) | 0) % 10),
    48 + (milli % 10),
    90
  );
}

/** The characters of a usual formatLogTime text are this many bytes. */
export const LOG_TIME_BYTES = 24;

/**
 * Writes formatLogTime(ms) as bytes at out[at] (LOG_TIME_BYTES of them); false, with nothing
 * written, for a time whose text is not of the usual form (write that text instead).
 */
export function writeLogTime(ms: number, out: Uint8Array, at: number): boolean {
  if (!Number.isInteger(ms)) return false;
  const days = Math.floor(ms / MS_PER_DAY);
  if (!setFormatDay(days)) return false;
  let rest = ms - days * MS_PER_DAY;
  const milli = rest % 1000;
  rest = (rest - milli) / 1000;
  const second = rest % 60;
  rest = (rest - second) / 60;
  const minute = rest % 60;
  const hour = (rest - minute) / 60;
  const f = formatDate;
  for (let i = 0; i < 10; i++) out[at + i] = f[i];
  out[at + 10] = 84;
  out[at + 11] = 48 + ((hour / 10) | 0);
  out[at + 12] = 48 + (hour % 10);
  out[at + 13] = 58;
  out[at + 14] = 48 + ((minute / 10) | 0);
  out[at + 15] = 48 + (minute % 10);
  out[at + 16] = 58;
  out[at + 17] = 48 + ((second / 10) | 0);
  out[at + 18] = 48 + (second % 10);
  out[at + 19] = 46;
  out[at + 20] = 48 + ((milli / 100) | 0);
  out[at + 21] = 48 + (((milli / 10) | 0) % 10);
  out[at + 22] = 48 + (milli % 10);
  out[at + 23] = 90;
  return true;
}
