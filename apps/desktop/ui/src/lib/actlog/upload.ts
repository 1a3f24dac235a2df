// Upload bodies of an import: the fights, markers and sync points of a parse
// result as the import routes take them.
//
// A record's `encounter_index` counts every encounter, but the routes read it as
// the 1-based position of a fight. Encounters too short to keep become no fight,
// so the index is mapped to its encounter's fight; a record whose encounter did
// not become a fight (or that had none) leaves the index out.
//
// Every text taken from the log (names, ids, labels, titles, metadata values) is cut to
// LOG_TEXT_LIMIT code units in the bodies: a log line can carry a name of any length,
// and these records are kept by the service and the local store. Times and the fixed
// kinds stay as they are, and the parse result itself is left whole.

import type { ActEncounter, ActFight, ActMarker, ActMetadataValue, ActParseResult, ActSyncPoint } from './types.js';

/** The most UTF-16 code units of a log's text that an upload body carries. */
export const LOG_TEXT_LIMIT = 256;

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The text cut to LOG_TEXT_LIMIT code units, never between the halves of a surrogate pair. */
export function boundedText<T extends string | null | undefined>(text: T): T {
  if (typeof text !== 'string' || text.length <= LOG_TEXT_LIMIT) return text;
  const splitsPair = isHighSurrogate(text.charCodeAt(LOG_TEXT_LIMIT - 1)) && isLowSurrogate(text.charCodeAt(LOG_TEXT_LIMIT));
  // A copy of its own, so the record does not keep the long text alive.
  return (text.slice(0, splitsPair ? LOG_TEXT_LIMIT - 1 : LOG_TEXT_LIMIT) + ' ').slice(0, -1) as T;
}

export function boundedMetadata(metadata: Record<string, ActMetadataValue>): Record<string, ActMetadataValue> {
  const long = Object.values(metadata).some((value) => typeof value === 'string' && value.length > LOG_TEXT_LIMIT);
  if (!long) return metadata;
  const out: Record<string, ActMetadataValue> = {};
  for (const [key, value] of Object.entries(metadata)) out[key] = typeof value === 'string' ? boundedText(value) : value;
  return out;
}

export interface FightUpload {
  title: string;
  started_at?: string;
  ended_at?: string;
  zone_id: string | null;
  zone_name: string | null;
}

export type MarkerUpload = Partial<ActMarker> & Pick<ActMarker, 'timestamp' | 'marker_type' | 'kind' | 'label' | 'confidence' | 'metadata'>;
export type SyncPointUpload = Partial<ActSyncPoint> & Pick<ActSyncPoint, 'timestamp' | 'kind' | 'label' | 'confidence'>;

/** Encounter index → 1-based position of the fight it became. */
export type FightPositions = ReadonlyMap<number, number>;

const sameSpan = (fight: ActFight, encounter: ActEncounter) =>
  fight.started_at === encounter.started_at &&
  fight.ended_at === encounter.ended_at &&
  fight.title === encounter.title &&
  fight.zone_id === encounter.zone_id;

/**
 * Which fight each encounter became. The parser keeps fights as the encounters
 * that pass its test, in order, so they are matched as a subsequence.
 */
export function fightPositionsByEncounter(result: Pick<ActParseResult, 'fights' | 'encounters'>): FightPositions {
  const positions = new Map<number, number>();
  let next = 0;
  for (const encounter of result.encounters) {
    const fight = result.fights[next];
    if (fight === undefined) break;
    if (sameSpan(fight, encounter)) {
      positions.set(encounter.encounter_index, next + 1);
      next += 1;
    }
  }
  return positions;
}

/** Copies the named members that are not null. */
function presentMembers<T extends object>(record: T, keys: readonly (keyof T)[]): Partial<T> {
  const out: Partial<T> = {};
  for (const key of keys) if (record[key] !== null && record[key] !== undefined) out[key] = record[key];
  return out;
}

type TextKey<T> = { [K in keyof T]: T[K] extends string | null ? K : never }[keyof T];

/** Copies the named texts from the log that are not null, bounded. */
function presentTexts<T extends object>(record: T, keys: readonly TextKey<T>[]): Partial<T> {
  const out: Partial<T> = {};
  for (const key of keys) {
    const text = record[key] as string | null | undefined;
    if (text !== null && text !== undefined) out[key] = boundedText(text) as T[TextKey<T>];
  }
  return out;
}

function fightIndex(index: number | null, positions: FightPositions): { encounter_index?: number } {
  const position = index === null ? undefined : positions.get(index);
  return position === undefined ? {} : { encounter_index: position };
}

export function fightUploadBody(fight: ActFight): FightUpload {
  return {
    title: boundedText(fight.title),
    ...(presentMembers(fight, ['started_at', 'ended_at']) as { started_at?: string; ended_at?: string }),
    zone_id: boundedText(fight.zone_id ?? null),
    zone_name: boundedText(fight.zone_name ?? null)
  };
}

export function markerUploadBody(marker: ActMarker, positions: FightPositions): MarkerUpload {
  return {
    timestamp: marker.timestamp,
    ...fightIndex(marker.encounter_index, positions),
    marker_type: marker.marker_type,
    kind: marker.kind,
    label: boundedText(marker.label),
    confidence: marker.confidence,
    ...presentTexts(marker, ['source_id', 'source_name', 'target_id', 'target_name']),
    metadata: boundedMetadata(marker.metadata ?? {})
  };
}

export function syncPointUploadBody(point: ActSyncPoint, positions: FightPositions): SyncPointUpload {
  return {
    timestamp: point.timestamp,
    ...fightIndex(point.encounter_index, positions),
    kind: point.kind,
    label: boundedText(point.label),
    confidence: point.confidence,
    ...presentTexts(point, ['source_id', 'source_name', 'target_id', 'target_name', 'ability_id', 'ability_name'])
  };
}

export interface UploadBodies {
  fights: FightUpload[];
  markers: MarkerUpload[];
  sync_points: SyncPointUpload[];
}

/** All three upload lists of a parse result; the result itself is left unchanged. */
export function uploadBodies(result: ActParseResult): UploadBodies {
  const positions = fightPositionsByEncounter(result);
  return {
    fights: result.fights.map(fightUploadBody),
    markers: result.markers.map((m) => markerUploadBody(m, positions)),
    sync_points: result.sync_points.map((p) => syncPointUploadBody(p, positions))
  };
}
