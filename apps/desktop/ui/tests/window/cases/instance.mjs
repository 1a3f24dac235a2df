// One window over one data folder, in the real window: a session made in local mode, the window
// minimised, then the launcher started again with the same home. The second start ends within
// 5 s without a window of its own, the first window comes back to the front, and after a restart
// the session is still there.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { waitFor } from '../wait.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

const TITLE = 'Second start night';

const MAKE_SESSION = `${HELPERS}${PRESS_CONTINUE_LOCALLY}
await until(() => location.pathname === '/' && footer() === 'Local Raider', 'the local shell');
const button = await until(() => { const b = document.querySelector('.dash-new'); return b && !b.disabled && b; }, 'the new-session button');
button.click();
await until(() => document.querySelector('.new-session-sheet'), 'the new-session sheet');
type('input[name=session-title]', ${JSON.stringify(TITLE)});
await frames();
document.querySelector('.sheet-submit').click();
await until(() => location.pathname.includes('/session/'), 'the new session page');
return { path: location.pathname };`;

const AFTER_RESTART = `${HELPERS}
await until(() => footer() === 'Local Raider', 'the restored local shell');
const titles = () => [...document.querySelectorAll('.session-title')].map((e) => e.textContent.trim());
await until(() => titles().includes(${JSON.stringify(TITLE)}), 'the session made before the second start', 10000).catch(() => null);
return { titles: titles() };`;

// A deadline: answers null once the time is up, for a race against what the case waits for.
const timeUp = (ms) => new Promise((r) => setTimeout(r, ms, null));

// The application started with a page script, left running; its output is read as it comes.
function startApp(program, env, script) {
  const child = spawn(program, [], { env: { ...env, TARVIO_TEST_SCRIPT_FILE: script }, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, out: '', err: '', exit: null };
  child.stdout.on('data', (d) => (app.out += d));
  child.stderr.on('data', (d) => (app.err += d));
  app.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve((app.exit = { code, signal }))));
  app.result = async (ms) => {
    await waitFor(() => app.exit || app.out.split('\n').some((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR ')), ms);
    const line = app.out.split('\n').find((l) => l.startsWith('TEST-RESULT '));
    return line ? JSON.parse(line.slice(12)) : null;
  };
  return app;
}

export default async function instanceCases({ runApp, script, check, env, display, resultsDir, binary }) {
  const x = (...args) => {
    try {
      return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' }).trim();
    } catch {
      return '';
    }
  };
  const mapState = (id) => {
    try {
      const info = execFileSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
      return /Map State: (\w+)/.exec(info)?.[1] ?? null;
    } catch {
      return null;
    }
  };

  const first = startApp(binary, env, await script('instance-first', MAKE_SESSION));
  try {
    const made = await first.result(60000);
    check('second start: a session is made in local mode in the first window', made?.path?.includes('/session/'), {
      made,
      err: first.err.slice(-600)
    });
    const window = await waitFor(
      () => x('search', '--all', '--onlyvisible', '--pid', String(first.child.pid), '--name', '^Tarvio$').split('\n')[0],
      10000
    );
    x('windowminimize', window);
    const hidden = await waitFor(() => mapState(window) === 'IsUnMapped', 5000);
    check('second start: the first window is minimised', hidden, { window, state: mapState(window) });

    const started = Date.now();
    const second = startApp(binary, env, await script('instance-second', 'return "a second window";'));
    const ended = await Promise.race([second.exited, timeUp(5000)]);
    const tookMs = Date.now() - started;
    if (!ended) second.child.kill('SIGKILL');
    console.log(`     the second start ended after ${tookMs} ms`);
    check(
      'second start: ends with status 0 within 5 s and never opens a window of its own',
      ended?.code === 0 && !second.out.includes('TEST-LOADED'),
      { ended, tookMs, out: second.out, err: second.err.slice(-600) }
    );

    const raised = await waitFor(() => mapState(window) === 'IsViewable' && x('getactivewindow') === window, 5000);
    const windows = x('search', '--onlyvisible', '--name', '^Tarvio$').split('\n').filter(Boolean);
    execFileSync('import', ['-window', 'root', join(resultsDir, 'instance-raised.png')], { env: { ...process.env, DISPLAY: display } });
    check(
      'second start: the first window is shown again, in front, and is the only one',
      raised && windows.length === 1 && windows[0] === window,
      { state: mapState(window), active: x('getactivewindow'), window, windows }
    );

    // Closed as a user closes it: the window manager's close key.
    x('windowactivate', '--sync', window, 'key', '--clearmodifiers', 'alt+F4');
    const closed = await Promise.race([first.exited, timeUp(20000)]);
    check('second start: the first window still closes as usual', closed?.code === 0, { closed, err: first.err.slice(-600) });
  } finally {
    if (!first.exit) first.child.kill('SIGKILL');
  }

  const again = await runApp(env, await script('instance-after', AFTER_RESTART), { quit: true });
  check(
    'second start: after a restart the session made before the second start is still there',
    again.result?.titles?.includes(TITLE),
    again
  );
}
