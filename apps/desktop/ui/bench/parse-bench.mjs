#!/usr/bin/env node
// Parse throughput benchmark (a script, not a test).
//
//   node bench/parse-bench.mjs [--mb 200] [--dense] [--keep] [--window BUILD_DIR/tarvio-ui-window]
//
// Writes a generated raid-night network log of about the given size to a
// temporary folder, parses it with scripts/parse-log.mjs in a child process
// (which streams the file: read, decode and parse run together) and prints the
// MB/s of that streamed parse, the time of the source hash and the child's
// peak resident memory. With --window it then imports the same log in the
// application's own window (WebKitGTK under Xvfb, local mode) through the native
// picker, the host's stream, the parse worker and the local store, and prints the
// time, the web process's peak memory above idle and the longest gap between frames;
// it needs a window-test build (scripts/build.sh). --dense generates a night where the boss
// starts a cast every half second (about a million markers and as many sync points in 250 MB).

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeNightLog } from './night-log.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const targetMb = Number(args[args.indexOf('--mb') + 1] ?? 200) || 200;
const keep = args.includes('--keep');
const dense = args.includes('--dense');
const windowBinary = args.includes('--window') ? args[args.indexOf('--window') + 1] : null;

const dir = mkdtempSync(join(tmpdir(), 'tarvio-parse-bench-'));
const logPath = join(dir, 'Network_26500_20240309.log');
console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
try {
  const genStart = performance.now();
  const pulls = writeNightLog(logPath, targetMb * 1e6, { dense });
  const size = statSync(logPath).size;
  console.log(
    `generated ${dense ? 'a dense ' : ''}${(size / 1e6).toFixed(1)} MB, ${pulls} pulls, in ${((performance.now() - genStart) / 1000).toFixed(1)} s: ${logPath}`
  );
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
    console.log(
      `peak RSS above the ${stats.base_rss_mb} MB before the read: ${stats.peak_rss_mb - stats.base_rss_mb} MB (${((stats.peak_rss_mb - stats.base_rss_mb) / logMb).toFixed(2)}x the log)`
    );
  }
  if (windowBinary) {
    const { windowImport } = await import('./parse-window.mjs');
    const w = await windowImport(windowBinary, logPath);
    const slowest = [...w.slowFrames].sort((a, b) => b.gapMs - a.gapMs).slice(0, 5);
    console.log(
      `window: ${w.outcome}; the slowest frames: ${slowest.map((f) => `${f.gapMs} ms at ${(f.atMs / 1000).toFixed(1)} s (${f.status ?? 'no status'})`).join(', ')}`
    );
    for (const { kind, atMs } of w.phases ?? [])
      console.log(
        `window: from ${(atMs / 1000).toFixed(1)} s "${kind}", web process at most ${Math.round((w.peaksByPhase?.[kind] ?? 0) / 1e6)} MB above idle`
      );
    console.log(
      `window: ${(size / 1e6).toFixed(0)} MB imported in ${w.seconds.toFixed(1)} s, web process peak ${Math.round(w.peakAboveIdle / 1e6)} MB above idle, UI frame gaps max ${Math.round(w.maxGap)} ms`
    );
  }
  console.log(`load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
} finally {
  if (keep) console.log(`kept ${logPath}`);
  else rmSync(dir, { recursive: true, force: true });
}
