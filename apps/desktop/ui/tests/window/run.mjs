// Sign-in and title bar in the real window under Xvfb, against the stand-in service.
// Usage: node tests/window/run.mjs BUILD_DIR/tarvio   (make it with tests/window/build.sh)
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService } from '../service/server.mjs';

const binary = process.argv[2];
const resultsDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-results');
const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);

const HELPERS = `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(test, what, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const value = test();
    if (value) return value;
  }
  throw new Error('timed out waiting for ' + what);
}
function type(selector, text) {
  const input = document.querySelector(selector);
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const footer = () => document.querySelector('[data-testid=footer-name]')?.textContent;
`;

const SIGN_IN = `${HELPERS}
await until(() => document.querySelector('.login-form'), 'the login form');
type('input[name=email]', 'mira@example.com');
type('input[name=password]', 'correct-horse-9');
document.querySelector('.login-submit').click();
await until(() => location.pathname === '/' && footer() === 'mira', 'the signed-in shell');
return { path: location.pathname, footer: footer(), stored: await window.__TARVIO__.invoke('get_stored_tokens') };`;

const SIGNED_IN_AFTER_RESTART = `${HELPERS}
await until(() => footer() === 'mira', 'the restored sign-in');
await sleep(3000); // time for the screenshot of the window
const rules = [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0);
return {
  path: location.pathname,
  footer: footer(),
  background: getComputedStyle(document.body).backgroundColor,
  rules,
  error: document.querySelector('.error-page')?.textContent ?? null
};`;

const TITLE_BAR = `${HELPERS}
const middle = () => document.querySelectorAll('.titlebar-button')[1];
await until(() => document.querySelector('.titlebar'), 'the title bar');
const seen = { before: middle().title };
middle().click();
await until(() => middle().title === 'Restore', 'the maximised state');
seen.maximized = await window.__TARVIO__.invoke('plugin:window|is_maximized', { label: 'main' });
middle().click();
await until(() => middle().title === 'Maximize', 'the restored state');
seen.restored = !(await window.__TARVIO__.invoke('plugin:window|is_maximized', { label: 'main' }));
document.querySelector('.titlebar-button[title=Minimize]').click();
await sleep(700);
seen.minimized = await window.__TARVIO__.invoke('plugin:window|is_minimized', { label: 'main' }).catch((e) => 'n/a: ' + e);
seen.hidden = document.visibilityState;
setTimeout(() => document.querySelector('.titlebar-button[title=Close]').click(), 400);
return seen;`;

function runApp(env, script, { quit, screenshot }) {
  return new Promise((resolve) => {
    const child = spawn(binary, [], {
      env: { ...env, TARVIO_TEST_SCRIPT_FILE: script, ...(quit ? { TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' } : {}) },
      stdio: ['ignore', 'pipe', 'pipe']
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      if (screenshot && !out.includes('TEST-LOADED') && `${out}${d}`.includes('TEST-LOADED')) {
        setTimeout(() => spawn('import', ['-window', 'root', screenshot], { env, stdio: 'ignore' }), 2000);
      }
      out += d;
    });
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
      const result = line?.startsWith('TEST-RESULT ') ? JSON.parse(line.slice(12)) : null;
      resolve({ code, signal, result, line, err });
    });
  });
}

// A private X server on a display it picks itself (-displayfd), with openbox for maximise.
function startX() {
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
      setTimeout(() => resolve({ display, stop: () => (wm.kill(), xvfb.kill()) }), 700);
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
  const home = await mkdtemp(join(tmpdir(), 'tarvio-window-'));
  const x = await startX();
  const display = x.display;
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    TARVIO_TOKEN_BACKEND: 'file',
    DISPLAY: display
  };
  const script = async (name, body) => {
    const file = join(home, `${name}.js`);
    await writeFile(file, body);
    return file;
  };
  try {
    const first = await runApp(env, await script('sign-in', SIGN_IN), { quit: true });
    const stored = first.result?.stored;
    check('signing in lands on / with the footer filled', first.result?.path === '/' && first.result?.footer === 'mira', first);
    const file = JSON.parse(await readFile(join(home, 'config', 'tarvio', 'tokens.json'), 'utf8').catch(() => '{}'));
    check(
      'the token pair is stored in the core',
      stored?.token?.startsWith('at-') && stored?.refresh_token?.startsWith('rt-') && file.token === stored.token,
      { stored, file }
    );

    const second = await runApp(env, await script('restart', SIGNED_IN_AFTER_RESTART), {
      quit: true,
      screenshot: join(resultsDir, 'window.png')
    });
    check('a restart comes back signed in', second.result?.footer === 'mira', second);
    const styled = second.result ?? {};
    check('the window shows the styled page without a load error', styled.background === 'rgb(13, 13, 17)' && styled.rules > 0 && !styled.error, styled);

    const third = await runApp(env, await script('title-bar', TITLE_BAR), { quit: false });
    const seen = third.result ?? {};
    check('maximise and restore', seen.before === 'Maximize' && seen.maximized === true && seen.restored === true, third);
    check('minimise', seen.minimized === true || seen.hidden === 'hidden', seen);
    check('close ends the application', third.code === 0 && third.result !== null, { code: third.code, signal: third.signal, err: third.err.slice(-400) });
  } finally {
    x.stop();
    await service.close();
    await rm(home, { recursive: true, force: true });
  }
  const failed = results.filter((ok) => !ok).length;
  console.log(`window: ${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.log(error?.stack ?? error);
  console.log('window: 0 passed, 1 failed');
  process.exit(1);
});
