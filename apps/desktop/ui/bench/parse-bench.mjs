#!/usr/bin/env node
// Parse throughput benchmark (a script, not a test).
//
//   node bench/parse-bench.mjs [--mb 200] [--keep]
//
// Writes a generated raid-night network log of about the given size to a
// temporary folder, parses it with scripts/parse-log.mjs in a child process
// (which streams the file: read, decode and parse run together) and prints the
// MB/s of that streamed parse, the time of the source hash and the child's
// peak resident memory.

import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const targetMb = Number(args[args.indexOf('--mb') + 1] ?? 200) || 200;
const keep = args.includes('--keep');

// Small deterministic generator, so every run parses the same log.
let seed = 0x2545f491;
function random() {
	seed ^= seed << 13;
	seed ^= seed >>> 17;
	seed ^= seed << 5;
	return (seed >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const PLAYERS = Array.from({ length: 8 }, (_, i) => [`10FF00${(i + 1).toString(16).padStart(2, '0').toUpperCase()}`, `Player Name${i + 1}`]);
const BOSSES = [['40001234', 'Athena'], ['40001235', 'Pallas Athena'], ['40001236', 'Hemitheos']];
const PLAYER_SKILLS = [['5EF8', 'Fast Blade'], ['9F', 'Riot Blade'], ['DD2', 'Holy Spirit'], ['1D35', 'Glare III'], ['64AC', 'Broil IV']];
const BOSS_SKILLS = [['8682', 'Paradeigma'], ['8683', 'Synthetic Shield'], ['8684', 'Ultima Blade'], ['8685', 'Trinity of Souls']];
const STATUSES = [['0DE2', 'Vulnerability Up'], ['0A3B', 'Damage Down'], ['0031', 'Regen']];
const TAIL = '0|0|0|0|0|0|0|0|0|0|0|0|1234567|1234567|10000|10000|||100.00|100.00|0.00|-3.14|44|44|0|10000|||100.00|100.00|0.00|3.14';

const startMs = Date.UTC(2024, 2, 10, 1, 0, 0);
function stamp(ms) {
	return new Date(ms - 5 * 3_600_000).toISOString().replace('Z', '0000-05:00');
}
let hashCounter = 0;
const hash = () => (hashCounter++ * 2654435761 >>> 0).toString(16).padStart(16, '0');
const lineAt = (type, ms, fields) => `${type}|${stamp(ms)}|${fields.join('|')}|${hash()}`;

function combatLine(ms, boss) {
	const r = random();
	const player = pick(PLAYERS);
	if (r < 0.4) {
		const [id, name] = pick(PLAYER_SKILLS);
		return lineAt('21', ms, [...player, id, name, ...boss, '710003', '4A80000', '1B', `${id}8000`, TAIL, '00001234', '0', '1', '00', '', '01', id, id, '0.100', '7FFF']);
	}
	if (r < 0.55) return lineAt('24', ms, [...player, 'DoT', '0', '1A2B', '123456', '123456', '10000', '10000', '', '', '100.00', '100.00', '0.00', '3.14', '', '']);
	if (r < 0.7) return lineAt('37', ms, [...player, '00001234', '123456', '123456', '10000', '10000', '0', '', '100.00', '100.00', '0.00', '3.14', '', '', '', '', '', '', '']);
	if (r < 0.8) return lineAt('38', ms, [...player, '005A0A5A', '123456', '123456', '10000', '10000', '0', '0', '100.00', '100.00', '0.00', '3.14', '0A0168', '41F00000', 'E0000000']);
	if (r < 0.88) {
		const [id, name] = pick(STATUSES);
		return lineAt('26', ms, [id, name, '15.00', ...player, ...pick(PLAYERS), '00', '123456', '123456']);
	}
	if (r < 0.93) return lineAt('39', ms, [...player, '123456', '123456', '10000', '10000', '0', '0', '100.00', '100.00', '0.00', '3.14']);
	if (r < 0.955) {
		const [id, name] = pick(BOSS_SKILLS);
		return lineAt('21', ms, [...boss, id, name, ...player, '750003', '5A10000', TAIL, '00001234', '0', '1', '00', '', '01', id, id, '0.100', '7FFF']);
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

function generate(path, bytesWanted) {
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
	for (const [i, p] of PLAYERS.entries()) emit(lineAt('261', ms + 400, ['Add', p[0], 'Job', String(19 + i), 'Level', '90', 'Name', p[1], 'WorldID', '73', 'Type', '1']));
	for (const b of BOSSES) emit(lineAt('261', ms + 500, ['Add', b[0], 'Name', b[1], 'Type', '2', 'Level', '90']));
	let pull = 0;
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

const dir = mkdtempSync(join(tmpdir(), 'tarvio-parse-bench-'));
const logPath = join(dir, 'Network_26500_20240309.log');
try {
	const genStart = performance.now();
	const pulls = generate(logPath, targetMb * 1e6);
	const size = statSync(logPath).size;
	console.log(`generated ${(size / 1e6).toFixed(1)} MB, ${pulls} pulls, in ${((performance.now() - genStart) / 1000).toFixed(1)} s: ${logPath}`);
	const run = spawnSync(
		process.execPath,
		['--max-old-space-size=4096', join(here, '..', 'scripts', 'parse-log.mjs'), '--summary', '--stats', '--hash', logPath],
		{ encoding: 'utf8', maxBuffer: 64 << 20 }
	);
	if (run.status !== 0) {
		console.error(run.stderr);
		process.exitCode = 1;
	} else {
		const stats = JSON.parse(run.stderr.trim().split('\n').pop());
		console.log(run.stdout.trim());
		console.log(`streamed parse (read + decode + parse): ${stats.parse_ms} ms, ${stats.mb_per_s} MB/s`);
		console.log(`source hash: ${stats.hash_ms} ms`);
		const logMb = size / 1048576;
		console.log(`peak RSS: ${stats.peak_rss_mb} MB (${(stats.peak_rss_mb / logMb).toFixed(2)}x the log)`);
		console.log(`peak RSS above the ${stats.base_rss_mb} MB before the read: ${stats.peak_rss_mb - stats.base_rss_mb} MB (${((stats.peak_rss_mb - stats.base_rss_mb) / logMb).toFixed(2)}x the log)`);
	}
} finally {
	if (keep) console.log(`kept ${logPath}`);
	else rmSync(dir, { recursive: true, force: true });
}
