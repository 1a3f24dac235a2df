// Log times: ISO 8601 date-times read to the millisecond, without Date's
// local-time rules, so a log reads the same on every machine.

const MS_PER_DAY = 86_400_000;

function isDigit(c: number): boolean {
	return c >= 48 && c <= 57;
}

function digits(s: string, at: number, count: number): number {
	let value = 0;
	for (let i = at; i < at + count; i++) {
		const c = s.charCodeAt(i);
		if (!isDigit(c)) return -1;
		value = value * 10 + (c - 48);
	}
	return value;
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

/**
 * Reads "YYYY-MM-DDTHH:MM[:SS[.fraction]]" followed by "Z" or a numeric
 * offset ("+HH:MM", "+HHMM", "+HH"). Fraction digits past milliseconds are
 * dropped. Returns epoch milliseconds, or null when the text is not that form.
 */
export function readIsoWithOffset(s: string): number | null {
	const n = s.length;
	if (n < 17) return null;
	const year = digits(s, 0, 4);
	if (year < 0 || s.charCodeAt(4) !== 45) return null;
	const month = digits(s, 5, 2);
	if (month < 1 || month > 12 || s.charCodeAt(7) !== 45) return null;
	const day = digits(s, 8, 2);
	if (day < 1 || day > daysInMonth(year, month)) return null;
	const sep = s.charCodeAt(10);
	if (sep !== 84 && sep !== 116) return null; // T or t
	const hour = digits(s, 11, 2);
	if (hour < 0 || hour > 23 || s.charCodeAt(13) !== 58) return null;
	const minute = digits(s, 14, 2);
	if (minute < 0 || minute > 59) return null;
	let i = 16;
	let second = 0;
	let millis = 0;
	if (s.charCodeAt(i) === 58) {
		second = digits(s, i + 1, 2);
		if (second < 0 || second > 59) return null;
		i += 3;
		const point = s.charCodeAt(i);
		if (point === 46 || point === 44) {
			i++;
			const first = i;
			let scale = 100;
			while (i < n && isDigit(s.charCodeAt(i))) {
				if (scale >= 1) millis += (s.charCodeAt(i) - 48) * scale;
				scale /= 10;
				i++;
			}
			if (i === first) return null;
		}
	}
	let offsetMinutes: number;
	const o = s.charCodeAt(i);
	if ((o === 90 || o === 122) && i + 1 === n) {
		offsetMinutes = 0;
	} else if (o === 43 || o === 45) {
		const rest = n - i - 1;
		const oh = digits(s, i + 1, 2);
		let om = 0;
		if (rest === 2) om = 0;
		else if (rest === 4) om = digits(s, i + 3, 2);
		else if (rest === 5 && s.charCodeAt(i + 3) === 58) om = digits(s, i + 4, 2);
		else return null;
		if (oh < 0 || oh > 23 || om < 0 || om > 59) return null;
		offsetMinutes = (o === 45 ? -1 : 1) * (oh * 60 + om);
	} else {
		return null;
	}
	const local =
		daysFromCivil(year, month, day) * MS_PER_DAY +
		((hour * 60 + minute) * 60 + second) * 1000 +
		millis;
	return local - offsetMinutes * 60_000;
}

function isTrimmed(s: string): boolean {
	if (s.length === 0) return true;
	const a = s.charCodeAt(0);
	const b = s.charCodeAt(s.length - 1);
	return a > 32 && a < 127 && b > 32 && b < 127;
}

/**
 * A log line's time text: first as ISO 8601 with its offset; failing that,
 * the first blank becomes "T", "Z" is appended and the text is read as UTC.
 */
export function readLogTime(text: string): number | null {
	const s = isTrimmed(text) ? text : text.trim();
	const withOffset = readIsoWithOffset(s);
	if (withOffset !== null) return withOffset;
	return readIsoWithOffset(s.replace(' ', 'T') + 'Z');
}

/** UTC text with milliseconds, e.g. "2025-01-31T20:05:00.000Z". */
export function formatLogTime(ms: number): string {
	return new Date(ms).toISOString();
}
