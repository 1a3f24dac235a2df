// The canonical JSON text of a parse result and the log's source hash.
// Canonical form: members sorted by key at every depth (UTF-16 code order),
// arrays in order, no whitespace, numbers as the shortest text that reads back
// to the same double, and a number that is not finite written as null.

import { Sha256 } from './sha256.js';
import type { ActParseResult } from './types.js';

/** Where the canonical text goes, piece by piece. */
export interface JsonSink {
	write(text: string): void;
}

// The members of the last object met at each depth, in canonical order with their
// quoted names: the records of a result share a few shapes, so few are sorted.
interface MemberOrder {
	keys: string[];
	sorted: string[];
	names: string[];
}

function memberOrder(record: Record<string, unknown>, orders: MemberOrder[], depth: number): MemberOrder {
	const keys = Object.keys(record);
	const last = orders[depth];
	if (last !== undefined && last.keys.length === keys.length && last.keys.every((key, i) => key === keys[i])) return last;
	const sorted = [...keys].sort();
	const order = { keys, sorted, names: sorted.map((key) => JSON.stringify(key) + ':') };
	orders[depth] = order;
	return order;
}

function writeValue(value: unknown, out: JsonSink, orders: MemberOrder[], depth: number): void {
	if (value === null || value === undefined) {
		out.write('null');
	} else if (typeof value === 'number') {
		// JavaScript's number text is the shortest round-trip form (and -0 reads "0").
		out.write(Number.isFinite(value) ? JSON.stringify(value) : 'null');
	} else if (typeof value === 'string') {
		// JSON.stringify escapes exactly the quote, the backslash and the controls below U+0020.
		out.write(JSON.stringify(value));
	} else if (typeof value === 'boolean') {
		out.write(value ? 'true' : 'false');
	} else if (Array.isArray(value)) {
		out.write('[');
		value.forEach((item, i) => {
			if (i > 0) out.write(',');
			writeValue(item, out, orders, depth + 1);
		});
		out.write(']');
	} else if (typeof value === 'object') {
		const record = value as Record<string, unknown>;
		const { sorted, names } = memberOrder(record, orders, depth);
		out.write('{');
		let first = true;
		for (let i = 0; i < sorted.length; i++) {
			const member = record[sorted[i]];
			if (member === undefined) continue;
			out.write(first ? names[i] : ',' + names[i]);
			first = false;
			writeValue(member, out, orders, depth + 1);
		}
		out.write('}');
	} else {
		throw new TypeError(`A ${typeof value} has no JSON form.`);
	}
}

/** Writes the canonical JSON text of a JSON-shaped value into `sink`. */
export function writeCanonicalJson(value: unknown, sink: JsonSink): void {
	writeValue(value, sink, [], 0);
}

/** The canonical JSON text of a JSON-shaped value. */
export function canonicalJson(value: unknown): string {
	const out: string[] = [];
	writeCanonicalJson(value, { write: (text) => out.push(text) });
	return out.join('');
}

// Pieces are joined up to this many code units before they are encoded.
const PENDING_UNITS = 1 << 14;

/**
 * A sink that hashes the UTF-8 bytes of what is written, through a fixed buffer: no
 * string or array ever holds the whole text.
 */
export class Utf8HashSink implements JsonSink {
	private readonly sha = new Sha256();
	private readonly encoder = new TextEncoder();
	private readonly buffer = new Uint8Array(1 << 20);
	private used = 0;
	private pending = '';

	write(text: string): void {
		this.pending += text;
		if (this.pending.length >= PENDING_UNITS) this.encodePending();
	}

	/** Lower-case hex SHA-256 of all that was written. */
	digestHex(): string {
		this.encodePending();
		this.sha.update(this.buffer.subarray(0, this.used));
		this.used = 0;
		return this.sha.digestHex();
	}

	private encodePending(): void {
		let text = this.pending;
		this.pending = '';
		for (;;) {
			// encodeInto stops before a character that does not fit, never inside one.
			const { read, written } = this.encoder.encodeInto(text, this.buffer.subarray(this.used));
			this.used += written;
			if (read >= text.length) return;
			text = text.slice(read);
			this.sha.update(this.buffer.subarray(0, this.used));
			this.used = 0;
		}
	}
}

function wholeResult(result: ActParseResult) {
	return {
		fights: result.fights,
		encounters: result.encounters,
		markers: result.markers,
		sync_points: result.sync_points,
		zone_changes: result.zone_changes,
		local_player: result.local_player
	};
}

/** Lower-case hex SHA-256 of the UTF-8 bytes of the result's canonical text: the log's identity. */
export function actSourceHashSync(result: ActParseResult): string {
	const sink = new Utf8HashSink();
	writeCanonicalJson(wholeResult(result), sink);
	return sink.digestHex();
}

/** actSourceHashSync, as a promise. */
export async function actSourceHash(result: ActParseResult): Promise<string> {
	return actSourceHashSync(result);
}
