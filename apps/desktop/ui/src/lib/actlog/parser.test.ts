import { describe, expect, it } from 'vitest';
import { NO_FIGHTS_MESSAGE, NO_TIMESTAMPS_MESSAGE } from './constants.js';
import { ALICE, ATHENA, PALLAS, cast, combat, countdown, director, engage, line, other, parse, use, utc, zone } from './lines.fixture.js';
import { ActLogParseError, parseActLog, parseActLogWithFights } from './parser.js';

const NIGHT = [
  line('253', 0, 'FFXIV_ACT_Plugin Version: 2.6.9.7 (8E76E3F9E1E4B9E1)'),
  zone(1),
  line('02', 2, ...ALICE),
  line('261', 3, 'Add', ALICE[0], 'Job', '24', 'Level', '90', 'Name', ALICE[1], 'WorldID', '73'),
  countdown(10),
  engage(25),
  cast(27),
  use(40),
  use(41, ALICE, ['9F', 'Fast Blade']),
  line('27', 60, ALICE[0], ALICE[1], '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
  use(120),
  director(200, '40000005'),
  other(205),
  cast(400, PALLAS, ['8F1E', 'Ultimate Blade']),
  use(480, PALLAS, ['8F1F', 'Shield Bash']),
  director(500, '40000003')
];

describe('parseActLog', () => {
  it.each([
    ['an empty text', ''],
    ['blank lines only', '\n\r\n\n'],
    ['lines without a second bar', '253\n01 zone change\n'],
    ['unreadable times', '20|yesterday|40001234|Athena|8682|Paradeigma\n00|2024-02-30T20:00:00Z|0839||Engage!']
  ])('fails without a readable time: %s', (_name, text) => {
    expect(() => parseActLog(text)).toThrow(new ActLogParseError(NO_TIMESTAMPS_MESSAGE));
  });

  it('fails for the import when no encounter becomes a fight', () => {
    // One short encounter without boss names: encounters exist, so the gap fights are not used.
    const text = [combat(0, '1'), combat(10, '0')].join('\n');
    expect(parseActLog(text).fights).toEqual([]);
    expect(() => parseActLogWithFights(text)).toThrow(NO_FIGHTS_MESSAGE);
    expect(parseActLogWithFights(NIGHT.join('\n')).fights).toHaveLength(2);
  });

  it('reads a night: fights, encounters, local player, and the same result twice', () => {
    const result = parse(...NIGHT);
    expect(result.fights).toEqual([
      {
        title: 'Pull 1 · Athena',
        started_at: utc(25),
        ended_at: utc(200),
        zone_id: '4B4',
        zone_name: 'Anabaseios: The Twelfth Circle (Savage)'
      },
      {
        title: 'Pull 2 · Pallas Athena',
        started_at: utc(400),
        ended_at: utc(500),
        zone_id: '4B4',
        zone_name: 'Anabaseios: The Twelfth Circle (Savage)'
      }
    ]);
    expect(result.encounters.map((e) => [e.encounter_index, e.start_reason, e.end_reason])).toEqual([
      [1, 'boss_cast', 'wipe'],
      [2, 'boss_cast', 'clear']
    ]);
    expect(result.local_player).toEqual({
      id: ALICE[0],
      name: ALICE[1],
      world_id: '73',
      job_id: 24,
      level: 90,
      actor_type: 1
    });
    expect(JSON.stringify(parse(...NIGHT))).toBe(JSON.stringify(result));
  });

  it('reads carriage-return line ends and blank lines like bare line feeds', () => {
    const lf = parse(...NIGHT);
    expect(parseActLog(NIGHT.join('\r\n') + '\r\n')).toEqual(lf);
    expect(parseActLog('\n\n' + NIGHT.join('\n\n\r\n') + '\n')).toEqual(lf);
  });

  it('keeps a carriage return that does not end a line', () => {
    const result = parse(zone(0, '4B4', 'Twelfth\rCircle'));
    expect(result.zone_changes[0].zone_name).toBe('Twelfth\rCircle');
  });

  it('skips lines without a time entirely', () => {
    const result = parseActLog(['20|not a time|40001234|Athena|8682|Paradeigma', '00|', other(0)].join('\n'));
    expect(result.encounters).toEqual([]);
    expect(result.sync_points).toEqual([]);
    expect(result.fights).toEqual([{ title: 'Pull 1', started_at: utc(0), ended_at: utc(0), zone_id: null, zone_name: null }]);
  });
});

describe('gap fights', () => {
  it('cut at steps of more than 90 s, each with the zone that held when it was cut', () => {
    const result = parse(
      zone(0, '3E8', 'Limsa'),
      other(90), // exactly 90 s: same stretch
      zone(180.001, '4B4', 'Twelfth Circle'), // 90.001 s: new stretch, cut before this line's zone
      other(170), // earlier line still moves the end
      other(300)
    );
    expect(result.encounters).toEqual([]);
    expect(result.fights).toEqual([
      { title: 'Pull 1', started_at: utc(0), ended_at: utc(90), zone_id: '3E8', zone_name: 'Limsa' },
      { title: 'Pull 2', started_at: utc(180.001), ended_at: utc(170), zone_id: '4B4', zone_name: 'Twelfth Circle' },
      { title: 'Pull 3', started_at: utc(300), ended_at: utc(300), zone_id: '4B4', zone_name: 'Twelfth Circle' }
    ]);
  });
});

describe('encounters', () => {
  it('continue up to the idle limit and end at their last activity after it, on any timed line', () => {
    const result = parse(cast(0), cast(90), cast(180.001), other(300));
    expect(result.encounters.map((e) => [e.encounter_index, e.started_at, e.ended_at, e.end_reason])).toEqual([
      [1, utc(0), utc(90), 'gap_timeout'],
      [2, utc(180.001), utc(180.001), 'gap_timeout']
    ]);
  });

  it.each([
    [3, 0],
    [5, 0],
    [5.001, 5.001],
    [6, 6]
  ])('start at an Engage! up to 5 s before: cast %ss after it starts at %s', (castAt, expectedStart) => {
    const result = parse(engage(0), cast(castAt));
    expect(result.encounters[0].started_at).toBe(utc(expectedStart));
    const pull = result.markers.find((m) => m.marker_type === 'pull');
    expect(pull).toMatchObject({ timestamp: utc(expectedStart), label: 'Pull 1', metadata: { reason: 'boss_cast' } });
    expect(result.sync_points.find((s) => s.kind === 'engage')?.encounter_index).toBe(1);
  });

  it.each([
    [30, 1],
    [45, 1],
    [45.001, null],
    [50, null]
  ])('back-fill a countdown %s s before the start with %s', (before, expected) => {
    const result = parse(countdown(100 - before), line('269', 100 - before, ALICE[0], '0049', ALICE[1]), cast(100));
    const countdownPoint = result.sync_points.find((s) => s.kind === 'countdown');
    expect(countdownPoint?.encounter_index).toBe(expected);
    expect(result.sync_points.find((s) => s.kind === 'countdown_cancel')?.encounter_index).toBe(expected);
    expect(result.markers.find((m) => m.kind === 'countdown')?.encounter_index).toBe(expected);
  });

  it('back-fill stops at the first unattached record older than its window', () => {
    const result = parse(countdown(0), line('29', 10, 'Add', '0', ALICE[0], ALICE[1], ATHENA[0], ATHENA[1]), countdown(60), cast(100));
    expect(result.sync_points.map((s) => [s.kind, s.encounter_index])).toEqual([
      ['countdown', null],
      ['target_marker', null],
      ['countdown', 1],
      ['boss_cast_start', 1]
    ]);
  });

  it('after a wipe, only the combat flag opens within 8 s unless a countdown clears the block', () => {
    const blocked = parse(director(0, '40000005'), cast(5));
    expect(blocked.encounters).toHaveLength(1);
    expect(blocked.sync_points.map((s) => s.kind)).toEqual(['director']);

    const later = parse(director(0, '40000005'), cast(8));
    expect(later.encounters.map((e) => e.encounter_index)).toEqual([1, 2]);

    const flag = parse(director(0, '40000005'), combat(5, '1'));
    expect(flag.encounters[1]).toMatchObject({ started_at: utc(5), start_reason: 'in_act_combat' });

    const counted = parse(director(0, '40000005'), countdown(2), cast(5));
    expect(counted.encounters[1]).toMatchObject({ started_at: utc(5), start_reason: 'boss_cast' });
  });

  it('keep their numbers when one does not become a fight', () => {
    const result = parse(
      line('27', 0, ALICE[0], ALICE[1], '0000', '0000', '01D2', '0000', '0000', '0000'),
      other(100),
      cast(110),
      use(140)
    );
    expect(result.encounters[0]).toMatchObject({
      encounter_index: 1,
      started_at: utc(0),
      ended_at: utc(0),
      end_reason: 'gap_timeout',
      boss_names: []
    });
    expect(result.fights.map((f) => f.title)).toEqual(['Pull 2 · Athena']);
    const later = [...result.markers, ...result.sync_points].filter((r) => r.timestamp >= utc(110));
    expect(later.length).toBeGreaterThan(0);
    expect(later.every((r) => r.encounter_index === 2)).toBe(true);
  });

  it.each([
    [14.999, []],
    [15, ['Pull 1']]
  ])('without boss names, wipe or clear, become a fight at 15 s: %s s', (length, titles) => {
    const result = parse(combat(0, '1'), combat(length, '0'));
    expect(result.encounters[0].end_reason).toBe('in_act_combat_end');
    expect(result.fights.map((f) => f.title)).toEqual(titles);
  });

  it('end at a zone change, keeping the zone they opened in', () => {
    const result = parse(zone(0), cast(10), zone(20, '3E8', 'Limsa Lominsa'));
    expect(result.encounters[0]).toMatchObject({
      ended_at: utc(20),
      end_reason: 'zone_change',
      zone_id: '4B4'
    });
    expect(result.sync_points.filter((s) => s.kind === 'zone').map((s) => s.encounter_index)).toEqual([null, 1]);
  });

  it('end at the end of the text at their last activity', () => {
    const result = parse(cast(0), use(30), other(60));
    expect(result.encounters[0]).toMatchObject({ ended_at: utc(30), end_reason: 'log_end' });
  });
});

describe('titles', () => {
  const names = (counts: [string, number][]) =>
    parse(
      combat(0, '1'),
      ...counts.flatMap(([name, n], k) =>
        Array.from({ length: n }, (_, i) => use(1 + k + i / 10, [`4000000${k}`, name], [`${k}${i}`, 'Hit']))
      )
    ).encounters[0];

  it.each([
    [
      'by count, ties by name',
      [
        ['Gamma', 5],
        ['Beta', 3],
        ['Alpha', 3]
      ],
      'Pull 1 · Gamma / Alpha',
      ['Gamma', 'Alpha']
    ],
    // code-unit order, the same on every machine whatever its locale
    [
      'ties in code-unit order',
      [
        ['alpha', 1],
        ['Beta', 1]
      ],
      'Pull 1 · Beta / alpha',
      ['Beta', 'alpha']
    ],
    [
      'accented names after plain ones',
      [
        ['Éclair', 2],
        ['Zed', 2]
      ],
      'Pull 1 · Zed / Éclair',
      ['Zed', 'Éclair']
    ],
    ['one name', [['Athena', 1]], 'Pull 1 · Athena', ['Athena']]
  ] as [string, [string, number][], string, string[]][])('%s', (_name, counts, title, top) => {
    const encounter = names(counts);
    expect(encounter.title).toBe(title);
    expect(encounter.boss_names).toEqual(top);
  });

  it('counts trimmed enemy names only', () => {
    const result = parse(
      combat(0, '1'),
      use(1, ['40000001', '  Athena  ']),
      use(2, ['40000001', '   ']),
      line('25', 3, ALICE[0], ALICE[1], ATHENA[0], ATHENA[1]),
      line('25', 4, ...ATHENA)
    );
    expect(result.encounters[0].boss_names).toEqual(['Athena']);
    expect(result.encounters[0].title).toBe('Pull 1 · Athena');
  });
});

describe('records kept in columns', () => {
  it('keeps metadata that JSON cannot tell apart (0 and -0) apart, and gives each marker a copy of its own', () => {
    const status = (sec: number, duration: string) =>
      line('26', sec, '0DE2', 'Vulnerability Up', duration, ...ATHENA, ...ALICE, '02', '00000000', '00000000');
    const result = parse(zone(0), engage(1), cast(2), status(3, '0'), status(4, '-0.0'), status(5, '0'));
    const durations = result.markers.filter((m) => m.kind === 'status_gain').map((m) => m.metadata.duration_seconds);
    expect(durations.map((d) => Object.is(d, -0))).toEqual([false, true, false]);
    const [first, , third] = result.markers.filter((m) => m.kind === 'status_gain');
    expect(first.metadata).toEqual(third.metadata);
    expect(first.metadata).not.toBe(third.metadata);
  });
});
