// An update that cannot start, in the real window: version 0.1.7 installed over a copy of 0.1.6
// from the test's own update server, then two starts of it that end before their page (the
// context fails), then a start that puts 0.1.6 back and tells the user once, in a toast and on
// the Updates tab.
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
const INSTALL = `${PAGE_HELPERS}${PRESS_CONTINUE_LOCALLY}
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
await sleep(Math.max(0, 4500 - performance.now()));
await openUpdates();
const line = text('[data-testid=update-rollback]');
await sleep(Math.max(0, 8500 - performance.now()));
return { version: await window.__TARVIO__.invoke('plugin:app|version'), toast, line };`;

const NEXT_START = `${PAGE_HELPERS}
await until(() => footer() === 'Local Raider', 'the local shell');
await sleep(1500);
const toast = toasts().find((t) => t.includes('went back')) ?? null;
await openUpdates();
return { version: await window.__TARVIO__.invoke('plugin:app|version'), toast, line: text('[data-testid=update-rollback]') };`;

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
  await copyFile(binary, installed);
  await chmod(installed, 0o755);
  const same = async (a, b) => (await readFile(a)).equals(await readFile(b));
  try {
    const install = await runApp(updateEnv, await script('rollback-install', INSTALL), { quit: true, program: installed });
    check('roll-back: 0.1.6 installs 0.1.7 and keeps itself beside it',
      install.result?.version === '0.1.6' && (await same(installed, next)) && existsSync(`${installed}.previous`), { ...install, err: install.err?.slice(-600) });

    const failed = [];
    for (let i = 0; i < 2; i++) {
      const start = await runApp({ ...updateEnv, TARVIO_TEST_FAIL_CONTEXT: '1' }, await script(`rollback-failed-${i}`, 'return 1;'), { quit: true, program: installed });
      failed.push(start.code);
    }
    check('roll-back: two starts of 0.1.7 that end before their page keep the previous version',
      failed.every((code) => code === 101) && (await same(installed, next)) && existsSync(`${installed}.previous`), { failed });

    const back = await runApp(updateEnv, await script('rollback-back', AFTER_ROLLBACK), {
      quit: true,
      program: installed,
      screenshots: [
        { file: join(resultsDir, 'rollback-toast.png'), afterMs: 2000 },
        { file: join(resultsDir, 'rollback-updates.png'), afterMs: 7000 }
      ]
    });
    const seen = back.result ?? {};
    check('roll-back: the next start puts 0.1.6 back in place and runs it',
      seen.version === '0.1.6' && (await same(installed, binary)) &&
        !['previous', 'trial', 'rolled-back'].some((end) => existsSync(`${installed}.${end}`)), { ...back, err: back.err?.slice(-600) });
    check('roll-back: its page says so in a toast and on the Updates tab', seen.toast === NOTICE && seen.line === NOTICE, seen);

    const later = await runApp(updateEnv, await script('rollback-later', NEXT_START), { quit: true, program: installed });
    check('roll-back: the start after says nothing of it', later.result?.version === '0.1.6' && later.result.toast === null && later.result.line === null, later);
  } finally {
    await server.close();
  }
}
