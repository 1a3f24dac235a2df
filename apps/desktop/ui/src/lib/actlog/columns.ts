// The markers and sync points of a parse held in columns: each text once in a table and a
// record as its time and the numbers of its texts, so a night of a million records holds no
// object per record. A record is made into its object only when asked for.

import { formatLogTime } from './time.js';
import type { ActConfidence, ActMarker, ActMarkerType, ActMetadataValue, ActSyncPoint } from './types.js';

/** The number a null text or encounter index has in a column. */
export const NONE = -1;

/** Texts kept once each, by number. */
export class TextTable {
  readonly texts: string[] = [];
  private readonly numbers = new Map<string, number>();

  /** The number of a text, made on first use (NONE for null). The table keeps a copy of its own. */
  id(text: string | null): number {
    if (text === null) return NONE;
    let n = this.numbers.get(text);
    if (n === undefined) {
      // A joined string is made anew when cut: the copy holds nothing of the line it came from.
      const own = (text + ' ').slice(0, -1);
      n = this.texts.length;
      this.texts.push(own);
      this.numbers.set(own, n);
    }
    return n;
  }

  /** The text of a number (null for NONE). */
  text(n: number): string | null {
    return n === NONE ? null : this.texts[n];
  }
}

type Metadata = Record<string, ActMetadataValue>;

// The text that tells two metadata records apart: their JSON, and where a value is -0 (which
// JSON writes as 0), that too.
function metadataKey(metadata: Metadata): string {
  const json = JSON.stringify(metadata);
  for (const key in metadata) if (Object.is(metadata[key], -0)) return `${json}\u0000${JSON.stringify(key)}`;
  return json;
}

/** Metadata records kept once each, by number. */
export class MetadataTable {
  readonly records: Metadata[] = [];
  private readonly numbers = new Map<string, number>();

  /** The number of a record equal to this one (same members in the same order), made on first use. */
  id(metadata: Metadata, keep: (text: string) => string): number {
    const key = metadataKey(metadata);
    let n = this.numbers.get(key);
    if (n === undefined) {
      const own: Metadata = {};
      for (const name in metadata) {
        const value = metadata[name];
        own[name] = typeof value === 'string' ? keep(value) : value;
      }
      n = this.records.length;
      this.records.push(own);
      this.numbers.set(key, n);
    }
    return n;
  }

  /** A copy of the record of a number, the caller's own. */
  record(n: number): Metadata {
    return { ...this.records[n] };
  }
}

// Records per block: columns grow a block at a time, never copied whole.
const BLOCK_BITS = 14;
const BLOCK = 1 << BLOCK_BITS;
const MASK = BLOCK - 1;

/** Records of `width` numbers each and a time, in blocks. */
class Columns {
  length = 0;
  private readonly times: Float64Array[] = [];
  private readonly numbers: Int32Array[] = [];

  constructor(readonly width: number) {}

  /** A new record at time t; answers its place. Its numbers are set with `set`. */
  protected add(t: number): number {
    const i = this.length;
    if ((i & MASK) === 0) {
      this.times.push(new Float64Array(BLOCK));
      this.numbers.push(new Int32Array(BLOCK * this.width));
    }
    this.times[i >>> BLOCK_BITS][i & MASK] = t;
    this.length = i + 1;
    return i;
  }

  time(i: number): number {
    return this.times[i >>> BLOCK_BITS][i & MASK];
  }

  /** The k-th number of record i. */
  get(i: number, k: number): number {
    return this.numbers[i >>> BLOCK_BITS][(i & MASK) * this.width + k];
  }

  set(i: number, k: number, value: number): void {
    this.numbers[i >>> BLOCK_BITS][(i & MASK) * this.width + k] = value;
  }

  /**
   * Lets go of every block whose records all lie before record `to`: they are stored and
   * read no more. A record of such a block reads as undefined afterwards.
   */
  releaseBefore(to: number): void {
    const blocks = Math.min(to, this.length) >>> BLOCK_BITS;
    for (let b = 0; b < blocks; b++) {
      this.times[b] = RELEASED_TIMES;
      this.numbers[b] = RELEASED_NUMBERS;
    }
  }
}

// What a released block holds: nothing, so a late read gives undefined, never a stale 0.
const RELEASED_TIMES = new Float64Array(0);
const RELEASED_NUMBERS = new Int32Array(0);

/** Where each number of a marker sits in its row. */
export const M = {
  encounter: 0,
  markerType: 1,
  kind: 2,
  label: 3,
  confidence: 4,
  sourceId: 5,
  sourceName: 6,
  targetId: 7,
  targetName: 8,
  metadata: 9
} as const;

/** Where each number of a sync point sits in its row. */
export const S = {
  encounter: 0,
  kind: 1,
  label: 2,
  confidence: 3,
  sourceId: 4,
  sourceName: 5,
  targetId: 6,
  targetName: 7,
  abilityId: 8,
  abilityName: 9
} as const;

/** The texts a marker or a sync point names, by their numbers in the text table. */
export interface RecordTexts {
  kind: number;
  label: number;
  confidence: number;
  sourceId: number;
  sourceName: number;
  targetId: number;
  targetName: number;
}

const encounterNumber = (index: number | null) => (index === null ? NONE : index);
const encounterOf = (n: number) => (n === NONE ? null : n);

export class MarkerColumns extends Columns {
  constructor(
    readonly texts: TextTable,
    readonly metadata: MetadataTable
  ) {
    super(10);
  }

  push(t: number, encounter: number | null, markerType: number, refs: RecordTexts, metadata: number): number {
    const i = this.add(t);
    this.set(i, M.encounter, encounterNumber(encounter));
    this.set(i, M.markerType, markerType);
    this.set(i, M.kind, refs.kind);
    this.set(i, M.label, refs.label);
    this.set(i, M.confidence, refs.confidence);
    this.set(i, M.sourceId, refs.sourceId);
    this.set(i, M.sourceName, refs.sourceName);
    this.set(i, M.targetId, refs.targetId);
    this.set(i, M.targetName, refs.targetName);
    this.set(i, M.metadata, metadata);
    return i;
  }

  encounterIndex(i: number): number | null {
    return encounterOf(this.get(i, M.encounter));
  }

  setEncounterIndex(i: number, index: number | null): void {
    this.set(i, M.encounter, encounterNumber(index));
  }

  /** Record i as its own object. */
  at(i: number): ActMarker {
    const text = (k: number) => this.texts.text(this.get(i, k));
    return {
      timestamp: formatLogTime(this.time(i)),
      encounter_index: this.encounterIndex(i),
      marker_type: text(M.markerType) as ActMarkerType,
      kind: text(M.kind) as string,
      label: text(M.label) as string,
      confidence: text(M.confidence) as ActConfidence,
      source_id: text(M.sourceId),
      source_name: text(M.sourceName),
      target_id: text(M.targetId),
      target_name: text(M.targetName),
      metadata: this.metadata.record(this.get(i, M.metadata))
    };
  }
}

export class SyncPointColumns extends Columns {
  constructor(readonly texts: TextTable) {
    super(10);
  }

  push(t: number, encounter: number | null, refs: RecordTexts, abilityId: number, abilityName: number): number {
    const i = this.add(t);
    this.set(i, S.encounter, encounterNumber(encounter));
    this.set(i, S.kind, refs.kind);
    this.set(i, S.label, refs.label);
    this.set(i, S.confidence, refs.confidence);
    this.set(i, S.sourceId, refs.sourceId);
    this.set(i, S.sourceName, refs.sourceName);
    this.set(i, S.targetId, refs.targetId);
    this.set(i, S.targetName, refs.targetName);
    this.set(i, S.abilityId, abilityId);
    this.set(i, S.abilityName, abilityName);
    return i;
  }

  encounterIndex(i: number): number | null {
    return encounterOf(this.get(i, S.encounter));
  }

  setEncounterIndex(i: number, index: number | null): void {
    this.set(i, S.encounter, encounterNumber(index));
  }

  at(i: number): ActSyncPoint {
    const text = (k: number) => this.texts.text(this.get(i, k));
    return {
      timestamp: formatLogTime(this.time(i)),
      encounter_index: this.encounterIndex(i),
      kind: text(S.kind) as string,
      label: text(S.label) as string,
      confidence: text(S.confidence) as ActConfidence,
      source_id: text(S.sourceId),
      source_name: text(S.sourceName),
      target_id: text(S.targetId),
      target_name: text(S.targetName),
      ability_id: text(S.abilityId),
      ability_name: text(S.abilityName)
    };
  }
}

/** Every record of the columns as its own object, in order. */
export function recordsOf<T>(columns: { length: number; at(i: number): T }): T[] {
  const out: T[] = new Array(columns.length);
  for (let i = 0; i < columns.length; i++) out[i] = columns.at(i);
  return out;
}
