// The canonical JSON text of a parse result and the log's source hash.
// Canonical form: members sorted by key at every depth (UTF-16 code order),
// arrays in order, no whitespace, numbers as the shortest text that reads back
// to the same double, and a number that is not finite written as null.

import type { ActParseResult } from './types.js';

function writeValue(value: unknown, out: string[]): void {
	if (value === null || value === undefined) {
		out.push('null');
	} else if (typeof value === 'number') {
		// JavaScript's number text is the shortest round-trip form (and -0 reads "0").
		out.push(Number.isFinite(value) ? JSON.stringify(value) : 'null');
	} else if (typeof value === 'string') {
		// JSON.stringify escapes exactly the quote, the backslash and the controls below U+0020.
		out.push(JSON.stringify(value));
	} else if (typeof value === 'boolean') {
		out.push(value ? 'true' : 'false');
	} else if (Array.isArray(value)) {
		out.push('[');
		value.forEach((item, i) => {
			if (i > 0) out.push(',');
			writeValue(item, out);
		});
		out.push(']');
	} else if (typeof value === 'object') {
		const record = value as Record<string, unknown>;
		const keys = Object.keys(record)
			.filter((key) => record[key] !== undefined)
			.sort();
		out.push('{');
		keys.forEach((key, i) => {
			if (i > 0) out.push(',');
			out.push(JSON.stringify(key), ':');
			writeValue(record[key], out);
		});
		out.push('}');
	} else {
		throw new TypeError(`A ${typeof value} has no JSON form.`);
	}
}

/** The canonical JSON text of a JSON-shaped value. */
export function canonicalJson(value: unknown): string {
	const out: string[] = [];
	writeValue(value, out);
	return out.join('');
}

function hex(bytes: ArrayBuffer): string {
	return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Lower-case hex SHA-256 of the UTF-8 bytes of the result's canonical text: the log's identity. */
export async function actSourceHash(result: ActParseResult): Promise<string> {
	const whole = {
		fights: result.fights,
		encounters: result.encounters,
		markers: result.markers,
		sync_points: result.sync_points,
		zone_changes: result.zone_changes,
		local_player: result.local_player
	};
	const bytes = new TextEncoder().encode(canonicalJson(whole));
	return hex(await crypto.subtle.digest('SHA-256', bytes));
}
