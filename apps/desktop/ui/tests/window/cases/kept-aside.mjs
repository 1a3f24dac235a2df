// A local document that cannot be read, in the real window: it is kept aside, also as a file in
// the application's data folder (a dated name, for the user alone, the text unchanged), the
// notice names that file, and a fresh archive is in use.
import { readdir, readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

const TEXT = '{"version":9,"groups":"from a newer build"}';

const SCRIPT = `${HELPERS}
const loadedAt = performance.now();
await new Promise((resolve, reject) => {
  const open = indexedDB.open('tarvio.localRaid', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction('kv', 'readwrite');
    tx.objectStore('kv').put(${JSON.stringify(TEXT)}, 'tarvio.localRaid.db.v1');
    tx.oncomplete = () => { db.close(); resolve(); };
    tx.onerror = () => reject(tx.error);
  };
});
${PRESS_CONTINUE_LOCALLY}
const toast = await until(() => document.querySelector('.toast'), 'the notice');
const roster = await until(() => footer() === 'Local Raider' && document.querySelector('[data-nav=roster] .nav-label')?.textContent, 'the local shell with its static');
// kept on screen for the picture taken 5 s after the load
await until(() => performance.now() - loadedAt > 5500, 'the picture', 20000);
return {
  title: toast.querySelector('.toast-title')?.textContent, text: toast.textContent, roster,
  compositing: document.documentElement.dataset.compositing ?? 'on', toastBackground: getComputedStyle(toast).backgroundColor
};`;

export default async function keptAsideCases({ runApp, script, check, env, home, resultsDir }) {
  const picture = join(resultsDir, 'kept-aside.png');
  const run = await runApp(env, await script('kept-aside', SCRIPT), { quit: true, screenshots: [{ file: picture, afterMs: 5000 }] });
  const folder = join(home, 'data', 'com.kovena.tarvio');
  const files = (await readdir(folder).catch(() => [])).filter((name) => name.startsWith('local-raid-data-kept-aside-'));
  const file = files.length === 1 ? join(folder, files[0]) : null;
  check(
    'kept aside: one dated file in the data folder holds the text unchanged, for the user alone',
    file &&
      /^local-raid-data-kept-aside-\d{8}_\d{6}\.json$/.test(files[0]) &&
      (await readFile(file, 'utf8')) === TEXT &&
      ((await stat(file)).mode & 0o777) === 0o600,
    { files, run }
  );
  check(
    'kept aside: the notice says so and names that file, and a fresh archive is in use',
    run.result?.title === 'Your local raid data could not be read' &&
      file !== null &&
      run.result.text.includes(file) &&
      run.result.roster === 'Local Static',
    { result: run.result, file, err: run.err?.slice(-600) }
  );
  // Xvfb's OpenGL is drawn by the CPU, so the window draws without compositing, where WebKit draws no
  // blur behind the notice: what lies under it must not show through.
  check(
    'kept aside: under Xvfb the window draws without compositing and the notice is solid',
    run.result?.compositing === 'off' && /^rgb\(/.test(run.result?.toastBackground ?? ''),
    { result: run.result }
  );
}
