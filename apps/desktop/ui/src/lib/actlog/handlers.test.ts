import { describe, expect, it } from 'vitest';
import { lineHandler, lineHandlerBytes, lineHandlerIn } from './handlers.js';
import {
  ALICE,
  ATHENA,
  BOB,
  PALLAS,
  bare,
  cast,
  combat,
  countdown,
  director,
  engage,
  line,
  other,
  parse,
  use,
  utc,
  zone
} from './lines.fixture.js';

const NULL_REFS = { source_id: null, source_name: null, target_id: null, target_name: null };

describe('00 game text', () => {
  it('Engage! and a ready check make sync points and open nothing', () => {
    const result = parse(
      line('00', 0, '0039', '', 'Ready check complete. Alice Example is ready.'),
      engage(5),
      line('00', 6, '0039', '', 'Alice Example uses Sprint.'),
      bare('00', 7, '0039', '')
    );
    expect(result.encounters).toEqual([]);
    expect(result.sync_points).toEqual([
      {
        timestamp: utc(0),
        encounter_index: null,
        kind: 'countdown',
        label: 'Ready check complete. Alice Example is ready.',
        confidence: 'low',
        ...NULL_REFS,
        ability_id: null,
        ability_name: null
      },
      {
        timestamp: utc(5),
        encounter_index: null,
        kind: 'engage',
        label: 'Engage!',
        confidence: 'high',
        ...NULL_REFS,
        ability_id: null,
        ability_name: null
      }
    ]);
  });
});

describe('01 zone change and 40 map change', () => {
  it('records the zone, with fallbacks for absent fields', () => {
    const result = parse(zone(0, '3E8', 'Limsa Lominsa'), bare('01', 10, '4B4'), bare('01', 20, ''));
    expect(result.zone_changes).toEqual([
      { timestamp: utc(0), zone_id: '3E8', zone_name: 'Limsa Lominsa', region_name: null, map_name: null, place_name: null },
      { timestamp: utc(10), zone_id: '4B4', zone_name: 'Unknown Zone', region_name: null, map_name: null, place_name: null },
      { timestamp: utc(20), zone_id: '', zone_name: 'Unknown Zone', region_name: null, map_name: null, place_name: null }
    ]);
    expect(result.sync_points.map((s) => [s.label, s.confidence])).toEqual([
      ['Zone: Limsa Lominsa', 'medium'],
      ['Zone: Unknown Zone', 'medium'],
      ['Zone: Unknown Zone', 'medium']
    ]);
  });

  it.each([
    ['59 s after', 59, true],
    ['60 s before', -60, true],
    ['61 s after', 61, false]
  ])('a map line %s completes the last zone change: %s', (_name, offset, filled) => {
    const result = parse(zone(100), line('40', 100 + offset, '1AB', 'Anabaseios', 'Pandaemonium', 'The Twelfth Circle'));
    expect(result.zone_changes[0]).toMatchObject(
      filled
        ? { region_name: 'Anabaseios', map_name: 'Pandaemonium', place_name: 'The Twelfth Circle' }
        : { region_name: null, map_name: null, place_name: null }
    );
  });

  it('a map line without a zone change or with absent names', () => {
    expect(parse(line('40', 0, '1AB', 'Anabaseios')).zone_changes).toEqual([]);
    expect(parse(zone(0), bare('40', 1, '1AB', 'Anabaseios')).zone_changes[0]).toMatchObject({
      region_name: 'Anabaseios',
      map_name: null,
      place_name: null
    });
  });
});

describe('02 local player and 261 combatant data', () => {
  it('the local player is named by 02 and filled in by 261', () => {
    const result = parse(
      line('02', 0, ` ${ALICE[0]} `, ` ${ALICE[1]} `),
      line('261', 1, 'Add', ALICE[0], 'Job', '24', 'Level', '90 ', 'CurrentWorldID', '73', 'Name', 'Alice Renamed', 'Type', '1'),
      bare('261', 2, 'Change', ALICE[0], 'Level', 'max', 'Job'),
      line('261', 3, 'Remove', ALICE[0], 'Level', '1')
    );
    expect(result.local_player).toEqual({
      id: ALICE[0],
      name: 'Alice Renamed',
      world_id: '73',
      job_id: 24,
      level: null,
      actor_type: 1
    });
  });

  it.each([
    ['an empty name', line('02', 0, ALICE[0], '  ')],
    ['an absent name', bare('02', 0, ALICE[0])],
    ['an empty id', line('02', 0, '', ALICE[1])]
  ])('02 with %s names nobody', (_name, text) => {
    expect(parse(text).local_player).toBeNull();
  });

  it('Type 2 makes an id outside the enemy range an enemy; Remove changes nothing', () => {
    const add = line('261', 0, 'Add', '00ABCDEF', 'Name', 'Striking Dummy', 'Type', '2');
    const remove = line('261', 0, 'Remove', '00ABCDEF', 'Name', 'Striking Dummy', 'Type', '2');
    const dummyCast = cast(1, ['00ABCDEF', 'Striking Dummy']);
    expect(parse(add, dummyCast).encounters[0].boss_names).toEqual(['Striking Dummy']);
    expect(parse(remove, dummyCast).encounters).toEqual([]);
  });
});

describe('20 cast start and 21/22 abilities', () => {
  it('an enemy cast opens an encounter and makes its records', () => {
    const result = parse(cast(0));
    expect(result.encounters[0]).toMatchObject({ start_reason: 'boss_cast', boss_names: ['Athena'] });
    expect(result.sync_points).toEqual([
      {
        timestamp: utc(0),
        encounter_index: 1,
        kind: 'boss_cast_start',
        label: 'Athena starts Paradeigma',
        confidence: 'high',
        source_id: ATHENA[0],
        source_name: ATHENA[1],
        target_id: ALICE[0],
        target_name: ALICE[1],
        ability_id: '8682',
        ability_name: 'Paradeigma'
      }
    ]);
    expect(result.markers[1]).toEqual({
      timestamp: utc(0),
      encounter_index: 1,
      marker_type: 'ability',
      kind: 'boss_cast_start',
      label: 'Paradeigma',
      confidence: 'high',
      source_id: ATHENA[0],
      source_name: ATHENA[1],
      target_id: ALICE[0],
      target_name: ALICE[1],
      metadata: { ability_id: '8682', cast_time: '4.700' }
    });
  });

  it.each([
    ['20', bare('20', 0, ATHENA[0]), 'Unknown starts Unknown Cast', 'Unknown Cast'],
    ['20', bare('20', 0, ATHENA[0], '', '8682', ''), ' starts ', ''],
    ['21', bare('21', 0, ATHENA[0]), 'Unknown uses Unknown Ability', 'Unknown Ability'],
    ['22', line('22', 0, ...ATHENA, '8683', 'Synthetic Shield', ALICE[0], ALICE[1]), 'Athena uses Synthetic Shield', 'Synthetic Shield']
  ])('%s labels fall back for absent fields only: %s', (_type, text, syncLabel, markerLabel) => {
    const result = parse(text);
    expect(result.sync_points[0].label).toBe(syncLabel);
    expect(result.markers[1].label).toBe(markerLabel);
  });

  it.each([
    ['a player', use(0, ALICE, ['9F', 'Fast Blade'])],
    ['a pet outside both ranges', use(0, ['50001234', 'Eos'], ['9F', 'Embrace'])],
    ['an empty id', bare('20', 0, '', 'Athena')]
  ])('a source that is %s opens nothing', (_name, text) => {
    const result = parse(text);
    expect(result.encounters).toEqual([]);
    expect(result.sync_points).toEqual([]);
  });

  it('an ability within 15 s of its cast start adds no records but keeps the encounter going', () => {
    const result = parse(cast(0), use(10), use(15), use(-1), use(16), use(100), use(190));
    const abilities = result.sync_points.filter((s) => s.kind === 'boss_ability');
    expect(abilities.map((s) => s.timestamp)).toEqual([utc(16), utc(100), utc(190)]);
    expect(result.markers.filter((m) => m.kind === 'boss_ability')).toHaveLength(3);
    expect(result.encounters).toHaveLength(1); // 100 and 190 keep it under the idle limit
  });

  it('the cast window is per source and ability', () => {
    const result = parse(cast(0), use(5, PALLAS), use(6, ATHENA, ['8683', 'Synthetic Shield']));
    expect(result.sync_points.filter((s) => s.kind === 'boss_ability').map((s) => s.label)).toEqual([
      'Pallas Athena uses Paradeigma',
      'Athena uses Synthetic Shield'
    ]);
  });
});

describe('23 cast cancelled', () => {
  it('makes a phase marker with the reason', () => {
    const result = parse(line('23', 0, ...ATHENA, '8682', 'Paradeigma', 'Interrupted'));
    expect(result.encounters[0].start_reason).toBe('boss_cast_cancel');
    expect(result.sync_points[0]).toMatchObject({
      kind: 'boss_cast_cancel',
      label: 'Athena cancels Paradeigma',
      confidence: 'medium',
      target_id: null,
      ability_id: '8682'
    });
    expect(result.markers[1]).toMatchObject({
      marker_type: 'phase',
      kind: 'boss_cast_cancel',
      label: 'Paradeigma',
      target_id: null,
      metadata: { ability_id: '8682', reason: 'Interrupted' }
    });
  });
});

describe('25 death', () => {
  it('a player death outside an encounter is high and opens nothing', () => {
    const result = parse(line('25', 0, ...ALICE, ...ATHENA));
    expect(result.encounters).toEqual([]);
    expect(result.sync_points[0]).toMatchObject({
      encounter_index: null,
      kind: 'death',
      label: 'Alice Example defeated by Athena',
      confidence: 'high',
      source_id: ATHENA[0],
      target_id: ALICE[0]
    });
    expect(result.markers[0]).toMatchObject({ marker_type: 'death', kind: 'death', confidence: 'high', metadata: {} });
  });

  it('an enemy death in an encounter is a medium phase marker and keeps it going', () => {
    const result = parse(cast(0), line('25', 80, ...PALLAS, '', ''), other(160));
    expect(result.sync_points[1]).toMatchObject({ encounter_index: 1, label: 'Pallas Athena defeated', confidence: 'medium' });
    expect(result.markers[2]).toMatchObject({ marker_type: 'phase', kind: 'death', confidence: 'medium' });
    expect(result.encounters[0]).toMatchObject({ ended_at: utc(80), boss_names: ['Athena', 'Pallas Athena'] });
  });

  it('needs a victim id and name', () => {
    expect(parse(line('25', 0, ALICE[0], '', ...ATHENA)).sync_points).toEqual([]);
    expect(parse(bare('25', 0, ALICE[0])).sync_points).toEqual([]);
  });
});

describe('26 status gained', () => {
  const status = (sec: number, source: readonly string[], target: readonly string[], duration = '30.00') =>
    line('26', sec, '0DE2', 'Vulnerability Up', duration, source[0], source[1], target[0], target[1], '02', '00000000', '00000000');

  it('an enemy status on a player opens and records', () => {
    const result = parse(status(0, ATHENA, ALICE));
    expect(result.encounters[0]).toMatchObject({ start_reason: 'status_gain', boss_names: ['Athena'] });
    expect(result.sync_points[0]).toMatchObject({
      kind: 'status_gain',
      label: 'Alice Example gains Vulnerability Up',
      ability_id: '0DE2',
      ability_name: 'Vulnerability Up'
    });
    expect(result.markers[1]).toMatchObject({
      marker_type: 'ability',
      kind: 'status_gain',
      label: 'Vulnerability Up',
      source_id: ATHENA[0],
      target_id: ALICE[0],
      metadata: { status_id: '0DE2', duration_seconds: 30, stacks: '02' }
    });
  });

  it.each([
    ['9999.5', 9999.5],
    ['', null],
    ['1e3', 1000],
    ['0x1E', null],
    ['soon', null]
  ])('duration %j reads as %s', (duration, expected) => {
    expect(parse(status(0, ATHENA, ALICE, duration)).markers[1].metadata.duration_seconds).toBe(expected);
  });

  it.each([
    ['the target is an enemy', status(0, ATHENA, PALLAS)],
    ['the source is a player', status(0, BOB, ALICE)],
    ['the status name is empty', line('26', 0, '0DE2', '', '30.00', ...ATHENA, ...ALICE, '00')]
  ])('nothing when %s', (_name, text) => {
    const result = parse(text);
    expect(result.encounters).toEqual([]);
    expect(result.sync_points).toEqual([]);
  });
});

describe('27 head marker', () => {
  it('counts markers per encounter and names a known source', () => {
    const result = parse(
      line('261', 0, 'Add', ATHENA[0], 'Name', ATHENA[1], 'Type', '2'),
      line('27', 1, ...ALICE, '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
      bare('27', 2, BOB[0])
    );
    expect(result.encounters[0]).toMatchObject({ start_reason: 'head_marker', boss_names: ['Athena'] });
    expect(result.sync_points.map((s) => [s.label, s.source_name, s.ability_id])).toEqual([
      ['Alice Example gets head marker 01D2', 'Athena', '01D2'],
      ['Unknown gets head marker unknown', null, null]
    ]);
    expect(result.markers.slice(1).map((m) => m.metadata)).toEqual([
      { marker_id: '01D2', marker_order: 1 },
      { marker_id: null, marker_order: 2 }
    ]);
  });
});

describe('29 sign marker', () => {
  it.each([
    ['0', 'A'],
    ['2', 'C'],
    ['3', 'D'],
    ['4', '1'],
    ['7', '4'],
    ['9', '9'],
    ['', '']
  ])('sign %j is labelled %j', (sign, expected) => {
    const result = parse(line('29', 0, 'Add', sign, ...ALICE, ...ATHENA));
    expect(result.sync_points[0]).toMatchObject({ kind: 'target_marker', label: `Athena marked ${expected}`, confidence: 'medium' });
    expect(result.markers[0]).toMatchObject({
      marker_type: 'phase',
      kind: 'target_marker',
      metadata: { operation: 'Add', waymark: sign, marker_label: expected }
    });
    expect(result.encounters).toEqual([]);
  });

  it('an absent sign is "unknown", an absent target "Unknown"', () => {
    expect(parse(bare('29', 0, 'Add')).sync_points[0].label).toBe('Unknown marked unknown');
  });
});

describe('33 director command', () => {
  it.each([
    ['40000001', 'Commence', 'medium'],
    ['4000000F', 'Fade In', 'medium'],
    ['80000004', 'Lockout Adjust', 'medium'],
    ['8000000A', 'Director 8000000A', 'medium'],
    ['constructor', 'Director constructor', 'medium'],
    ['40000010', 'Legacy Wipe', 'high'],
    ['40000002', 'Victory', 'high']
  ])('command %s is named %s', (command, name, confidence) => {
    expect(parse(director(0, command)).sync_points[0]).toMatchObject({ kind: 'director', label: name, confidence });
  });

  it('a wipe without an open encounter opens one and closes it at once', () => {
    const result = parse(director(0, '40000005'));
    expect(result.sync_points[0].encounter_index).toBeNull();
    expect(result.encounters).toEqual([
      {
        encounter_index: 1,
        title: 'Pull 1',
        started_at: utc(0),
        ended_at: utc(0),
        start_reason: 'director_wipe',
        end_reason: 'wipe',
        zone_id: null,
        zone_name: null,
        boss_names: []
      }
    ]);
    expect(result.fights).toHaveLength(1);
    expect(result.markers[1]).toMatchObject({
      marker_type: 'wipe',
      kind: 'director',
      label: 'Pull 1 wiped',
      encounter_index: 1,
      metadata: { command: '40000005' }
    });
  });

  it('a clear closes the open encounter with its title so far', () => {
    const result = parse(cast(0), director(30, ' 40000003 '));
    expect(result.sync_points[1]).toMatchObject({ kind: 'director', encounter_index: 1, confidence: 'high' });
    expect(result.markers[2]).toMatchObject({ marker_type: 'clear', label: 'Pull 1 · Athena clear', metadata: { command: '40000003' } });
    expect(result.encounters[0]).toMatchObject({ end_reason: 'clear', ended_at: utc(30) });
  });

  it('Recommence makes a phase marker; an empty command does nothing', () => {
    const result = parse(cast(0), director(10, '40000006'), line('33', 11, '80037569', ' '));
    expect(result.markers[2]).toMatchObject({
      marker_type: 'phase',
      kind: 'director',
      label: 'Recommence',
      confidence: 'medium',
      encounter_index: 1
    });
    expect(result.sync_points).toHaveLength(2);
  });
});

describe('34 targetable toggle', () => {
  it.each([
    ['01', line('34', 0, ...PALLAS, ...ATHENA, '01'), 'Athena becomes targetable', true],
    ['00', line('34', 0, ...PALLAS, ATHENA[0], '', '00'), ' becomes untargetable', false],
    ['absent name', bare('34', 0, ...PALLAS, ATHENA[0]), 'Pallas Athena becomes untargetable', false]
  ])('%s', (_name, text, label, targetable) => {
    const result = parse(text);
    expect(result.encounters[0]?.start_reason).toBe('targetable');
    expect(result.sync_points[0]).toMatchObject({ kind: 'targetable', label, confidence: 'high', target_id: ATHENA[0] });
    expect(result.markers[1]).toMatchObject({ marker_type: 'phase', kind: 'targetable', label, metadata: { targetable } });
  });

  it('needs an enemy target', () => {
    expect(parse(line('34', 0, ...ATHENA, ...ALICE, '01')).sync_points).toEqual([]);
  });
});

describe('35 tether', () => {
  it('needs both ids and one enemy', () => {
    const result = parse(line('35', 0, ...ALICE, ...ATHENA, '0000', '0000', '0054', '000F'));
    expect(result.encounters[0].boss_names).toEqual(['Athena']);
    expect(result.sync_points[0]).toMatchObject({
      kind: 'tether',
      label: 'Alice Example tether 0054 -> Athena',
      ability_id: '0054',
      ability_name: '0054'
    });
    expect(result.markers[1]).toMatchObject({ marker_type: 'ability', kind: 'tether', metadata: { tether_id: '0054' } });
    expect(parse(bare('35', 0, ATHENA[0], '', BOB[0])).sync_points[0].label).toBe(' tether unknown -> Unknown');
    expect(parse(line('35', 0, ...ALICE, ...BOB, '0000', '0000', '0054')).sync_points).toEqual([]);
    expect(parse(line('35', 0, ...ATHENA, '', '', '0000', '0000', '0054')).sync_points).toEqual([]);
  });
});

describe('260 combat flag', () => {
  it('opens in spite of the block and closes with combat off', () => {
    const result = parse(director(0, '40000005'), combat(2, '1'), combat(30, '0'));
    expect(result.sync_points.map((s) => [s.kind, s.label, s.confidence, s.encounter_index])).toEqual([
      ['director', 'Fade Out', 'high', null],
      ['combat_start', 'ACT combat started', 'high', 2],
      ['combat_end', 'ACT combat ended', 'medium', 2]
    ]);
    expect(result.encounters[1]).toMatchObject({ start_reason: 'in_act_combat', end_reason: 'in_act_combat_end', ended_at: utc(30) });
  });

  it('combat off without an encounter clears the block and adds only its sync point', () => {
    const result = parse(director(0, '40000005'), combat(1, '0'), cast(2));
    expect(result.sync_points[1]).toMatchObject({ kind: 'combat_end', encounter_index: null });
    expect(result.encounters[1]).toMatchObject({ started_at: utc(2), start_reason: 'boss_cast' });
  });

  it('does nothing unless the changed flag is "1"', () => {
    const result = parse(combat(0, '1', '0'), combat(1, '0', '0'), bare('260', 2, '1', '1'));
    expect(result.encounters).toEqual([]);
    expect(result.sync_points).toEqual([]);
  });
});

describe('268 countdown and 269 cancel', () => {
  it('a successful countdown is high and makes a phase marker', () => {
    const result = parse(countdown(0));
    expect(result.sync_points[0]).toEqual({
      timestamp: utc(0),
      encounter_index: null,
      kind: 'countdown',
      label: '15s countdown by Alice Example',
      confidence: 'high',
      source_id: ALICE[0],
      source_name: ALICE[1],
      target_id: null,
      target_name: null,
      ability_id: null,
      ability_name: null
    });
    expect(result.markers[0]).toMatchObject({
      marker_type: 'phase',
      kind: 'countdown',
      label: '15s countdown',
      confidence: 'medium',
      metadata: { world_id: '0049', countdown_seconds: 15 }
    });
  });

  it('a failed countdown only adds "Countdown" and keeps the block', () => {
    const result = parse(director(0, '40000005'), countdown(1, '01'), cast(2));
    expect(result.sync_points.map((s) => [s.label, s.confidence])).toEqual([
      ['Fade Out', 'high'],
      ['Countdown', 'medium']
    ]);
    expect(result.markers).toHaveLength(2);
    expect(result.encounters).toHaveLength(1);
  });

  it.each([
    ['', 'Countdown', null],
    ['ten', 'tens countdown by Alice Example', null]
  ])('seconds %j give %j', (seconds, label, value) => {
    const result = parse(countdown(0, '00', seconds));
    expect(result.sync_points[0].label).toBe(label);
    expect(result.markers[0].metadata.countdown_seconds).toBe(value);
  });

  it('a cancel names who cancelled', () => {
    expect(parse(line('269', 0, ALICE[0], '0049', ALICE[1])).sync_points[0]).toMatchObject({
      kind: 'countdown_cancel',
      label: 'Countdown cancelled by Alice Example',
      confidence: 'medium',
      source_id: ALICE[0],
      source_name: ALICE[1]
    });
    expect(parse(bare('269', 0, ALICE[0])).sync_points[0].label).toBe('Countdown cancelled by Unknown');
  });
});

describe('other line types', () => {
  it('"1" is not "01" and unknown types add nothing', () => {
    const result = parse(line('1', 0, '4B4', 'Zone'), line('20 ', 1, ...ATHENA, '8682', 'Paradeigma'), other(2));
    expect(result.zone_changes).toEqual([]);
    expect(result.sync_points).toEqual([]);
    expect(result.encounters).toEqual([]);
  });
});

describe('the handler of a type', () => {
  it.each(['00', '01', '21', '22', '261', '269', '40', '2', '1', '001', '021', ' 21', '21 ', '2a', '26a', '1000', '', '\u00b21'])(
    '%j is found the same in place and from the bytes',
    (type) => {
      const line = `x${type}|`;
      const bytes = new Uint8Array(Array.from(line, (c) => c.charCodeAt(0) & 0xff));
      expect(lineHandlerIn(line, 1, 1 + type.length)).toBe(lineHandler(type));
      expect(lineHandlerBytes(bytes, 1, 1 + type.length)).toBe(lineHandler(type));
    }
  );
});
