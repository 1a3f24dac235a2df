// A generated raid-night network log of realistic line types (combatants, abilities with
// positions, HP updates, deaths, zone changes), the same every run, for the parse benchmark and
// the window's import of a long night. The dense kind has the boss start a cast every half
// second through every pull, so nearly every other line is a marker and a sync point.
import { closeSync, openSync, writeSync } from 'node:fs';

// Small deterministic generator, so every run parses the same log.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const PLAYERS = Array.from({ length: 8 }, (_, i) => [
  `10FF00${(i + 1).toString(16).padStart(2, '0').toUpperCase()}`,
  `Player Name${i + 1}`
]);
const BOSSES = [
  ['40001234', 'Athena'],
  ['40001235', 'Pallas Athena'],
  ['40001236', 'Hemitheos']
];
const PLAYER_SKILLS = [
  ['5EF8', 'Fast Blade'],
  ['9F', 'Riot Blade'],
  ['DD2', 'Holy Spirit'],
  ['1D35', 'Glare III'],
  ['64AC', 'Broil IV']
];
const BOSS_SKILLS = [
  ['8682', 'Paradeigma'],
  ['8683', 'Synthetic Shield'],
  ['8684', 'Ultima Blade'],
  ['8685', 'Trinity of Souls']
];
const STATUSES = [
  ['0DE2', 'Vulnerability Up'],
  ['0A3B', 'Damage Down'],
  ['0031', 'Regen']
];
const TAIL = '0|0|0|0|0|0|0|0|0|0|0|0|1234567|1234567|10000|10000|||100.00|100.00|0.00|-3.14|44|44|0|10000|||100.00|100.00|0.00|3.14';

const startMs = Date.UTC(2024, 2, 10, 1, 0, 0);
function stamp(ms) {
  return new Date(ms - 5 * 3_600_000).toISOString().replace('Z', '0000-05:00');
}
let hashCounter = 0;
const hash = () => ((hashCounter++ * 2654435761) >>> 0).toString(16).padStart(16, '0');
const lineAt = (type, ms, fields) => `${type}|${stamp(ms)}|${fields.join('|')}|${hash()}`;

function combatLine(ms, boss) {
  const r = random();
  const player = pick(PLAYERS);
  if (r < 0.4) {
    const [id, name] = pick(PLAYER_SKILLS);
    return lineAt('21', ms, [
      ...player,
      id,
      name,
      ...boss,
      '710003',
      '4A80000',
      '1B',
      `${id}8000`,
      TAIL,
      '00001234',
      '0',
      '1',
      '00',
      '',
      '01',
      id,
      id,
      '0.100',
      '7FFF'
    ]);
  }
  if (r < 0.55)
    return lineAt('24', ms, [
      ...player,
      'DoT',
      '0',
      '1A2B',
      '123456',
      '123456',
      '10000',
      '10000',
      '',
      '',
      '100.00',
      '100.00',
      '0.00',
      '3.14',
      '',
      ''
    ]);
  if (r < 0.7)
    return lineAt('37', ms, [
      ...player,
      '00001234',
      '123456',
      '123456',
      '10000',
      '10000',
      '0',
      '',
      '100.00',
      '100.00',
      '0.00',
      '3.14',
      '',
      '',
      '',
      '',
      '',
      '',
      ''
    ]);
  if (r < 0.8)
    return lineAt('38', ms, [
      ...player,
      '005A0A5A',
      '123456',
      '123456',
      '10000',
      '10000',
      '0',
      '0',
      '100.00',
      '100.00',
      '0.00',
      '3.14',
      '0A0168',
      '41F00000',
      'E0000000'
    ]);
  if (r < 0.88) {
    const [id, name] = pick(STATUSES);
    return lineAt('26', ms, [id, name, '15.00', ...player, ...pick(PLAYERS), '00', '123456', '123456']);
  }
  if (r < 0.93) return lineAt('39', ms, [...player, '123456', '123456', '10000', '10000', '0', '0', '100.00', '100.00', '0.00', '3.14']);
  if (r < 0.955) {
    const [id, name] = pick(BOSS_SKILLS);
    return lineAt('21', ms, [
      ...boss,
      id,
      name,
      ...player,
      '750003',
      '5A10000',
      TAIL,
      '00001234',
      '0',
      '1',
      '00',
      '',
      '01',
      id,
      id,
      '0.100',
      '7FFF'
    ]);
  }
  if (r < 0.965) {
    const [id, name] = pick(BOSS_SKILLS);
    return lineAt('20', ms, [...boss, id, name, ...boss, '4.700', '100.00', '100.00', '0.00', '-3.14']);
  }
  if (r < 0.975) {
    const [id, name] = pick(STATUSES);
    return lineAt('26', ms, [id, name, '30.00', ...boss, ...player, '01', '123456', '123456']);
  }
  if (r < 0.978) return lineAt('27', ms, [...player, '0000', '0000', '01D2', '0000', '0000', '0000']);
  if (r < 0.98) return lineAt('35', ms, [...boss, ...player, '0000', '0000', '0054', '000F', '0000']);
  if (r < 0.981) return lineAt('25', ms, [...player, ...boss]);
  if (r < 0.982) return lineAt('29', ms, ['Add', String(Math.floor(random() * 10)), ...player, ...boss]);
  return lineAt('251', ms, ['debug text', 'more']);
}

/** A boss cast every this many milliseconds of a dense night's pulls. */
export const DENSE_CAST_EVERY_MS = 500;

function bossCastLine(ms, boss) {
  const [id, name] = pick(BOSS_SKILLS);
  return lineAt('20', ms, [...boss, id, name, ...boss, '4.700', '100.00', '100.00', '0.00', '-3.14']);
}

/**
 * Writes a raid night of about `bytesWanted` bytes to `path`; answers the number of pulls.
 * `dense`: a boss cast every DENSE_CAST_EVERY_MS, and another combat line after every second cast.
 */
export function writeNightLog(path, bytesWanted, { dense = false } = {}) {
  seed = 0x2545f491;
  hashCounter = 0;
  const fd = openSync(path, 'w');
  let written = 0;
  let chunk = [];
  let chunkLength = 0;
  const emit = (text) => {
    chunk.push(text);
    chunkLength += text.length + 1;
    if (chunkLength > 8 << 20) flush();
  };
  const flush = () => {
    written += writeSync(fd, chunk.join('\n') + '\n');
    chunk = [];
    chunkLength = 0;
  };
  let ms = startMs;
  emit(lineAt('253', ms, ['FFXIV_ACT_Plugin Version: 2.6.9.7 (8E76E3F9E1E4B9E1)']));
  emit(lineAt('01', ms, ['4B4', 'Anabaseios: The Twelfth Circle (Savage)']));
  emit(lineAt('40', ms + 200, ['1AB', 'Anabaseios', 'Pandaemonium', 'The Twelfth Circle']));
  emit(lineAt('02', ms + 300, PLAYERS[0]));
  for (const [i, p] of PLAYERS.entries())
    emit(lineAt('261', ms + 400, ['Add', p[0], 'Job', String(19 + i), 'Level', '90', 'Name', p[1], 'WorldID', '73', 'Type', '1']));
  for (const b of BOSSES) emit(lineAt('261', ms + 500, ['Add', b[0], 'Name', b[1], 'Type', '2', 'Level', '90']));
  let pull = 0;
  let casts = 0;
  while (written + chunkLength < bytesWanted) {
    pull++;
    ms += 20_000 + Math.floor(random() * 60_000);
    emit(lineAt('268', ms, [PLAYERS[0][0], '0049', '15', '00', PLAYERS[0][1]]));
    ms += 15_000;
    emit(lineAt('00', ms, ['0839', '', 'Engage!']));
    emit(lineAt('260', ms, ['1', '1', '1', '1']));
    const boss = BOSSES[pull % BOSSES.length];
    const end = ms + 180_000 + Math.floor(random() * 360_000);
    while (ms < end && written + chunkLength < bytesWanted) {
      if (dense) {
        casts++;
        ms += DENSE_CAST_EVERY_MS;
        emit(bossCastLine(ms, boss));
        if (casts % 2 === 0) emit(combatLine(ms + 100, boss));
        continue;
      }
      ms += Math.floor(random() * 12);
      emit(combatLine(ms, boss));
    }
    emit(lineAt('33', ms, ['80037569', pull % 5 === 0 ? '40000003' : '40000005', '00', '00', '00', '00']));
    emit(lineAt('260', ms + 500, ['0', '0', '1', '1']));
    ms += 500;
    if (pull % 25 === 0) emit(lineAt('01', ms + 1000, ['3E8', 'Limsa Lominsa Lower Decks']));
  }
  flush();
  closeSync(fd);
  return pull;
}
