import { describe, expect, it } from 'vitest';
import { actSourceHash, actSourceHashSync, canonicalJson, columnsSourceHash } from './canonical.js';
import { cast, countdown, director, engage, line, parse, use, zone, ALICE } from './lines.fixture.js';
import { columnsResult } from './parser.js';
import { ActLogStream } from './stream.js';
import type { ActParseResult } from './types.js';

describe('canonicalJson', () => {
  it.each([
    [
      'keys sorted at every depth, arrays kept in order',
      { b: [{ z: 1, a: 2 }, 3], a: { y: null, x: {} } },
      '{"a":{"x":{},"y":null},"b":[{"a":2,"z":1},3]}'
    ],
    [
      'objects of the same size but other keys, one with a member left undefined',
      [
        { b: 1, a: 2 },
        { d: 3, c: 4 },
        { b: undefined, a: 5 },
        { a: 6, b: 7 }
      ],
      '[{"a":2,"b":1},{"c":4,"d":3},{"a":5},{"a":6,"b":7}]'
    ],
    [
      'shapes that change at one depth and not another',
      [
        { m: { z: 1, y: 2 }, k: 0 },
        { m: { w: 1, v: 2 }, k: 1 },
        { k: 2, m: { y: 3, z: 4 } }
      ],
      '[{"k":0,"m":{"y":2,"z":1}},{"k":1,"m":{"v":2,"w":1}},{"k":2,"m":{"y":3,"z":4}}]'
    ],
    ['the underscore sorts before letters', { ended_at: 1, end_reason: 2, end: 3 }, '{"end":3,"end_reason":2,"ended_at":1}'],
    ['quote, backslash and the five short escapes', 'a"b\\c\b\f\n\r\t', '"a\\"b\\\\c\\b\\f\\n\\r\\t"'],
    ['other controls as lower-case \\u, the rest as itself', '\u0001\u001f\u007f é ✕ 😀', '"\\u0001\\u001f\u007f é ✕ 😀"'],
    ['integers below 1e21 in full', [1e20, 123456789012345680000, -0, 0.5], '[100000000000000000000,123456789012345680000,0,0.5]'],
    ['exponent form from 1e21 and below 1e-6', [1e21, 1.5e300, 1e-7, 0.000001, -2.5e-8], '[1e+21,1.5e+300,1e-7,0.000001,-2.5e-8]'],
    ['shortest round-trip digits', [0.1 + 0.2, 1 / 3], '[0.30000000000000004,0.3333333333333333]'],
    ['a number that is not finite is null', { a: NaN, b: Infinity, c: -Infinity }, '{"a":null,"b":null,"c":null}'],
    ['literals', [true, false, null], '[true,false,null]']
  ])('%s', (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });
});

const TINY: ActParseResult = {
  fights: [{ title: 'Pull 1', started_at: '2024-03-10T01:00:25.000Z', ended_at: null, zone_id: null, zone_name: null }],
  encounters: [],
  markers: [
    {
      timestamp: '2024-03-10T01:00:25.000Z',
      encounter_index: 1,
      marker_type: 'ability',
      kind: 'cast',
      label: 'Fast "Blade"',
      confidence: 'high',
      metadata: { cast_time: 4.7, ability_id: '9F' },
      source_id: null,
      source_name: null,
      target_id: null,
      target_name: null
    }
  ],
  sync_points: [],
  zone_changes: [],
  local_player: null
};

const TINY_TEXT =
  '{"encounters":[],"fights":[{"ended_at":null,"started_at":"2024-03-10T01:00:25.000Z","title":"Pull 1","zone_id":null,"zone_name":null}],' +
  '"local_player":null,"markers":[{"confidence":"high","encounter_index":1,"kind":"cast","label":"Fast \\"Blade\\"","marker_type":"ability",' +
  '"metadata":{"ability_id":"9F","cast_time":4.7},"source_id":null,"source_name":null,"target_id":null,"target_name":null,' +
  '"timestamp":"2024-03-10T01:00:25.000Z"}],"sync_points":[],"zone_changes":[]}';

describe('actSourceHash', () => {
  it('is the lower-case hex SHA-256 of the canonical text of the whole result', async () => {
    expect(canonicalJson(TINY)).toBe(TINY_TEXT);
    // sha256 of TINY_TEXT, worked out with another tool (Python's hashlib).
    expect(await actSourceHash(TINY)).toBe('21f876f5e158b3e98539d81bdc3b1df0bea0693d7f41dbf67ce6fa5e39a47cb6');
  });

  it('is the same for the same log and changes when a line that makes a record changes', async () => {
    const night = [zone(0), line('02', 1, ...ALICE), engage(25), cast(27), use(40), director(200, '40000005')];
    const first = await actSourceHash(parse(...night));
    expect(await actSourceHash(parse(...night))).toBe(first);
    const changed = [...night];
    changed[4] = use(41);
    expect(await actSourceHash(parse(...changed))).not.toBe(first);
  });
});

describe('actSourceHashSync', () => {
  async function wholeTextHash(result: ActParseResult): Promise<string> {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(canonicalJson({ ...result })));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The sink encodes into a buffer of 1 MiB: labels this long put 2-, 3- and 4-byte
  // characters (and an escaped lone surrogate) across its edge at every offset.
  it.each([-4, -3, -2, -1, 0, 1, 2, 3])('hashes a text past its buffer as one digest of it (edge %i)', async (shift) => {
    const label = 'a'.repeat((1 << 20) - 160 + shift) + 'é✕😀'.repeat(40) + '\ud800' + '😀'.repeat(1000);
    const result: ActParseResult = {
      ...TINY,
      markers: [
        { ...TINY.markers[0], label },
        { ...TINY.markers[0], source_name: label }
      ]
    };
    expect(actSourceHashSync(result)).toBe(await wholeTextHash(result));
  });

  it('is the value actSourceHash resolves to', async () => {
    expect(actSourceHashSync(TINY)).toBe(await actSourceHash(TINY));
    expect(actSourceHashSync(TINY)).toBe(await wholeTextHash(TINY));
  });
});

describe('columnsSourceHash', () => {
  const status = (sec: number, duration: string) =>
    line('26', sec, '0DE2', 'Vulnerability Up', duration, ...ATHENA_ID, ...ALICE, '02', '00000000', '00000000');
  const ATHENA_ID = ['40001234', 'Athena'] as const;
  const night = [zone(0), line('02', 1, ...ALICE), countdown(10), engage(25), cast(27), use(40), director(200, '40000005')];
  const long = 'Ä'.repeat(40_000) + '\ud800' + '😀'.repeat(20_000);

  // Each log against the hash of its result made into objects, which the import has always sent.
  it.each([
    ['a night with a countdown taken into its pull', night],
    [
      'records outside any pull, a lone surrogate and names of every width',
      [zone(0, '4B4', 'Zone ✕ 😀'), countdown(5), line('00', 6, '0839', '', 'Ready check complete. \ud800 é')]
    ],
    [
      'metadata of -0, of 0 and of null in turn',
      [zone(0), engage(1), cast(2), status(3, '-0.0'), status(4, '0'), status(5, 'x'), status(6, '-0')]
    ],
    ['texts longer than the hash buffer', [zone(0), engage(1), cast(2, ['40001234', long], ['8682', long]), use(9, ['40001234', long])]],
    ['no records at all', [line('253', 0, 'version')]]
  ])('is the hash of the whole result: %s', (_name, lines) => {
    const stream = new ActLogStream();
    stream.pushText(lines.join('\n'));
    const parsed = stream.finishColumns();
    expect(columnsSourceHash(parsed)).toBe(actSourceHashSync(columnsResult(parsed)));
  });

  it('gives the known hash of a night', () => {
    const stream = new ActLogStream();
    stream.pushText(night.join('\n'));
    expect(columnsSourceHash(stream.finishColumns())).toBe(actSourceHashSync(parse(...night)));
  });
});
