// The combat log the import's browser and window tests feed the dialog: a short opener that
// becomes no pull, a wipe on the first boss, then a clear on the second.
export async function nightLog(modules) {
  const { ALICE, ATHENA, PALLAS, cast, combat, countdown, director, engage, line, use, zone } =
    await modules.load('/src/lib/actlog/lines.fixture.ts');
  const lines = [
    line('253', 0, 'FFXIV_ACT_Plugin Version: 2.6.9.7 (8E76E3F9E1E4B9E1)'),
    zone(1),
    line('02', 2, ...ALICE),
    line('261', 3, 'Add', ALICE[0], 'Job', '24', 'Level', '90', 'Name', ALICE[1], 'WorldID', '73'),
    combat(5, '1'),
    use(6, ALICE, ['9F', 'Fast Blade']),
    combat(9, '0'),
    countdown(10),
    engage(25),
    cast(27),
    use(40),
    line('27', 60, ALICE[0], ALICE[1], '0000', '0000', '01D2', ATHENA[0], '0000', '0000'),
    use(120),
    director(200, '40000005'),
    cast(400, PALLAS, ['8F1E', 'Ultimate Blade']),
    use(480, PALLAS, ['8F1F', 'Shield Bash']),
    director(500, '40000003')
  ];
  return lines.join('\r\n') + '\r\n';
}
