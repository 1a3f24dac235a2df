// Sign-in and title bar in the real window under Xvfb, against the stand-in service.
// Usage: node tests/window/run.mjs BUILD_DIR/tarvio   (make it with tests/window/build.sh)
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startService } from '../service/server.mjs';
import { PAGE_WAIT, waitFor } from './wait.mjs';

const binary = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const resultsDir = join(here, '..', '..', 'test-results');
const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);

export const HELPERS = `
// The benchmarks' page scripts pace themselves with sleep; the cases wait on conditions or name
// the time they let pass (letTimePass).
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
${PAGE_WAIT}function type(selector, text) {
  const input = document.querySelector(selector);
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const footer = () => document.querySelector('[data-testid=footer-name]')?.textContent;
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// Signs in from the login page as the stand-in service's user.
async function signIn() {
  await until(() => document.querySelector('.login-form'), 'the login form');
  type('input[name=email]', 'mira@example.com');
  type('input[name=password]', 'correct-horse-9');
  document.querySelector('.login-submit').click();
  await until(() => footer() === 'mira', 'the signed-in shell');
}
`;

// `screenshots` takes more pictures at given times after the page has loaded; `program` runs
// another executable than the one under test; `timeoutMs` bounds the run. With `reloadScript`
// the script reloads the page and `reloadScript` runs in the reloaded page: the first script's
// answer is `step`, the second's `result`.
function runApp(env, script, { quit, screenshot, screenshots = [], program = binary, timeoutMs = 60000, reloadScript }) {
  return new Promise((resolve) => {
    const child = spawn(program, [], {
      env: {
        ...env,
        TARVIO_TEST_SCRIPT_FILE: script,
        ...(reloadScript ? { TARVIO_TEST_RELOAD_SCRIPT_FILE: reloadScript } : {}),
        ...(quit ? { TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' } : {})
      },
      stdio: ['ignore', 'pipe', 'pipe']
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      if (!out.includes('TEST-LOADED') && `${out}${d}`.includes('TEST-LOADED')) {
        const shots = screenshot ? [{ file: screenshot, afterMs: 2000 }, ...screenshots] : screenshots;
        for (const shot of shots) {
          setTimeout(() => spawn('import', ['-window', 'root', shot.file], { env, stdio: 'ignore' }), shot.afterMs);
        }
      }
      out += d;
    });
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
      const result = line?.startsWith('TEST-RESULT ') ? JSON.parse(line.slice(12)) : null;
      const stepLine = out.split('\n').find((l) => l.startsWith('TEST-STEP '));
      const step = stepLine ? JSON.parse(stepLine.slice(10)) : null;
      resolve({ code, signal, result, step, line, err });
    });
  });
}

/** The environment the app runs in: its configuration, data and runtime folders under one home. */
export function appEnv(home, display) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    TARVIO_TOKEN_BACKEND: 'file',
    DISPLAY: display
  };
}

// True once a window manager has taken the display's root window (openbox sets this once it runs).
// A query that does not answer within two seconds counts as not yet, and is asked again.
function windowManagerTookTheDisplay(display) {
  return new Promise((resolve) =>
    execFile(
      '/usr/bin/xprop',
      ['-root', '_NET_SUPPORTING_WM_CHECK'],
      { env: { ...process.env, DISPLAY: display }, timeout: 2000, killSignal: 'SIGKILL' },
      (error, out) => resolve(!error && String(out).includes('window id'))
    )
  );
}

// Waits (up to ten seconds) for the window manager; cases that need none go on either way.
const windowManagerRuns = (display) => waitFor(() => windowManagerTookTheDisplay(display), 10000, 100);

// A private X server on a display it picks itself (-displayfd), with openbox for maximise.
export function startX() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe']
    });
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (!text.includes('\n')) return;
      const display = `:${text.trim()}`;
      const wm = spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
      windowManagerRuns(display).then(() => resolve({ display, stop: () => (wm.kill(), xvfb.kill()) }));
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

async function main() {
  const results = [];
  const check = (name, ok, detail) => {
    results.push(ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : `\n     ${JSON.stringify(detail)}`}`);
  };
  await mkdir(resultsDir, { recursive: true });
  const service = await startService({ port });
  const x = await startX();
  const display = x.display;
  const homes = [];
  // A fresh home (configuration, data and runtime folders) for one case file.
  const freshEnv = async () => {
    const home = await mkdtemp(join(tmpdir(), 'tarvio-window-'));
    homes.push(home);
    const env = appEnv(home, display);
    const script = async (name, body) => {
      const file = join(home, `${name}.js`);
      await writeFile(file, body);
      return file;
    };
    return { home, env, script };
  };
  const only = process.env.WINDOW_ONLY ?? '';
  try {
    for (const file of (await readdir(join(here, 'cases'))).filter((f) => f.endsWith('.mjs')).sort()) {
      if (only && !file.startsWith(only)) continue;
      const { default: run } = await import(pathToFileURL(join(here, 'cases', file)).href);
      const started = Date.now();
      try {
        await run({ runApp, check, service, display, resultsDir, freshEnv, binary, ...(await freshEnv()) });
      } catch (error) {
        check(`${file} ran to its end`, false, String(error?.stack ?? error));
      }
      console.log(`     (${file} took ${((Date.now() - started) / 1000).toFixed(1)} s)`);
    }
  } finally {
    x.stop();
    await service.close();
    for (const home of homes)
      await rm(home, { recursive: true, force: true, maxRetries: 5 }).catch((e) =>
        console.log(`     (could not remove ${home}: ${e.message})`)
      );
  }
  const failed = results.filter((ok) => !ok).length;
  console.log(`window: ${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// Run only when started as a program: the case files import HELPERS from here.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  main().catch((error) => {
    console.log(error?.stack ?? error);
    console.log('window: 0 passed, 1 failed');
    process.exit(1);
  });
}
