// Local mode in the real window: "Continue locally", then a restart comes back in local mode
// with the same document from the web view's own storage.
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { LOCAL_KV, PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

export const LOCAL_HELPERS = `${HELPERS}${LOCAL_KV}const roster = () => document.querySelector('[data-nav=roster] .nav-label')?.textContent;
const sub = () => document.querySelector('[data-testid=footer-sub]')?.textContent;
`;

const CONTINUE_LOCALLY = `${LOCAL_HELPERS}${PRESS_CONTINUE_LOCALLY}await until(() => location.pathname === '/' && footer() === 'Local Raider' && roster() === 'Local Static', 'the local shell');
const doc = JSON.parse(await readLocalText());
doc.groups[0].name = 'Window Static';
await writeLocalText(JSON.stringify(doc));
return { path: location.pathname, footer: footer(), sub: sub(), flag: localStorage.getItem('tarvio.localRaid.enabled'), created: doc.user.created_at, session: doc.sessions[0].id };`;

const AFTER_RESTART = `${LOCAL_HELPERS}
await until(() => footer() === 'Local Raider' && roster(), 'the restored local shell');
await letTimePass(3000, 'for the picture only: the screenshot of the window is taken meanwhile');
const doc = JSON.parse(await readLocalText());
return { path: location.pathname, footer: footer(), sub: sub(), roster: roster(), created: doc.user.created_at, session: doc.sessions[0].id };`;

export default async function localCases({ runApp, script, check, env, resultsDir }) {
  const first = await runApp(env, await script('continue-locally', CONTINUE_LOCALLY), { quit: true });
  const one = first.result ?? {};
  check(
    'continue locally lands on / as Local Raider in local mode',
    one.path === '/' && one.footer === 'Local Raider' && one.sub === 'Local Raid Mode' && one.flag === 'true',
    first
  );
  const second = await runApp(env, await script('local-restart', AFTER_RESTART), {
    quit: true,
    screenshot: join(resultsDir, 'window-local.png')
  });
  const two = second.result ?? {};
  check(
    'a restart comes back in local mode with the same document',
    two.path === '/' &&
      two.sub === 'Local Raid Mode' &&
      two.roster === 'Window Static' &&
      two.created === one.created &&
      two.session === one.session,
    { first: one, second }
  );
}
