// An update on trial, in the real window: version 0.1.7 installed over a copy of 0.1.6 from the
// test's own update server. Starts that fail for reasons of their own (no display, ended by a
// signal before their page) do not count, and a normal start then keeps 0.1.7. Installed again,
// two starts that crash once their window is shown make the next start put 0.1.6 back, and it
// tells the user once, in a toast and on the Updates tab.
import { spawn } from 'node:child_process';
import { copyFile, chmod, mkdir, readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';
import { offerUpdate } from './settings.mjs';

const NOTICE = 'Tarvio went back to version 0.1.6 after version 0.1.7 failed to start twice.';

const PAGE_HELPERS = `${HELPERS}
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const buttonNamed = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const toasts = () => [...document.querySelectorAll('.toast')].map((t) => t.querySelector('.toast-body')?.textContent?.trim() ?? '');
async function openUpdates() {
  document.querySelector('a[data-nav=settings]').click();
  await until(() => document.querySelector('[data-tab=updates]'), 'the settings page');
  document.querySelector('[data-tab=updates]').click();
  await until(() => document.querySelector('[data-testid=updates-pane]'), 'the Updates tab');
}
`;

// Local mode, then the update installed without restarting.
// The first time from the sign-in page, later in the local mode chosen then.
const INSTALL = (first) => `${PAGE_HELPERS}${first ? PRESS_CONTINUE_LOCALLY : ''}
await until(() => footer() === 'Local Raider', 'the local shell');
await openUpdates();
await until(() => text('[data-testid=update-status]') === 'Version 0.1.7 is available', 'the offered update');
buttonNamed('Download and install').click();
await until(() => buttonNamed('Restart now'), 'the installed update', 60000);
return { version: await window.__TARVIO__.invoke('plugin:app|version') };`;

// The toast on screen for the first picture, the Updates tab for the second (about 2 s and 7 s in).
const AFTER_ROLLBACK = `${PAGE_HELPERS}
await until(() => footer() === 'Local Raider', 'the restored local shell');
const toast = await until(() => toasts().find((t) => t.includes('went back')), 'the roll-back toast').catch(() => null);
await letTimePass(Math.max(0, 4500 - performance.now()), 'for the first picture, taken at 2 s');
await openUpdates();
const line = text('[data-testid=update-rollback]');
await letTimePass(Math.max(0, 8500 - performance.now()), 'for the second picture, taken at 7 s');
return { version: await window.__TARVIO__.invoke('plugin:app|version'), toast, line };`;

const KEPT = `${PAGE_HELPERS}
await until(() => footer() === 'Local Raider', 'the local shell');
await letTimePass(1500, 'a quiet spell: the roll-back toast, if one came, would show by now');
return { version: await window.__TARVIO__.invoke('plugin:app|version'), toast: toasts().find((t) => t.includes('went back')) ?? null };`;

const NEXT_START = `${PAGE_HELPERS}
await until(() => footer() === 'Local Raider', 'the local shell');
await letTimePass(1500, 'a quiet spell: the roll-back toast, if one came, would show by now');
const toast = toasts().find((t) => t.includes('went back')) ?? null;
await openUpdates();
return { version: await window.__TARVIO__.invoke('plugin:app|version'), toast, line: text('[data-testid=update-rollback]') };`;

// A start held at its window, without its page, until the test ends it with `signal`.
function startEndedAtWindow(program, env, signal) {
  return new Promise((resolve) => {
    const child = spawn(program, [], { env: { ...env, TARVIO_TEST_AT_WINDOW: 'hold' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('TEST-WINDOW')) child.kill(signal);
    });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, ended) => {
      clearTimeout(timer);
      resolve({ code, signal: ended, windowShown: out.includes('TEST-WINDOW') });
    });
  });
}

export default async function rollbackCases({ runApp, script, check, env, home, resultsDir, binary }) {
  const next = `${binary}-next`;
  if (!existsSync(next)) {
    check('the newer test build exists beside the window test build', false, next);
    return;
  }
  const { server, updateEnv } = await offerUpdate(home, env, next);
  const appDir = join(home, 'app');
  await mkdir(appDir, { recursive: true });
  const installed = join(appDir, 'tarvio');
  const same = async (a, b) => (await readFile(a)).equals(await readFile(b));
  const trialKept = async () => (await same(installed, next)) && existsSync(`${installed}.previous`);
  const install = async (name, first) => {
    await copyFile(binary, installed);
    await chmod(installed, 0o755);
    return runApp(updateEnv, await script(name, INSTALL(first)), { quit: true, program: installed });
  };
  try {
    const first = await install('rollback-install', true);
    check('roll-back: 0.1.6 installs 0.1.7 and keeps itself beside it', first.result?.version === '0.1.6' && (await trialKept()), {
      ...first,
      err: first.err?.slice(-600)
    });

    const noDisplay = [];
    for (let i = 0; i < 2; i++) {
      const start = await runApp({ ...updateEnv, DISPLAY: ':59999' }, await script(`rollback-no-display-${i}`, 'return 1;'), {
        quit: true,
        program: installed
      });
      noDisplay.push(start.code);
    }
    check(
      'roll-back: two starts of 0.1.7 without a display leave it on trial',
      noDisplay.every((code) => code === 101) && (await trialKept()),
      { noDisplay }
    );
    const signalled = [
      await startEndedAtWindow(installed, updateEnv, 'SIGTERM'),
      await startEndedAtWindow(installed, updateEnv, 'SIGKILL')
    ];
    check(
      'roll-back: two starts ended by a signal at their window, before their page, leave it on trial',
      signalled.every((start) => start.windowShown) &&
        signalled[0].signal === 'SIGTERM' &&
        signalled[1].signal === 'SIGKILL' &&
        (await trialKept()),
      { signalled }
    );
    const kept = await runApp(updateEnv, await script('rollback-kept', KEPT), { quit: true, program: installed });
    check(
      'roll-back: the next normal start runs 0.1.7 and keeps it',
      kept.result?.version === '0.1.7' &&
        kept.result.toast === null &&
        (await same(installed, next)) &&
        !['previous', 'trial', 'trial-failed', 'rolled-back'].some((end) => existsSync(`${installed}.${end}`)),
      { ...kept, err: kept.err?.slice(-600) }
    );

    const again = await install('rollback-install-again', false);
    check('roll-back: 0.1.6 put back by hand installs 0.1.7 again', again.result?.version === '0.1.6' && (await trialKept()), {
      ...again,
      err: again.err?.slice(-600)
    });
    const crashed = [];
    for (let i = 0; i < 2; i++) {
      const start = await runApp({ ...updateEnv, TARVIO_TEST_AT_WINDOW: 'crash' }, await script(`rollback-crash-${i}`, 'return 1;'), {
        quit: true,
        program: installed
      });
      crashed.push(start.signal);
    }
    check(
      'roll-back: two starts of 0.1.7 that crash once their window is shown keep the previous version',
      crashed.every((signal) => signal === 'SIGABRT') && (await trialKept()),
      { crashed }
    );

    const back = await runApp(updateEnv, await script('rollback-back', AFTER_ROLLBACK), {
      quit: true,
      program: installed,
      screenshots: [
        { file: join(resultsDir, 'rollback-toast.png'), afterMs: 2000 },
        { file: join(resultsDir, 'rollback-updates.png'), afterMs: 7000 }
      ]
    });
    const seen = back.result ?? {};
    check(
      'roll-back: the next start puts 0.1.6 back in place and runs it',
      seen.version === '0.1.6' &&
        (await same(installed, binary)) &&
        !['previous', 'trial', 'trial-failed', 'rolled-back'].some((end) => existsSync(`${installed}.${end}`)),
      { ...back, err: back.err?.slice(-600) }
    );
    check('roll-back: its page says so in a toast and on the Updates tab', seen.toast === NOTICE && seen.line === NOTICE, seen);

    const later = await runApp(updateEnv, await script('rollback-later', NEXT_START), { quit: true, program: installed });
    check(
      'roll-back: the start after says nothing of it',
      later.result?.version === '0.1.6' && later.result.toast === null && later.result.line === null,
      later
    );
  } finally {
    await server.close();
  }
}
