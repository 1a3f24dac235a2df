#!/usr/bin/env node
// Parses a combat-log file with the interface's own parser and prints the
// result as JSON.
//
//   node scripts/parse-log.mjs [--summary] [--stats] [--hash] FILE
//
// The file is read in chunks of 4 MiB and fed to the parser as it is read.
// --summary prints record counts instead of the records; --hash adds the log's
// source hash as the last member ("source_hash"); --stats adds one JSON line on
// standard error with the size, the time of the read and parse together, MB/s,
// the time of the hash (with --hash), the RSS before the read and the peak RSS.
// The parser's TypeScript is turned into JavaScript with the installed
// typescript package in a temporary folder, so no extra tooling is needed.

import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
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
      if (name.endsWith('.json')) {
        writeFileSync(join(outDir, name), readFileSync(join(sourceDir, name)));
        continue;
      }
      if (!name.endsWith('.ts') || /\.(test|fixture)\.ts$/.test(name)) continue;
      const { outputText } = ts.transpileModule(readFileSync(join(sourceDir, name), 'utf8'), {
        compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
        fileName: name
      });
      // Node loads a JSON module only when the import says it is one.
      const text = outputText.replace(/(from\s+'\.\/[^']+\.json')/g, "$1 with { type: 'json' }");
      writeFileSync(join(outDir, name.replace(/\.ts$/, '.js')), text);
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

const CHUNK_BYTES = 4 << 20;

// Feeds the file to the stream chunk by chunk; returns the bytes read.
function streamFile(path, stream) {
  const fd = openSync(path, 'r');
  try {
    const buffer = new Uint8Array(CHUNK_BYTES);
    let total = 0;
    for (;;) {
      const n = readSync(fd, buffer, 0, buffer.length, null);
      if (n === 0) return total;
      stream.pushBytes(buffer.subarray(0, n));
      total += n;
    }
  } finally {
    closeSync(fd);
  }
}

const FLAGS = new Set(['--summary', '--stats', '--hash']);

async function main(argv) {
  const flags = new Set(argv.filter((a) => a.startsWith('--')));
  const files = argv.filter((a) => !a.startsWith('--'));
  const unknown = [...flags].filter((f) => !FLAGS.has(f));
  if (files.length !== 1 || unknown.length > 0) {
    process.stderr.write('usage: node scripts/parse-log.mjs [--summary] [--stats] [--hash] FILE\n');
    return 2;
  }
  const { ActLogStream, actSourceHashSync } = await loadParser();
  const baseRss = process.memoryUsage().rss;
  const parseStart = performance.now();
  const stream = new ActLogStream();
  let bytes;
  try {
    // Invalid UTF-8 becomes U+FFFD, as the core's text read does.
    bytes = streamFile(files[0], stream);
  } catch (err) {
    process.stderr.write(`${files[0]}: ${err.message}\n`);
    return 1;
  }
  if (bytes === 0) {
    process.stderr.write(`${files[0]}: no input was read (the file is empty)\n`);
    return 1;
  }
  let result;
  try {
    result = stream.finish();
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    return 1;
  }
  const parseMs = performance.now() - parseStart;
  let hashMs = null;
  let printed = flags.has('--summary') ? summary(result) : result;
  if (flags.has('--hash')) {
    const hashStart = performance.now();
    printed = { ...printed, source_hash: actSourceHashSync(result) };
    hashMs = performance.now() - hashStart;
  }
  if (flags.has('--summary')) process.stdout.write(JSON.stringify(printed, null, 2) + '\n');
  else writeJson(printed);
  if (flags.has('--stats')) {
    const stats = {
      bytes,
      parse_ms: Math.round(parseMs),
      mb_per_s: Number((bytes / 1e6 / (parseMs / 1000)).toFixed(1)),
      ...(hashMs === null ? {} : { hash_ms: Math.round(hashMs) }),
      base_rss_mb: Math.round(baseRss / 1048576),
      peak_rss_mb: Math.round(process.resourceUsage().maxRSS / 1024)
    };
    process.stderr.write(JSON.stringify(stats) + '\n');
  }
  return 0;
}

// Run only when started as a program (also through a symbolic link).
const started = process.argv[1] && realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
if (started) process.exitCode = await main(process.argv.slice(2));
