// Sign-in and title bar in the real window, against the stand-in service.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';

const SIGN_IN = `${HELPERS}
await signIn();
await until(() => location.pathname === '/' && footer() === 'mira', 'the signed-in shell');
return { path: location.pathname, footer: footer(), stored: await window.__TARVIO__.invoke('get_stored_tokens') };`;

const SIGNED_IN_AFTER_RESTART = `${HELPERS}
await until(() => footer() === 'mira', 'the restored sign-in');
await letTimePass(3000, 'for the picture only: the screenshot of the window is taken meanwhile');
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
const minimized = () => window.__TARVIO__.invoke('plugin:window|is_minimized', { label: 'main' }).catch((e) => 'n/a: ' + e);
await waitFor(async () => (await minimized()) === true || document.visibilityState === 'hidden', 5000);
seen.minimized = await minimized();
seen.hidden = document.visibilityState;
setTimeout(() => document.querySelector('.titlebar-button[title=Close]').click(), 400);
return seen;`;

export default async function signInCases({ runApp, script, check, env, home, resultsDir }) {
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
  check(
    'the window shows the styled page without a load error',
    styled.background === 'rgb(13, 13, 17)' && styled.rules > 0 && !styled.error,
    styled
  );

  const third = await runApp(env, await script('title-bar', TITLE_BAR), { quit: false });
  const seen = third.result ?? {};
  check('maximise and restore', seen.before === 'Maximize' && seen.maximized === true && seen.restored === true, third);
  check('minimise', seen.minimized === true || seen.hidden === 'hidden', seen);
  check('close ends the application', third.code === 0 && third.result !== null, {
    code: third.code,
    signal: third.signal,
    err: third.err.slice(-400)
  });
}
