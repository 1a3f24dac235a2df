// Run under several TZ settings by the test script: the hash must not depend on the zone.
import { describe, expect, it } from 'vitest';
import { actSourceHash } from './canonical.js';
import { cast, director, engage, line, parse, use, zone, ALICE } from './lines.fixture.js';

// Worked out once under TZ=UTC; every zone must give the same digits.
const NIGHT_HASH = 'da4d0382b751ed18bf29a47b319d710129e4659e1d0dedff4b2422d87acc3341';

describe('actSourceHash in any time zone', () => {
  it('gives the digits it gives under UTC', async () => {
    const result = parse(zone(0), line('02', 1, ...ALICE), engage(25), cast(27), use(40), director(200, '40000005'));
    const hash = await actSourceHash(result);
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
    expect(hash).toBe(NIGHT_HASH);
  });
});
