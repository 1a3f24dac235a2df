// The import of a long raid night in the application's own window (WebKitGTK under Xvfb, local
// mode), through the real path: the native picker, the host's stream, the parse in its worker and
// the local store. Measures the time from "Import log" to its outcome, the web process's peak
// memory above what it held just before, and the longest gap between the page's frames.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { appEnv, startX } from '../tests/window/run.mjs';
import { IMPORT_PAGE } from '../tests/window/cases/import.mjs';
import { answerFileDialog } from '../tests/window/file-dialog.mjs';

const pageScript = (fileName, origin) => `${IMPORT_PAGE}
const tell = (step) => fetch('${origin}/bench/' + step, { method: 'POST' });
await enterLocalMode();
await openSession();
await until(() => button('+ ACT log'), 'the "+ ACT log" button');
button('+ ACT log').click();
await until(() => q('[data-testid=act-import-dialog]'), 'the import dialog');
q('[data-testid=act-import-pick]').click();
await until(() => q('[data-testid=act-import-pick]')?.textContent.includes(${JSON.stringify(fileName)}), 'the picked file', 180000);
await frames();
await tell('idle');
// Every frame from the press to the outcome; the gaps over 100 ms are kept with the status line of the moment.
let started = performance.now();
let maxGap = 0;
let last = null;
let running = true;
const slowFrames = [];
// Each new kind of status line (its numbers left out) is told to the benchmark, which keeps the memory peak of each;
// the parse is told by its quarters, and its end (every byte read: the last line, the source hash) apart.
let phase = null;
const phases = [];
const kindOf = (status) => {
  const kind = status.replace(/[0-9]+/g, 'N').replace(/ N stored$/, '');
  const read = /([0-9]+) of ([0-9]+) MB/.exec(status);
  if (!read) return kind;
  const [done, whole] = [Number(read[1]), Number(read[2])];
  return done >= whole ? kind + ', all read' : kind + ', quarter ' + (Math.min(3, Math.floor((4 * done) / whole)) + 1);
};
const tick = (t) => {
  const status = text('[data-testid=act-import-status]');
  const kind = status && kindOf(status);
  if (kind && kind !== phase && t > started) {
    phase = kind;
    phases.push({ kind, atMs: Math.round(t - started) });
    fetch('${origin}/bench/phase?' + encodeURIComponent(kind), { method: 'POST' }).catch(() => undefined);
  }
  if (last !== null && t > started) {
    maxGap = Math.max(maxGap, t - last);
    if (t - last > 100) slowFrames.push({ atMs: Math.round(t - started), gapMs: Math.round(t - last), status: text('[data-testid=act-import-status]') });
  }
  last = t;
  if (running) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
await frames();
started = performance.now();
q('[data-testid=act-import-start]').click();
const outcome = await until(() => qa('.toast-host .toast-title').at(-1)?.textContent.trim(), 'the outcome', 900000);
const seconds = (performance.now() - started) / 1000;
running = false;
await tell('done');
return { seconds, maxGap, slowFrames, outcome, phases };`;

/** The web processes the application started. */
function webProcesses(appPid) {
  const children = execFileSync('ps', ['-o', 'pid=', '--ppid', String(appPid)], { encoding: 'utf8' })
    .split('\n')
    .map((s) => s.trim())
    .filter(Boolean);
  return children.filter((pid) => {
    try {
      return /^Name:\s+WebKitWebProces/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
    } catch {
      return false;
    }
  });
}

/** The largest resident size among these processes, in bytes. */
async function largestRss(pids) {
  let largest = 0;
  for (const pid of pids) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    largest = Math.max(largest, Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024);
  }
  return largest;
}

/** Imports `logPath` in a fresh home of the window-test build; answers the figures. */
export async function windowImport(binary, logPath) {
  const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);
  const origin = `http://127.0.0.1:${port}`;
  const home = await mkdtemp(join(tmpdir(), 'tarvio-bench-import-'));
  const x = await startX();
  const env = appEnv(home, x.display);
  let app = null;
  const memory = { idle: 0, peak: 0, sampling: null, phase: 'before the first status', byPhase: {} };
  const sync = createServer((request, response) => {
    const step = request.url.replace('/bench/', '');
    if (step === 'idle' && app) {
      const pids = webProcesses(app.pid);
      largestRss(pids).then((rss) => {
        memory.idle = rss;
        memory.peak = rss;
        memory.sampling = setInterval(async () => {
          const rss = await largestRss(pids);
          memory.peak = Math.max(memory.peak, rss);
          memory.byPhase[memory.phase] = Math.max(memory.byPhase[memory.phase] ?? 0, rss - memory.idle);
        }, 50);
        response.writeHead(200, { 'access-control-allow-origin': '*' }).end('ok');
      });
      return;
    }
    if (step.startsWith('phase?')) memory.phase = decodeURIComponent(step.slice(6));
    if (step === 'done') clearInterval(memory.sampling);
    response.writeHead(200, { 'access-control-allow-origin': '*' }).end('ok');
  });
  await new Promise((r) => sync.listen(port, '127.0.0.1', r));
  try {
    const script = join(home, 'import.js');
    await writeFile(script, pageScript(basename(logPath), origin));
    app = spawn(resolve(binary), [], { env: { ...env, TARVIO_TEST_SCRIPT_FILE: script }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    app.stderr.on('data', (d) => (err += d));
    const result = new Promise((done, fail) => {
      app.stdout.on('data', (d) => {
        out += d;
        const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
        if (line?.startsWith('TEST-RESULT ')) done(JSON.parse(line.slice(12)));
        else if (line) fail(new Error(line));
      });
      app.on('exit', (code) => fail(new Error(`the window ended (${code}): ${err.slice(-600)}`)));
    });
    const [figures, picked] = await Promise.all([
      result,
      answerFileDialog(env, 'Import ACT log', logPath, { locationBar: true, done: result })
    ]);
    if (!picked) throw new Error('the open dialog did not take the log');
    return { ...figures, peakAboveIdle: memory.peak - memory.idle, idle: memory.idle, peaksByPhase: memory.byPhase };
  } finally {
    clearInterval(memory.sampling);
    if (app && app.exitCode === null) app.kill('SIGKILL');
    sync.close();
    x.stop();
    await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }
}
