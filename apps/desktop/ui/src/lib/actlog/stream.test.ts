import { describe, expect, it } from 'vitest';
import { actSourceHash } from './canonical.js';
import { NO_TIMESTAMPS_MESSAGE } from './constants.js';
import { ALICE, bare, cast, countdown, director, engage, line, use, zone } from './lines.fixture.js';
import { ActLogParseError, parseActLog } from './parser.js';
import { ActLogStream } from './stream.js';

const BOSS = ['40001234', 'Athéna ✕ 😀'] as const;

// A night whose names carry 2-, 3- and 4-byte characters, with CRLF line ends and a
// last line without one. \u0001 and \u0002 stand for bytes that are not UTF-8. The
// bare lines end with an ability name, so a CR left on them would show.
const NIGHT_TEXT =
  [
    zone(0, '4B4', 'Zoné'),
    line('02', 1, ...ALICE),
    countdown(10),
    engage(25),
    cast(27, BOSS, ['8682', 'Paradeigma ゼ']),
    use(40, BOSS, ['8683', 'Cut\u0001x']),
    bare('21', 41, ...BOSS, '8684', 'Lone\u0002'),
    director(200, '40000005')
  ].join('\r\n') +
  '\n' +
  bare('21', 300, ...BOSS, '8685', 'Last') +
  '\r';

function encode(text: string): Uint8Array {
  const plain = new TextEncoder().encode(text);
  const out: number[] = [];
  for (const byte of plain) {
    if (byte === 1)
      out.push(0xe2, 0x82); // a 3-byte character cut short
    else if (byte === 2) out.push(0xff);
    else out.push(byte);
  }
  return new Uint8Array(out);
}

const NIGHT = encode(NIGHT_TEXT);
const decodeWhole = (bytes: Uint8Array) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);

function indexOfBytes(bytes: Uint8Array, ...sequence: number[]): number {
  outer: for (let i = 0; i + sequence.length <= bytes.length; i++) {
    for (let k = 0; k < sequence.length; k++) if (bytes[i + k] !== sequence[k]) continue outer;
    return i;
  }
  throw new Error(`no ${sequence} in the fixture`);
}

function streamBytes(bytes: Uint8Array, cuts: number[]) {
  const stream = new ActLogStream();
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    stream.pushBytes(bytes.slice(from, cut));
    from = cut;
  }
  expect(stream.bytesRead).toBe(bytes.length);
  return stream.finish();
}

async function expectSameAsWhole(bytes: Uint8Array, cuts: number[]) {
  const whole = parseActLog(decodeWhole(bytes));
  const streamed = streamBytes(bytes, cuts);
  expect(streamed).toStrictEqual(whole);
  expect(await actSourceHash(streamed)).toBe(await actSourceHash(whole));
}

function seededRandom(seed: number) {
  let x = seed;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

describe('ActLogStream over bytes', () => {
  it('reads the fixture as a whole read does: names, U+FFFD for bad bytes, the last line', () => {
    const result = streamBytes(NIGHT, []);
    expect(result.zone_changes[0].zone_name).toBe('Zoné');
    expect(result.encounters[0].boss_names).toEqual([BOSS[1]]);
    expect(result.markers.map((m) => m.label)).toContain('Paradeigma ゼ');
    expect(result.sync_points.map((p) => p.ability_name)).toEqual(
      // The last line has no line feed, so its CR stays, as in a whole parse.
      expect.arrayContaining(['Cut\ufffdx', 'Lone\ufffd', 'Last\r'])
    );
  });

  const at = (sequence: number[], offset: number) => indexOfBytes(NIGHT, ...sequence) + offset;
  const E_ACUTE = [0xc3, 0xa9];
  const CROSS = [0xe2, 0x9c, 0x95];
  const GRIN = [0xf0, 0x9f, 0x98, 0x80];
  const CUT_SHORT = [0xe2, 0x82, 0x78];
  const LONE_CR_LF = [0xff, 0x0d, 0x0a];

  it.each([
    ['inside a line', [100]],
    ['inside a 2-byte character', [at(E_ACUTE, 1)]],
    ['after each byte of a 3-byte character', [at(CROSS, 1), at(CROSS, 2)]],
    ['inside a 4-byte character, at each place', [at(GRIN, 1)]],
    ['inside a 4-byte character, two bytes in', [at(GRIN, 2)]],
    ['inside a 4-byte character, three bytes in', [at(GRIN, 3)]],
    ['a 4-byte character one byte per chunk', [at(GRIN, 1), at(GRIN, 2), at(GRIN, 3)]],
    ['inside a character cut short in the file', [at(CUT_SHORT, 1), at(CUT_SHORT, 2)]],
    ['before and after a byte that is never UTF-8', [indexOfBytes(NIGHT, 0xff), indexOfBytes(NIGHT, 0xff) + 1]],
    ['on a line end', [at(LONE_CR_LF, 3)]],
    ['between the CR and the LF of a line end', [at(LONE_CR_LF, 2)]],
    ['before the CR of a line end', [at(LONE_CR_LF, 1)]],
    ['between the last line and its lone CR', [NIGHT.length - 1]],
    ['with empty chunks', [0, 50, 50, 51]]
  ])('gives the whole-text result and hash when cut %s', async (_name, cuts) => {
    await expectSameAsWhole(NIGHT, cuts);
  });

  it('gives the whole-text result one byte per chunk', async () => {
    await expectSameAsWhole(
      NIGHT,
      Array.from({ length: NIGHT.length - 1 }, (_, i) => i + 1)
    );
  });

  it('gives the whole-text result for random cuts of a longer night', async () => {
    const night = new Uint8Array(NIGHT.length * 20);
    for (let i = 0; i < 20; i++) night.set(NIGHT, i * NIGHT.length);
    const random = seededRandom(0x9e3779b9);
    for (let trial = 0; trial < 16; trial++) {
      const cuts: number[] = [];
      for (let at = 0; ;) {
        at += 1 + Math.floor(random() * (trial % 2 === 0 ? 9 : 700));
        if (at >= night.length) break;
        cuts.push(at);
      }
      await expectSameAsWhole(night, cuts);
    }
  });

  it('keeps a byte-order mark, as a whole read does', async () => {
    const marked = new Uint8Array([0xef, 0xbb, 0xbf, ...NIGHT]);
    await expectSameAsWhole(marked, [1, 2]);
    // The mark belongs to the first line's type, so that line is no zone change.
    expect(streamBytes(marked, []).zone_changes).toEqual([]);
  });

  it('fails as parseActLog does without a readable time', () => {
    for (const bytes of [new Uint8Array(0), encode('253|not a time|x\n\n'), new Uint8Array([0xff, 0x0a])]) {
      expect(() => streamBytes(bytes, [1])).toThrow(new ActLogParseError(NO_TIMESTAMPS_MESSAGE));
    }
  });

  it('takes nothing after finish', () => {
    const stream = new ActLogStream();
    stream.pushBytes(NIGHT);
    stream.finish();
    expect(() => stream.pushBytes(NIGHT)).toThrow();
    expect(() => stream.finish()).toThrow();
  });
});

describe('ActLogStream over text', () => {
  const text = decodeWhole(NIGHT);

  it('gives the whole-text result one code unit at a time, surrogate pairs split', async () => {
    const stream = new ActLogStream();
    for (const unit of text.split('')) stream.pushText(unit);
    const whole = parseActLog(text);
    const streamed = stream.finish();
    expect(streamed).toStrictEqual(whole);
    expect(await actSourceHash(streamed)).toBe(await actSourceHash(whole));
  });

  it('counts the UTF-8 bytes of the text taken', () => {
    const stream = new ActLogStream();
    stream.pushText(text.slice(0, 5));
    stream.pushText(text.slice(5));
    expect(stream.bytesRead).toBe(new TextEncoder().encode(text).length);
  });

  it('mixes with bytes', () => {
    const stream = new ActLogStream();
    const cut = text.indexOf('Paradeigma') + 3;
    stream.pushText(text.slice(0, cut));
    stream.pushBytes(new TextEncoder().encode(text.slice(cut)));
    expect(stream.finish()).toStrictEqual(parseActLog(text));
  });
});
