import { describe, expect, it } from 'vitest';
import { checkLink, damageRows, deathRows, fflogsJobCode, formatThousands, raidTotal, FIGHT_ERROR, REPORT_ID_ERROR } from './parse';

describe('parse tab rules', () => {
  it.each([
    ['Dark Knight', 'DRK'],
    ['WhiteMage', 'WHM'],
    ['Foo', 'FOO'],
    ['', '']
  ])('job code of "%s" is "%s"', (type, code) => {
    expect(fflogsJobCode(type)).toBe(code);
  });

  it.each([
    [950, '950'],
    [1060, '1.1k'],
    [12345, '12.3k']
  ])('%i reads %s', (n, text) => {
    expect(formatThousands(n)).toBe(text);
  });

  const payload = (entries: unknown[], deaths: unknown[], startTime: unknown = 1000) => ({
    data: { reportData: { report: { table: { data: { entries } }, deaths: { data: { entries: deaths } }, fights: [{ startTime }] } } }
  });

  it('derives damage rows, largest first, with their share of the top total', () => {
    const rows = damageRows(
      payload(
        [
          { name: 'B', type: 'Sage', total: 50, dps: 10.4 },
          { name: 'A', type: 'Dark Knight', total: 100, activeDPS: 20.6, dps: 1 },
          { total: 'x' }
        ],
        []
      )
    );
    expect(rows).toEqual([
      { name: 'A', job: 'DRK', total: 100, dps: 21, pct: 100 },
      { name: 'B', job: 'SGE', total: 50, dps: 10, pct: 50 },
      { name: '—', job: '', total: 0, dps: 0, pct: 0 }
    ]);
    expect(raidTotal(rows)).toBe(31);
    expect(damageRows(payload([{ name: 'Z', total: 0 }], []))[0].pct).toBe(0);
    expect(damageRows({})).toEqual([]);
  });

  it('derives death rows against the fight start', () => {
    const damage = damageRows(payload([{ name: 'A', type: 'Monk', total: 1 }], []));
    const deaths = deathRows(
      payload(
        [],
        [{ name: 'A', timestamp: 126000, killingAbilityName: 'Cleave' }, { name: 'C', deathTime: 500, ability: { name: 'Raidwide' } }, {}]
      ),
      damage
    );
    expect(deaths).toEqual([
      { name: 'A', job: 'MNK', seconds: 125, ability: 'Cleave' },
      { name: 'C', job: '', seconds: 0, ability: 'Raidwide' },
      { name: '—', job: '', seconds: 0, ability: '—' }
    ]);
  });

  it.each([
    ['aB7xKq2M', 3, { ok: true, body: { fflogs_report_id: 'aB7xKq2M', fflogs_fight_index: 3 } }],
    ['  aB7xKq2M ', '2', { ok: true, body: { fflogs_report_id: 'aB7xKq2M', fflogs_fight_index: 2 } }],
    ['   ', 1, { ok: true, body: { fflogs_fight_index: 1 } }],
    ['../../users/me', 1, { ok: false, error: REPORT_ID_ERROR }],
    ['aB7x?fight=2', 1, { ok: false, error: REPORT_ID_ERROR }],
    ['äbc', 1, { ok: false, error: REPORT_ID_ERROR }],
    ['abc', 0, { ok: false, error: FIGHT_ERROR }],
    ['abc', 1.5, { ok: false, error: FIGHT_ERROR }],
    ['abc', NaN, { ok: false, error: FIGHT_ERROR }],
    ['abc', '', { ok: false, error: FIGHT_ERROR }],
    ['abc', '-2', { ok: false, error: FIGHT_ERROR }]
  ])('the link "%s", fight %s', (report, fight, check) => {
    expect(checkLink(report, fight)).toEqual(check);
  });
});
