import { describe, expect, it } from 'vitest';
import { ALICE, ATHENA, cast, combat, director, engage, line, parse, use, zone } from './lines.fixture.js';
import { fightUploadBody, markerUploadBody, syncPointUploadBody, uploadBodies } from './upload.js';
import type { ActMarker, ActSyncPoint } from './types.js';

const REFS = { source_id: null, source_name: null, target_id: null, target_name: null };
const MARKER: ActMarker = {
	timestamp: 'T',
	encounter_index: 2,
	marker_type: 'death',
	kind: 'death',
	label: 'Alice died',
	confidence: 'high',
	metadata: {},
	...REFS
};
const POINT: ActSyncPoint = { timestamp: 'T', encounter_index: null, kind: 'zone', label: 'Zone', confidence: 'low', ability_id: null, ability_name: null, ...REFS };
const TO_FIGHT_1 = new Map([[2, 1]]);

describe('upload bodies', () => {
	it.each([
		['times left out when null, zones sent as null', { title: 'Pull 1', started_at: null, ended_at: null, zone_id: null, zone_name: null }, { title: 'Pull 1', zone_id: null, zone_name: null }],
		['everything present', { title: 'P', started_at: 'a', ended_at: 'b', zone_id: '4B4', zone_name: 'Z' }, { title: 'P', started_at: 'a', ended_at: 'b', zone_id: '4B4', zone_name: 'Z' }]
	])('fight: %s', (_name, fight, body) => {
		expect(fightUploadBody(fight)).toStrictEqual(body);
	});

	it.each([
		['nulls left out, metadata always sent', MARKER, new Map(), { timestamp: 'T', marker_type: 'death', kind: 'death', label: 'Alice died', confidence: 'high', metadata: {} }],
		[
			'index mapped to its fight, names kept',
			{ ...MARKER, target_id: '10FF0001', target_name: 'Alice', metadata: { ability_id: '9F' } },
			TO_FIGHT_1,
			{ timestamp: 'T', encounter_index: 1, marker_type: 'death', kind: 'death', label: 'Alice died', confidence: 'high', target_id: '10FF0001', target_name: 'Alice', metadata: { ability_id: '9F' } }
		]
	])('marker: %s', (_name, marker, positions, body) => {
		expect(markerUploadBody(marker, positions)).toStrictEqual(body);
	});

	it.each([
		['every null from the index on is left out', POINT, { timestamp: 'T', kind: 'zone', label: 'Zone', confidence: 'low' }],
		[
			'present members kept in order',
			{ ...POINT, encounter_index: 2, source_id: '4000', ability_id: '8682', ability_name: 'Paradeigma' },
			{ timestamp: 'T', encounter_index: 1, kind: 'zone', label: 'Zone', confidence: 'low', source_id: '4000', ability_id: '8682', ability_name: 'Paradeigma' }
		]
	])('sync point: %s', (_name, point, body) => {
		expect(syncPointUploadBody(point, TO_FIGHT_1)).toStrictEqual(body);
		expect(Object.keys(syncPointUploadBody(point, TO_FIGHT_1))).toEqual(Object.keys(body));
	});

	it('maps each record to the fight of its encounter when an encounter was dropped', () => {
		// Encounter 1 is too short and has no boss: it becomes no fight.
		const result = parse(
			zone(0),
			line('02', 1, ...ALICE),
			combat(2, '1'),
			use(3, ALICE, ['9F', 'Fast Blade']),
			combat(8, '0'),
			engage(25),
			cast(27),
			use(40),
			line('27', 60, ALICE[0], ALICE[1], '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
			director(200, '40000005')
		);
		expect(result.encounters.map((e) => e.encounter_index)).toEqual([1, 2, 3]);
		expect(result.fights).toHaveLength(2);
		const before = structuredClone(result);
		const bodies = uploadBodies(result);
		const byEncounter = (index: number | null) => result.markers.findIndex((m) => m.encounter_index === index);
		expect(bodies.markers[byEncounter(1)]).not.toHaveProperty('encounter_index');
		expect(bodies.markers[byEncounter(2)].encounter_index).toBe(1);
		expect(bodies.markers[byEncounter(3)].encounter_index).toBe(2);
		const fightOf = new Map<number | null, number | undefined>([[null, undefined], [1, undefined], [2, 1], [3, 2]]);
		expect(bodies.sync_points.map((p) => p.encounter_index)).toEqual(result.sync_points.map((p) => fightOf.get(p.encounter_index)));
		expect(result).toStrictEqual(before);
	});
});
