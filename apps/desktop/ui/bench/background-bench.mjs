// What Tarvio's own processes (the core and its WebKit processes; not the capture program) cost
// while a buffer runs, in the application's window under Xvfb with a window manager: shown and
// focused, covered by another window, and minimised, each as built and again with every CSS
// animation of the page stopped, which is the floor. The smooth pulse the recording dot had
// before is measured too, for comparison. Goal: covered as built ≤ 1.2 × covered with the
// animations stopped.
//
// Usage: node bench/background-bench.mjs BUILD_DIR/tarvio-ui-window [SECONDS_PER_PHASE] [ROUNDS]
// Each round measures every phase once; a phase's figure is its mean over the rounds, so a busy
// moment of the machine weighs less.
// (run it through scripts/isolated.sh: it serves the window build's fixed loopback port).
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { appEnv, HELPERS, startX } from '../tests/window/run.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../tests/window/local-mode.mjs';

const binary = process.argv[2];
const phaseSeconds = Number(process.argv[3] ?? 20);
const rounds = Number(process.argv[4] ?? 2);
// The page and the capture settle after the start before anything is measured.
const WARM_UP_MS = 15000;
const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);
const origin = `http://127.0.0.1:${port}`;

// Each phase: how the page looks (its animations as built, all stopped, or the old smooth pulse)
// and where the window is.
const PHASES = [
  { name: 'shown', look: 'built', place: 'shown' },
  { name: 'shown, animations stopped', look: 'stopped', place: 'shown' },
  { name: 'shown, old smooth pulse', look: 'pulse', place: 'shown' },
  { name: 'covered', look: 'built', place: 'covered' },
  { name: 'covered, animations stopped', look: 'stopped', place: 'covered' },
  { name: 'covered, old smooth pulse', look: 'pulse', place: 'covered' },
  { name: 'minimised', look: 'built', place: 'minimised' },
  { name: 'minimised, animations stopped', look: 'stopped', place: 'minimised' }
];

const LOOKS = {
  built: '',
  stopped: '*, *::before, *::after { animation: none !important; }',
  // The dot as it was: smooth, endless, whether the window is seen or not.
  pulse: '.live-dot { animation: live-pulse 1.4s ease-in-out infinite !important; }'
};

const pageScript = (home) => `${HELPERS}
const tell = (step) => fetch('${origin}/bench/' + encodeURIComponent(step), { method: 'POST' }).then((r) => r.text());
${PRESS_CONTINUE_LOCALLY}
await until(() => footer() === 'Local Raider', 'the local shell');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '${home}/videos' }));
document.querySelector('.record-button').click();
await until(() => document.querySelector('.rec-hud'), 'the recording bar', 60000);
const looks = ${JSON.stringify(LOOKS)};
const style = document.head.appendChild(document.createElement('style'));
const phases = Array.from({ length: ${rounds} }, () => ${JSON.stringify(PHASES)}).flat();
await sleep(${WARM_UP_MS});
const seen = { compositing: document.documentElement.dataset.compositing ?? 'on', phases: [] };
for (const phase of phases) {
  style.textContent = looks[phase.look];
  // No frame is drawn while the window is minimised, so the look is given a moment, not a frame.
  await sleep(200);
  await tell(phase.name);
  seen.phases.push({ name: phase.name, idle: 'windowIdle' in document.documentElement.dataset });
}
return seen;`;

/** Every process below `pid`, the process itself first. */
function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

const comm = (path) => readFileSync(`${path}/comm`, 'utf8').trim();
/** utime + stime of a process or thread, in clock ticks. */
function ticks(path) {
  const stat = readFileSync(`${path}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Tarvio's own processes (the capture program and its children left out), with their threads.
function sample(appPid) {
  const processes = processTree(appPid).filter((pid) => {
    try {
      return !['ffmpeg', 'gpu-screen-reco'].includes(comm(`/proc/${pid}`));
    } catch {
      return false;
    }
  });
  const result = { processes: new Map(), threads: new Map() };
  for (const pid of processes) {
    try {
      result.processes.set(pid, { name: comm(`/proc/${pid}`), ticks: ticks(`/proc/${pid}`) });
      if (pid !== appPid) continue;
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const path = `/proc/${pid}/task/${tid}`;
        result.threads.set(Number(tid), { name: Number(tid) === pid ? 'main (GTK and WebKit view)' : comm(path), ticks: ticks(path) });
      }
    } catch {
      // gone meanwhile
    }
  }
  return result;
}

const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// Percent of one core per name between two samples.
function usage(before, after, key, seconds) {
  const totals = new Map();
  for (const [id, now] of after[key]) {
    const then = before[key].get(id);
    if (!then) continue;
    totals.set(now.name, (totals.get(now.name) ?? 0) + ((now.ticks - then.ticks) / HZ / seconds) * 100);
  }
  return totals;
}

// A window that goes meanwhile makes xdotool's search fail now and then: it is asked again.
async function xdotool(env, args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync('/usr/bin/xdotool', args, { env, encoding: 'utf8', timeout: 20000, stdio: ['ignore', 'pipe', 'pipe'] }).trim();
    } catch (error) {
      if (attempt === 5) throw error;
      await new Promise((r) => setTimeout(r, 300));
    }
  }
}

async function place(env, where, state) {
  if (state.cover && where !== 'covered') {
    const gone = new Promise((r) => state.cover.on('exit', r));
    state.cover.kill();
    await gone;
    state.cover = null;
  }
  if (where === 'covered' && !state.cover) {
    state.cover = spawn('xmessage', ['-geometry', '1600x1000+0+0', 'covering Tarvio'], { env, stdio: 'ignore' });
  } else if (where === 'minimised') {
    await xdotool(env, ['search', '--name', '^Tarvio$', 'windowminimize', '--sync']);
  } else if (where === 'shown') {
    await xdotool(env, ['search', '--name', '^Tarvio$', 'windowactivate', '--sync']);
  }
}

async function main() {
  if (!binary) throw new Error('usage: node bench/background-bench.mjs BUILD_DIR/tarvio-ui-window [SECONDS_PER_PHASE]');
  const home = await mkdtemp(join(tmpdir(), 'tarvio-bench-background-'));
  const x = await startX();
  const env = appEnv(home, x.display);
  const xenv = { ...process.env, DISPLAY: x.display };
  const state = { cover: null };
  const figures = [];
  let app = null;
  const sync = createServer(async (request, response) => {
    const name = decodeURIComponent(request.url.replace('/bench/', ''));
    const phase = PHASES.find((p) => p.name === name);
    if (phase && app) {
      await place(xenv, phase.place, state).catch((error) =>
        console.error(`  (${name}: the window could not be placed: ${error.message})`)
      );
      await new Promise((r) => setTimeout(r, 3000)); // the window settles in its new place
      const before = sample(app.pid);
      await new Promise((r) => setTimeout(r, phaseSeconds * 1000));
      const after = sample(app.pid);
      figures.push({
        phase: name,
        processes: usage(before, after, 'processes', phaseSeconds),
        threads: usage(before, after, 'threads', phaseSeconds)
      });
      console.error(`  (${name}: ${[...figures.at(-1).processes.values()].reduce((a, b) => a + b, 0).toFixed(1)} %)`);
    }
    response.writeHead(200, { 'access-control-allow-origin': '*' }).end('ok');
  });
  await new Promise((r) => sync.listen(port, '127.0.0.1', r));
  try {
    const script = join(home, 'background.js');
    await writeFile(script, pageScript(home));
    app = spawn(resolve(binary), [], {
      env: { ...env, TARVIO_TEST_SCRIPT_FILE: script, TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' },
      stdio: ['ignore', 'pipe', 'pipe']
    });
    let out = '';
    let err = '';
    app.stderr.on('data', (d) => (err += d));
    const result = await new Promise((done, fail) => {
      app.stdout.on('data', (d) => {
        out += d;
        const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
        if (line?.startsWith('TEST-RESULT ')) done(JSON.parse(line.slice(12)));
        else if (line) fail(new Error(line));
      });
      app.on('exit', (code, signal) => fail(new Error(`the window ended (${code ?? signal}): ${err.slice(-600)}`)));
    });
    report(result, figures);
  } finally {
    state.cover?.kill();
    if (app && app.exitCode === null) app.kill('SIGKILL');
    sync.close();
    x.stop();
    await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

// The mean of each phase over the rounds, per process and per thread.
function meanByPhase(figures) {
  const mean = (maps) => {
    const total = new Map();
    for (const map of maps) for (const [name, pct] of map) total.set(name, (total.get(name) ?? 0) + pct / maps.length);
    return total;
  };
  return PHASES.map(({ name }) => {
    const runs = figures.filter((f) => f.phase === name);
    return { phase: name, runs: runs.length, processes: mean(runs.map((r) => r.processes)), threads: mean(runs.map((r) => r.threads)) };
  });
}

function report(result, measured) {
  const figures = meanByPhase(measured);
  const sum = (map) => [...map.values()].reduce((a, b) => a + b, 0);
  const total = (name) => sum(figures.find((f) => f.phase === name)?.processes ?? new Map());
  const idle = (name) =>
    result.phases
      .filter((p) => p.name === name)
      .map((p) => p.idle)
      .join('/');
  console.log(
    `background CPU of Tarvio's own processes while buffering, % of one core, the mean of ${rounds} rounds of ${phaseSeconds} s a phase (drawing ${result.compositing === 'off' ? 'without' : 'with'} compositing)`
  );
  for (const figure of figures) {
    const parts = [...figure.processes]
      .sort((a, b) => b[1] - a[1])
      .map(([name, pct]) => `${name} ${pct.toFixed(1)}`)
      .join(', ');
    console.log(
      `  ${figure.phase.padEnd(32)} ${sum(figure.processes).toFixed(1).padStart(5)} %  (${parts}; page idle: ${idle(figure.phase)})`
    );
  }
  console.log("  the core's threads, covered:");
  const covered = figures.find((f) => f.phase === 'covered');
  for (const [name, pct] of [...(covered?.threads ?? [])].sort((a, b) => b[1] - a[1]).slice(0, 6))
    console.log(`    ${name.padEnd(30)} ${pct.toFixed(2)} %`);
  const ratio = (a, b) => (total(b) > 0 ? total(a) / total(b) : Infinity);
  const coveredRatio = ratio('covered', 'covered, animations stopped');
  console.log(
    `  covered as built / animations stopped: ${coveredRatio.toFixed(2)} × (goal ≤ 1.2): ${coveredRatio <= 1.2 ? 'met' : 'NOT met'}`
  );
  console.log(`  minimised as built / animations stopped: ${ratio('minimised', 'minimised, animations stopped').toFixed(2)} ×`);
  console.log(
    `  shown as built / animations stopped: ${ratio('shown', 'shown, animations stopped').toFixed(2)} ×; the old smooth pulse shown: ${ratio('shown, old smooth pulse', 'shown, animations stopped').toFixed(2)} ×, covered: ${ratio('covered, old smooth pulse', 'covered, animations stopped').toFixed(2)} ×`
  );
  console.log(`  load: ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
}

main().catch((error) => {
  console.log(error?.stack ?? error);
  process.exit(1);
});
