#!/usr/bin/env node
// Parses a combat-log file with the interface's own parser and prints the
// result as JSON.
//
//   node scripts/parse-log.mjs [--summary] [--stats] FILE
//
// --summary prints record counts instead of the records; --stats adds one JSON
// line on standard error with the size, the parse time, MB/s, the RSS
// before the file was read and the peak RSS.
// The parser's TypeScript is turned into JavaScript with the installed
// typescript package in a temporary folder, so no extra tooling is needed.

import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import ts from 'typescript';

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = join(here, '..', 'src', 'lib', 'actlog');

async function loadParser() {
	const outDir = mkdtempSync(join(tmpdir(), 'tarvio-actlog-'));
	try {
		for (const name of readdirSync(sourceDir)) {
			if (!name.endsWith('.ts') || /\.(test|fixture)\.ts$/.test(name)) continue;
			const { outputText } = ts.transpileModule(readFileSync(join(sourceDir, name), 'utf8'), {
				compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
				fileName: name
			});
			writeFileSync(join(outDir, name.replace(/\.ts$/, '.js')), outputText);
		}
		writeFileSync(join(outDir, 'package.json'), '{"type":"module"}');
		return await import(pathToFileURL(join(outDir, 'index.js')).href);
	} finally {
		rmSync(outDir, { recursive: true, force: true });
	}
}

function writeJson(result) {
	const out = process.stdout;
	const keys = Object.keys(result);
	out.write('{\n');
	keys.forEach((key, k) => {
		const value = result[key];
		const tail = k + 1 < keys.length ? ',\n' : '\n';
		if (!Array.isArray(value)) {
			out.write(`  ${JSON.stringify(key)}: ${JSON.stringify(value)}${tail}`);
			return;
		}
		out.write(`  ${JSON.stringify(key)}: [`);
		let chunk = '';
		value.forEach((item, i) => {
			chunk += (i === 0 ? '\n    ' : ',\n    ') + JSON.stringify(item);
			if (chunk.length > 1 << 20) {
				out.write(chunk);
				chunk = '';
			}
		});
		out.write(chunk + (value.length > 0 ? '\n  ]' : ']') + tail);
	});
	out.write('}\n');
}

function summary(result) {
	return {
		fights: result.fights.length,
		encounters: result.encounters.length,
		markers: result.markers.length,
		sync_points: result.sync_points.length,
		zone_changes: result.zone_changes.length,
		local_player: result.local_player
	};
}

async function main(argv) {
	const flags = new Set(argv.filter((a) => a.startsWith('--')));
	const files = argv.filter((a) => !a.startsWith('--'));
	const unknown = [...flags].filter((f) => f !== '--summary' && f !== '--stats');
	if (files.length !== 1 || unknown.length > 0) {
		process.stderr.write('usage: node scripts/parse-log.mjs [--summary] [--stats] FILE\n');
		return 2;
	}
	const { parseActLog } = await loadParser();
	const baseRss = process.memoryUsage().rss;
	const readStart = performance.now();
	let text;
	try {
		// Invalid UTF-8 becomes U+FFFD, as the core's text read does.
		text = readFileSync(files[0]).toString('utf8');
	} catch (err) {
		process.stderr.write(`${files[0]}: ${err.message}\n`);
		return 1;
	}
	const bytes = Buffer.byteLength(text, 'utf8');
	const parseStart = performance.now();
	let result;
	try {
		result = parseActLog(text);
	} catch (err) {
		process.stderr.write(`${err.message}\n`);
		return 1;
	}
	const parseMs = performance.now() - parseStart;
	if (flags.has('--summary')) process.stdout.write(JSON.stringify(summary(result), null, 2) + '\n');
	else writeJson(result);
	if (flags.has('--stats')) {
		const stats = {
			bytes,
			read_ms: Math.round(parseStart - readStart),
			parse_ms: Math.round(parseMs),
			mb_per_s: Number((bytes / 1e6 / (parseMs / 1000)).toFixed(1)),
			base_rss_mb: Math.round(baseRss / 1048576),
			peak_rss_mb: Math.round(process.resourceUsage().maxRSS / 1024)
		};
		process.stderr.write(JSON.stringify(stats) + '\n');
	}
	return 0;
}

process.exitCode = await main(process.argv.slice(2));
