// WebKit's storage (network) process killed in the real window while local mode writes: the
// write under way runs again on a fresh connection, the page's next write is shown and stored
// without a restart, and nothing is written twice.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { LOCAL_HELPERS } from './local.mjs';
import { run } from './review.mjs';
import { pageLocalDocument } from '../../e2e/local-mode.mjs';
import { waitFor } from '../wait.mjs';

const PULL_START = Date.parse('2026-02-02T20:10:00.000Z');

const SCRIPT = (origin) => `${LOCAL_HELPERS}
const $ = (s) => document.querySelector(s);
const readDoc = async () => JSON.parse(await readLocalText());
const bodies = () => [...document.querySelectorAll('.comment-row .comment-body')].map((e) => e.textContent.trim());
const toasts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim());
async function go(path) {
  const a = document.createElement('a');
  a.href = path;
  document.body.appendChild(a);
  a.click();
  a.remove();
  await until(() => location.pathname + location.search === path, 'the page ' + path);
}
// Posts a comment through the review page once the post before it has ended (its success
// empties the input, which would take what was typed meanwhile); answers once the panel is idle again.
async function post(text) {
  await until(() => $('.comment-post') && $('.comment-post').textContent !== 'Posting…', 'the post before ' + text, 30000);
  type('.comment-input', text);
  await until(() => !$('.comment-post').disabled, 'the Post button for ' + text, 30000);
  $('.comment-post').click();
  await until(() => !$('.comment-post') || $('.comment-post').textContent !== 'Posting…', 'the post of ' + text, 30000);
}
// A connection of its own that shows when the storage process is gone: it takes no transaction any more.
const probe = await new Promise((resolve, reject) => {
  const open = indexedDB.open('tarvio.localRaid', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onsuccess = () => resolve(open.result);
  open.onerror = () => reject(open.error);
});
const probeLost = () => new Promise((resolve) => {
  try {
    const request = probe.transaction('kv', 'readonly').objectStore('kv').get('none');
    request.onsuccess = () => resolve(false);
    request.onerror = () => resolve(true);
  } catch {
    resolve(true);
  }
});

await until(() => $('.local-block .btn'), 'the Continue locally button');
$('.local-block .btn').click();
await until(() => footer() === 'Local Raider', 'the local shell');
const doc = await readDoc();
const sid = doc.sessions[0].id;
const iso = (ms) => new Date(ms).toISOString();
doc.pulls = [{ id: 'lp-1', session_id: sid, act_import_id: null, encounter_key: null, title: 'Pull 1', sort_order: 0, pull_index: 1, status: null,
  duration_ms: 90000, boss_hp_remaining_pct: null, phase_reached_key: null, note: null, fflogs_report_id: null, fflogs_fight_index: null,
  started_at: iso(${PULL_START}), ended_at: null, territory_name: null, source: 'manual', primary_act_import_id: null, tagged_by: null, tagged_at: null,
  created_at: iso(${PULL_START}) }];
await writeLocalText(JSON.stringify(doc));
await go('/');
await go('/static/' + doc.groups[0].id + '/session/' + sid + '?pull=lp-1');
await until(() => $('.comment-input'), 'the review page with its comments', 20000);
await post('before');
await until(() => bodies().includes('before'), 'the first comment listed');

// The runner kills the storage process as this write goes; the request to it may not come back.
const during = post('during');
await fetch('${origin}/__test/mark?name=kill-network').catch(() => undefined);
await during;
const lost = Boolean(await waitFor(probeLost, 20000, 100));
const seen = { lost, duringListed: bodies().includes('during'), toastsAfterKill: toasts() };
await post('after');
await until(() => bodies().includes('after'), 'the next comment listed', 30000).catch((e) => (seen.waited = e.message));
seen.listed = bodies();
seen.toasts = toasts();
// What the store holds, read through a frame of its own (the page's own IndexedDB stays cut off
// from the restarted process), once the comment is in it (or 15 s on).
const frame = document.createElement('iframe');
frame.hidden = true;
document.body.appendChild(frame);
const readThroughFrame = ${pageLocalDocument.toString().replace('indexedDB.open', 'frame.contentWindow.indexedDB.open')};
let stored = [];
const storedNow = async () => {
  try {
    stored = JSON.parse(await readThroughFrame()).comments.map((c) => c.body);
  } catch (e) {
    seen.readError = e.name + ': ' + e.message;
  }
  return stored.includes('after');
};
await waitFor(storedNow, 15000, 200);
seen.stored = stored;
await letTimePass(700, 'for the picture only');
await fetch('${origin}/__test/mark?name=storage-restart.png');
return seen;`;

/** The storage process of the app that runs in `home`: a WebKit network process with that home. */
async function networkProcesses(home) {
  const found = [];
  for (const pid of (await readdir('/proc')).filter((name) => /^\d+$/.test(name))) {
    const [status, environ] = await Promise.all(
      [readFile(`/proc/${pid}/status`, 'utf8'), readFile(`/proc/${pid}/environ`, 'utf8')].map((p) => p.catch(() => ''))
    );
    if (/^Name:\s+WebKitNetworkPr$/m.test(status) && !/^State:\s+Z/m.test(status) && environ.split('\0').includes(`HOME=${home}`))
      found.push(Number(pid));
  }
  return found;
}

/** Waits until none of the processes runs any more (gone, or a zombie its parent has not reaped). */
async function ended(pids, ms = 20000) {
  const states = () => Promise.all(pids.map((pid) => readFile(`/proc/${pid}/status`, 'utf8').catch(() => 'State:\tZ')));
  return Boolean(await waitFor(async () => (await states()).every((s) => /^State:\s+Z/m.test(s)), ms));
}

export default async function storageRestartCases({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const killed = { pids: [], ended: false };
  service.control.onMark = async (name) => {
    if (name === 'kill-network') {
      killed.pids = await networkProcesses(home);
      for (const pid of killed.pids) process.kill(pid, 'SIGKILL');
      killed.ended = killed.pids.length > 0 && (await ended(killed.pids));
      return;
    }
    await run('import', ['-window', 'root', join(resultsDir, name)], env);
  };
  try {
    const ran = await runApp(env, await script('storage-restart', SCRIPT(origin)), { quit: true, timeoutMs: 180000 });
    const seen = ran.result ?? {};
    console.log(
      `     killed ${killed.pids.join(', ') || 'nothing'}; the page's probe found its connection ${seen.lost ? 'lost' : 'still open'}; toasts: ${JSON.stringify(seen.toasts)}`
    );
    const once = (body) => (seen.stored ?? []).filter((b) => b === body).length;
    check('local mode: the storage process of this window was killed while a write went', killed.ended && seen.lost === true, {
      killed,
      ran
    });
    check(
      'local mode: the next write after the storage process restarted is shown and stored once, and nothing is stored twice',
      seen.listed?.includes('after') && once('before') === 1 && once('after') === 1 && once('during') <= 1,
      { killed, ran }
    );
    // The write under way when the process went runs again on a fresh connection: it is stored
    // once and the player is never told to refresh a page they cannot refresh.
    check(
      'local mode: the write under way when the storage process went is stored once, with no toast about the lost connection',
      once('during') === 1 &&
        seen.listed?.includes('during') &&
        !(seen.toasts ?? []).some((t) => /Indexed Database|Refresh the page/i.test(t)),
      { killed, ran }
    );
  } finally {
    service.control.onMark = null;
  }
}
