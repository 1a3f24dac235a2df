// Upload bodies of an import: the fights, markers and sync points of a parse
// result as the import routes take them.
//
// A record's `encounter_index` counts every encounter, but the routes read it as
// the 1-based position of a fight. Encounters too short to keep become no fight,
// so the index is mapped to its encounter's fight; a record whose encounter did
// not become a fight (or that had none) leaves the index out.

import type { ActEncounter, ActFight, ActMarker, ActParseResult, ActSyncPoint } from './types.js';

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

function fightIndex(index: number | null, positions: FightPositions): { encounter_index?: number } {
	const position = index === null ? undefined : positions.get(index);
	return position === undefined ? {} : { encounter_index: position };
}

export function fightUploadBody(fight: ActFight): FightUpload {
	return {
		title: fight.title,
		...(presentMembers(fight, ['started_at', 'ended_at']) as { started_at?: string; ended_at?: string }),
		zone_id: fight.zone_id ?? null,
		zone_name: fight.zone_name ?? null
	};
}

export function markerUploadBody(marker: ActMarker, positions: FightPositions): MarkerUpload {
	return {
		timestamp: marker.timestamp,
		...fightIndex(marker.encounter_index, positions),
		marker_type: marker.marker_type,
		kind: marker.kind,
		label: marker.label,
		confidence: marker.confidence,
		...presentMembers(marker, ['source_id', 'source_name', 'target_id', 'target_name']),
		metadata: marker.metadata ?? {}
	};
}

export function syncPointUploadBody(point: ActSyncPoint, positions: FightPositions): SyncPointUpload {
	return {
		timestamp: point.timestamp,
		...fightIndex(point.encounter_index, positions),
		kind: point.kind,
		label: point.label,
		confidence: point.confidence,
		...presentMembers(point, ['source_id', 'source_name', 'target_id', 'target_name', 'ability_id', 'ability_name'])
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
