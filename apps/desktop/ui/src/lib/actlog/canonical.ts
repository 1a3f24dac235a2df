// The canonical JSON text of a parse result and the log's source hash.
// Canonical form: members sorted by key at every depth (UTF-16 code order),
// arrays in order, no whitespace, numbers as the shortest text that reads back
// to the same double, and a number that is not finite written as null.

import { M, NONE, S, type MarkerColumns, type MetadataTable, type SyncPointColumns, type TextTable } from './columns.js';
import type { ActParseColumns } from './parser.js';
import { Sha256 } from './sha256.js';
import { formatLogTime, LOG_TIME_BYTES, writeLogTime } from './time.js';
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

// ---- the hash of a parse whose markers and sync points are in columns

const encoder = new TextEncoder();
const ascii = (text: string) => encoder.encode(text);

/** Bytes written through a fixed buffer into a SHA-256. */
class HashedBytes implements JsonSink {
  private readonly sha = new Sha256();
  readonly buffer = new Uint8Array(1 << 16);
  used = 0;

  /** Room for `count` more bytes in the buffer (count at most its size). */
  room(count: number): void {
    if (this.used + count > this.buffer.length) this.flush();
  }

  bytes(piece: Uint8Array): void {
    const n = piece.length;
    if (n > this.buffer.length) {
      this.flush();
      this.sha.update(piece);
      return;
    }
    this.room(n);
    const buffer = this.buffer;
    let at = this.used;
    for (let i = 0; i < n; i++) buffer[at++] = piece[i];
    this.used = at;
  }

  /** Any text, as UTF-8. */
  write(text: string): void {
    for (;;) {
      const { read, written } = encoder.encodeInto(text, this.buffer.subarray(this.used));
      this.used += written;
      if (read >= text.length) return;
      text = text.slice(read);
      this.flush();
    }
  }

  digestHex(): string {
    this.flush();
    return this.sha.digestHex();
  }

  private flush(): void {
    this.sha.update(this.buffer.subarray(0, this.used));
    this.used = 0;
  }
}

const NULL_BYTES = ascii('null');

/** The canonical bytes of texts, numbers and metadata records, each made once. */
class CanonicalPieces {
  private readonly quoted: (Uint8Array | undefined)[] = [];
  private readonly numbers: (Uint8Array | undefined)[] = [];
  private readonly metadata: (Uint8Array | undefined)[] = [];

  constructor(
    private readonly texts: TextTable,
    private readonly records: MetadataTable | null
  ) {}

  text(n: number): Uint8Array {
    if (n === NONE) return NULL_BYTES;
    return (this.quoted[n] ??= encoder.encode(JSON.stringify(this.texts.texts[n])));
  }

  encounter(n: number): Uint8Array {
    if (n === NONE) return NULL_BYTES;
    if (n >= 0 && n < 1 << 20) return (this.numbers[n] ??= ascii(JSON.stringify(n)));
    return ascii(JSON.stringify(n));
  }

  metadataRecord(n: number): Uint8Array {
    return (this.metadata[n] ??= encoder.encode(canonicalJson(this.records!.records[n])));
  }
}

function writeTime(out: HashedBytes, t: number): void {
  out.room(LOG_TIME_BYTES + 3);
  const buffer = out.buffer;
  buffer[out.used++] = 34;
  if (writeLogTime(t, buffer, out.used)) out.used += LOG_TIME_BYTES;
  else out.write(formatLogTime(t));
  out.room(2);
  buffer[out.used++] = 34;
  buffer[out.used++] = 125;
}

// A record's members in canonical order: the name bytes before each value.
const MARKER_NAMES = [
  'confidence',
  'encounter_index',
  'kind',
  'label',
  'marker_type',
  'metadata',
  'source_id',
  'source_name',
  'target_id',
  'target_name',
  'timestamp'
];
const SYNC_NAMES = [
  'ability_id',
  'ability_name',
  'confidence',
  'encounter_index',
  'kind',
  'label',
  'source_id',
  'source_name',
  'target_id',
  'target_name',
  'timestamp'
];
const namesBefore = (names: string[]) => names.map((name, i) => ascii(`${i === 0 ? '{' : ','}${JSON.stringify(name)}:`));
const MARKER_HEADS = namesBefore(MARKER_NAMES);
const SYNC_HEADS = namesBefore(SYNC_NAMES);
const COMMA = ascii(',');

// The columns each member reads, in MARKER_NAMES order (the time last, written apart).
const MARKER_TEXT_COLUMNS = [M.confidence, -1, M.kind, M.label, M.markerType, -2, M.sourceId, M.sourceName, M.targetId, M.targetName];
const SYNC_TEXT_COLUMNS = [
  S.abilityId,
  S.abilityName,
  S.confidence,
  -1,
  S.kind,
  S.label,
  S.sourceId,
  S.sourceName,
  S.targetId,
  S.targetName
];

function writeMarkers(out: HashedBytes, markers: MarkerColumns): void {
  const pieces = new CanonicalPieces(markers.texts, markers.metadata);
  for (let i = 0; i < markers.length; i++) {
    if (i > 0) out.bytes(COMMA);
    for (let k = 0; k < MARKER_TEXT_COLUMNS.length; k++) {
      out.bytes(MARKER_HEADS[k]);
      const column = MARKER_TEXT_COLUMNS[k];
      if (column === -1) out.bytes(pieces.encounter(markers.get(i, M.encounter)));
      else if (column === -2) out.bytes(pieces.metadataRecord(markers.get(i, M.metadata)));
      else out.bytes(pieces.text(markers.get(i, column)));
    }
    out.bytes(MARKER_HEADS[10]);
    writeTime(out, markers.time(i));
  }
}

function writeSyncPoints(out: HashedBytes, points: SyncPointColumns): void {
  const pieces = new CanonicalPieces(points.texts, null);
  for (let i = 0; i < points.length; i++) {
    if (i > 0) out.bytes(COMMA);
    for (let k = 0; k < SYNC_TEXT_COLUMNS.length; k++) {
      out.bytes(SYNC_HEADS[k]);
      const column = SYNC_TEXT_COLUMNS[k];
      out.bytes(column === -1 ? pieces.encounter(points.get(i, S.encounter)) : pieces.text(points.get(i, column)));
    }
    out.bytes(SYNC_HEADS[10]);
    writeTime(out, points.time(i));
  }
}

/**
 * The source hash of a parse whose markers and sync points are in columns: the same value as
 * actSourceHashSync of the whole result, without a record made into an object.
 */
export function columnsSourceHash(parsed: ActParseColumns): string {
  const { result } = parsed;
  const out = new HashedBytes();
  const part = (name: string, value: unknown, first = false) => {
    out.write(`${first ? '{' : ','}${JSON.stringify(name)}:`);
    writeCanonicalJson(value, out);
  };
  part('encounters', result.encounters, true);
  part('fights', result.fights);
  part('local_player', result.local_player);
  out.write(',"markers":[');
  writeMarkers(out, parsed.markers);
  out.write('],"sync_points":[');
  writeSyncPoints(out, parsed.syncPoints);
  out.write(']');
  part('zone_changes', result.zone_changes);
  out.write('}');
  return out.digestHex();
}
