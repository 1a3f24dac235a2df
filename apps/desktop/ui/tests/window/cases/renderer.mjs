// The window's web process killed in the real window: while the game's buffer runs, the page
// comes back by itself, says so once, shows the buffer and clips the next fight; a page whose
// web process ends again right after each reload is given up on with a message in the window,
// from which the player loads it again.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { appendFile, copyFile, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { actionLine, zoneLine } from '../act-log.mjs';
import { waitForWindow } from '../file-dialog.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';
import { HELPERS } from '../run.mjs';
import { letTimePass, waitFor } from '../wait.mjs';
import { startPulse } from './captures.mjs';

const SAVAGE_ZONE = 'AAC Heavyweight M1 (Savage)';
const NOTICE_TITLE = 'Page reloaded';
const NOTICE_BODY = "Tarvio's page stopped unexpectedly and was loaded again. Recording went on meanwhile.";

// The page asks the stand-in service for /test-mark/NAME when the test should act.
const PAGE_HELPERS = (serviceUrl) => `${HELPERS}
const mark = (name) => fetch('${serviceUrl}/test-mark/' + name).catch(() => undefined);
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const hud = () => document.querySelector('.rec-hud');
const click = async (selector, what) => (await until(() => document.querySelector(selector), what)).click();
const invoke = window.__TARVIO__.invoke;
`;

const SET_UP = (serviceUrl, home) => `${PAGE_HELPERS(serviceUrl)}${PRESS_CONTINUE_LOCALLY}
await until(() => footer() === 'Local Raider', 'the local shell');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '${home}/videos' }));
await invoke('set_act_log_dir', { path: '${home}/act' });
await invoke('set_game_process_path', { path: '${home}/game/ffxiv_dx11.exe' });
await invoke('set_act_source', { source: 'file' });
return { settings: await invoke('get_settings', {}) };`;

// The game starts buffering; once the combat log is tailed (seen on the settings page), the
// test kills the web process, after this script has answered.
const BEFORE_KILL = (serviceUrl) => `${PAGE_HELPERS(serviceUrl)}
await until(() => document.querySelector('[data-nav=roster]'), 'the local group');
const watcher = () => text('[data-readout="Watcher"] .readout-value');
await click('[data-nav=settings]', 'the Settings item');
await click('.settings-nav-item[data-tab=recording]', 'the Recording tab');
await mark('start-game');
const seen = {};
try {
  await until(() => hud(), 'buffering started by the game', 30000);
  await until(() => watcher()?.startsWith('Tailing'), 'the combat log tailed', 30000);
  seen.label = text('.rec-hud-label');
  seen.path = location.pathname;
} catch (error) {
  seen.error = String(error);
}
setTimeout(() => mark('kill-page'), 300);
return seen;`;

// The page the host loaded again: the notice, the bar, and a fight clipped by itself.
const AFTER_KILL = (serviceUrl) => `${PAGE_HELPERS(serviceUrl)}
await mark('page-back');
const seen = { path: location.pathname };
const savedFile = () => document.querySelector('.saved-prompt [data-testid=saved-file]');
try {
  const toast = await until(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.includes('${NOTICE_TITLE}')), 'the reload notice', 20000);
  seen.notice = { title: toast.querySelector('.toast-title')?.textContent?.trim(), body: toast.querySelector('.toast-body')?.textContent?.trim() };
  await frames();
  await mark('shot-notice');
  await until(() => hud() && document.querySelector('.rec-hud-save'), 'the bar and its Save button', 20000);
  await until(() => text('[data-testid=rec-trigger]') === 'Waiting for combat…', 'the bar waiting for combat', 20000);
  seen.bar = { label: text('.rec-hud-label'), save: text('.rec-hud-save'), trigger: text('[data-testid=rec-trigger]'),
    status: await invoke('get_recording_status', {}) };
  await until(() => !document.querySelector('.toast'), 'the notice gone', 20000);
  await mark('shot-bar');
  await mark('fight-1');
  await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), 'the fight seen as combat', 30000);
  seen.combat = text('[data-testid=rec-trigger]');
  const clip = await until(() => savedFile()?.title, 'the fight saved as a clip', 90000);
  seen.clip = clip;
  seen.notices = [...document.querySelectorAll('.toast-title')].filter((t) => t.textContent.includes('${NOTICE_TITLE}')).length;
  await mark('shot-clip');
  await mark('end-game');
  await until(() => !hud(), 'buffering stopped with the game', 30000);
  seen.status = await invoke('get_recording_status', {});
} catch (error) {
  seen.error = String(error);
  seen.snapshot = { trigger: text('[data-testid=rec-trigger]'), hud: Boolean(hud()), toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim()) };
}
return seen;`;

// The web processes of the app run for this home (they inherit its environment).
function webProcesses(home) {
  const out = execFileSync('ps', ['-eo', 'pid=,comm='], { encoding: 'utf8' });
  return out
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter(([, comm]) => comm === 'WebKitWebProces')
    .map(([pid]) => Number(pid))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`);
      } catch {
        return false;
      }
    });
}

// A deadline: answers null once the time is up, for a race against what the case waits for.
const timeUp = (ms) => new Promise((r) => setTimeout(r, ms, null));

function watchMarks(service, handler) {
  let seen = service.control.requests.length;
  const timer = setInterval(() => {
    const requests = service.control.requests;
    for (; seen < requests.length; seen++) {
      const path = requests[seen].path;
      if (path.startsWith('/test-mark/')) handler(path.slice('/test-mark/'.length));
    }
  }, 50);
  return () => clearInterval(timer);
}

const screenshot = (display, file) =>
  new Promise((resolve) =>
    spawn('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }).on('exit', resolve)
  );

async function sidecarOf(clip) {
  const folder = dirname(clip);
  const name = (await readdir(folder)).find((f) => f.endsWith('.json'));
  return name ? JSON.parse(await readFile(join(folder, name), 'utf8')) : null;
}

// The application run by hand, its output read as it comes.
function startApp(binary, env) {
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, out: '', err: '', exit: null };
  child.stdout.on('data', (d) => (app.out += d));
  child.stderr.on('data', (d) => (app.err += d));
  app.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve((app.exit = { code, signal }))));
  return app;
}

export default async function rendererCases({ runApp, script, check, env, home, service, display, resultsDir, binary }) {
  const { pulse, ready } = await startPulse({ ...env, HOME: home });
  const game = { child: null };
  try {
    check('renderer: a private PulseAudio answers', ready, {});
    await mkdir(join(home, 'game'), { recursive: true });
    await mkdir(join(home, 'act'), { recursive: true });
    await copyFile('/bin/sleep', join(home, 'game', 'ffxiv_dx11.exe'));
    const log = join(home, 'act', 'Network_30000_20261216.log');
    await writeFile(log, zoneLine(SAVAGE_ZONE, Date.now()));
    const setUp = await runApp(env, await script('renderer-setup', SET_UP(service.url, home)), { quit: true });
    check('renderer: set-up in local mode with the combat log', setUp.result?.settings?.act_log_dir === join(home, 'act'), setUp);

    // The web process killed while the buffer runs.
    const times = {};
    let fight = null;
    const stop = watchMarks(service, async (name) => {
      if (name === 'start-game') game.child = spawn(join(home, 'game', 'ffxiv_dx11.exe'), ['600'], { stdio: 'ignore' });
      else if (name === 'end-game') game.child?.kill();
      else if (name === 'kill-page') {
        times.killed = webProcesses(home);
        for (const pid of times.killed) process.kill(pid, 'SIGKILL');
        times.killedAt = Date.now();
      } else if (name === 'page-back') times.backAt = Date.now();
      else if (name === 'fight-1') {
        const start = Date.now();
        for (let n = 0; n < 5; n++) {
          await appendFile(log, actionLine(Date.now(), n));
          await letTimePass(1000, 'a fight of five seconds, one action a second');
        }
        fight = { start, last: Date.now() - 1000 };
      } else if (name.startsWith('shot-')) {
        await letTimePass(800, 'for the picture only: the window shows a frame a moment after the page drew it');
        await screenshot(display, join(resultsDir, `renderer-${name.slice(5)}.png`));
      }
    });
    const run = await runApp(env, await script('renderer-before', BEFORE_KILL(service.url)), {
      quit: true,
      timeoutMs: 300000,
      reloadScript: await script('renderer-after', AFTER_KILL(service.url))
    });
    stop();
    const before = run.step ?? {};
    const after = run.result ?? {};
    check('renderer: the game starts buffering and the log is tailed before the kill', before.label === 'Buffering' && !before.error, {
      before,
      err: run.err?.slice(-800)
    });
    const backMs = times.backAt - times.killedAt;
    check(
      `renderer: after its web process is killed the page comes back by itself within 5 s (${backMs} ms), on the page it was on`,
      times.killed?.length >= 1 && backMs >= 0 && backMs <= 5000 && after.path === before.path,
      { times, path: after.path, beforePath: before.path }
    );
    check(
      'renderer: the page says once what happened',
      after.notice?.title === NOTICE_TITLE && after.notice.body === NOTICE_BODY && after.notices === 0,
      after
    );
    check(
      'renderer: the bar shows the buffer, waiting for combat with its Save button',
      after.bar?.label === 'Buffering' &&
        after.bar.save === 'Save last 1 min' &&
        after.bar.trigger === 'Waiting for combat…' &&
        after.bar.status?.buffer_mode === true &&
        after.bar.status?.auto_started === true,
      after
    );
    const meta = after.clip ? await sidecarOf(after.clip).catch(() => null) : null;
    const started = Date.parse(meta?.combat_started_at_utc ?? '');
    check(
      'renderer: a fight played after the reload is clipped by itself, with its zone and times',
      after.combat === `In combat · ${SAVAGE_ZONE}` &&
        meta?.zone_name === SAVAGE_ZONE &&
        fight !== null &&
        started >= fight.start - 2000 &&
        started <= fight.start + 3000 &&
        !after.error,
      { after, meta, fight }
    );
    check('renderer: ending the game stops the buffer', after.status?.recording === false, after.status);
    check(
      'renderer: the host said in its log why it loaded the page again',
      run.err.includes("[host] the page's web process ended: it crashed or was killed"),
      run.err.slice(-800)
    );

    // A web process that ends right after each load of the page. (One killed while WebKit still
    // starts it takes the whole application with it: WebKit's own fatal error, so the test waits
    // for each load.)
    const app = startApp(binary, { ...env, TARVIO_TEST_SCRIPT_FILE: await script('renderer-idle', 'return 1;') });
    const gaveUp = () => app.err.includes('it is not loaded again until the player asks');
    const loads = () => app.out.split('\n').filter((line) => line.startsWith('TEST-PAGE-LOADED ')).length;
    let kills = 0;
    try {
      let loaded = await waitFor(() => app.out.includes('TEST-RESULT') || app.exit, 60000);
      while (loaded && !gaveUp() && kills < 8 && !app.exit) {
        const seenLoads = loads();
        for (const pid of webProcesses(home)) process.kill(pid, 'SIGKILL');
        kills++;
        loaded = await waitFor(() => gaveUp() || loads() > seenLoads || app.exit, 30000);
      }
      check('renderer: a page that ends right after each reload is reloaded three times, then no more', gaveUp() && kills === 4, {
        kills,
        out: app.out.slice(-400),
        err: app.err.slice(-1200)
      });
      await screenshot(display, join(resultsDir, 'renderer-stopped.png'));
      const loadsBefore = loads();
      const window = await waitForWindow(env, '^Tarvio$', 10000);
      if (window) {
        execFileSync('/usr/bin/xdotool', ['windowactivate', '--sync', window.id], { env, timeout: 10000 });
        execFileSync('/usr/bin/xdotool', ['key', 'Return'], { env, timeout: 10000 });
      }
      const loadedAgain = await waitFor(() => loads() > loadsBefore, 30000);
      await letTimePass(1500, 'for the picture only: the page paints a moment after it has loaded');
      await screenshot(display, join(resultsDir, 'renderer-loaded-again.png'));
      check('renderer: the message\'s "Load the page again" brings the page back', Boolean(window && loadedAgain), {
        window,
        out: app.out.slice(-400),
        err: app.err.slice(-400)
      });
      app.child.kill('SIGTERM');
      const exit = await Promise.race([app.ended, timeUp(30000)]);
      check('renderer: SIGTERM then ends the application', exit?.signal === 'SIGTERM', { exit, err: app.err.slice(-600) });
    } finally {
      if (!app.exit) app.child.kill('SIGKILL');
    }
  } finally {
    game.child?.kill();
    pulse.kill();
  }
}
