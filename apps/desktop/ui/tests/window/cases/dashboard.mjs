// The group dashboard, its add-member dialog and the archive pages in the real window, local
// mode: a document with two pulls (one a clear), a linked video and a comment is stored, the app
// restarts on it, and the pages are walked with screenshots of each.
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { LOCAL_KV, PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

const PAGE_HELPERS = (origin) => `${HELPERS}${LOCAL_KV}const KEY = 'tarvio.localRaid.db.v1';
const shot = async (name) => {
  await frames().then(() => letTimePass(500, 'for the picture only'));
  return fetch('${origin}/__test/mark?name=' + encodeURIComponent(name));
};
const $ = (s) => document.querySelector(s);
const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim());
// A sidebar item, then its page: the path first, so rows of the page left behind do not count.
const nav = async (id, ready) => {
  const link = await until(() => $('.sidebar [data-nav=' + id + ']'), 'the sidebar item ' + id);
  const path = new URL(link.href, location.href).pathname;
  link.click();
  await until(() => location.pathname === path && !$('.loading-state') && $(ready), ready + ' on ' + path);
};
`;

// Two pulls of today's session at 20:00 and 20:30 local time, the first a clear.
const SET_UP = `${PRESS_CONTINUE_LOCALLY}await until(() => footer() === 'Local Raider', 'the local shell');
const doc = JSON.parse(await readLocalText());
const session = doc.sessions[0];
const day = new Date();
const at = (h, m) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).toISOString();
const pull = (n, status, start, report) => ({
  id: 'win-pull-' + n, session_id: session.id, act_import_id: null, encounter_key: 'm5s', title: 'Pull ' + n, sort_order: n - 1,
  pull_index: n, status, duration_ms: 300000 + n * 1000, boss_hp_remaining_pct: status ? 0 : 31.6, phase_reached_key: null,
  note: null, tagged_by: null, tagged_at: null, fflogs_report_id: report, fflogs_fight_index: report ? 2 : null,
  started_at: start, ended_at: null, source: 'manual', primary_act_import_id: null, created_at: start
});
doc.pulls.push(pull(1, 'clear', at(20, 0), null), pull(2, null, at(20, 30), 'aBcD1234'));
doc.videos.push({
  id: 'win-video', session_id: session.id, uploader_id: doc.user.id, player_name: 'Local Raider', s3_key: 'local:/tmp/pull-1.mp4',
  file_size_bytes: 734003200, duration_ms: 300000, width: null, height: null, codec: null, state: 'ready', sync_offset_ms: 0,
  fight_id: 'win-pull-1', captured_at: at(20, 1), created_at: at(20, 1)
});
doc.comments.push({ id: 'win-comment', session_id: session.id, user_id: doc.user.id, timestamp_ms: 5000, body: 'Stack later', created_at: at(21, 5), updated_at: at(21, 5) });
await writeLocalText(JSON.stringify(doc));
return { group: session.group_id, session: session.id };`;

const WALK = `
await until(() => footer() === 'Local Raider', 'the restored local shell');
const out = {};
await nav('roster', '.gd-progress');
out.cells = [...document.querySelectorAll('.gd-cell')].map((c) => c.dataset.encounter + ':' + c.querySelector('.gd-cell-value').textContent);
out.fight = $('.gd-fight[data-encounter=m5s] .gd-fight-meta')?.textContent;
out.counts = $('.gd-roster .gd-card-line')?.textContent;
await shot('window-dashboard.png');
$('.gd-closing').scrollIntoView();
await shot('window-dashboard-progression.png');
$('.gd-add').focus();
$('.gd-add').click();
await until(() => $('.am-dialog'), 'the add-member dialog');
out.dialogFocus = document.activeElement?.getAttribute('name');
await shot('window-add-member.png');
$('.am-mode[data-mode=email]').click();
await until(() => $('input[name=email]'), 'the e-mail mode');
await shot('window-add-member-email.png');
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
await until(() => !$('.am-dialog'), 'the dialog to close');
out.focusBack = document.activeElement?.classList.contains('gd-add');

await nav('library', '.arc-row');
out.library = all('.arc-row .arc-tail');
await shot('window-library.png');
await nav('history', '.arc-row');
out.history = all('.arc-row .arc-title');
out.where = all('.arc-row .arc-tail');
await shot('window-history.png');
[...document.querySelectorAll('.arc-row')].find((r) => r.textContent.includes('Pull 1')).click();
await until(() => location.search.includes('pull=win-pull-1') && $('.review-head .eyebrow')?.textContent === 'Pull #1', 'the review page on pull 1');
out.opened = location.pathname + location.search;
await nav('parses', '.arc-row');
out.parses = all('.arc-row .arc-tail');
await shot('window-parses.png');
await nav('timeline', '.tl-date');
await until(() => !$('.loading-state') && $('.tl-grid.arc-row'), 'the timeline rows');
out.timeline = all('.tl-grid.arc-row .arc-num');
out.badges = all('.tl-badge');
out.today = $('.tl-today').disabled;
out.day = $('.tl-date').value;
out.zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
await shot('window-timeline.png');
$('[aria-label="Previous day"]').click();
await until(() => !$('.loading-state') && $('.empty-title'), 'the day before');
out.before = $('.empty-title').textContent;
out.todayAfterStep = $('.tl-today').disabled;
return out;`;

export default async function dashboardWindowCases({ runApp, script, check, env, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const run = (name, body) => script(name, `${PAGE_HELPERS(origin)}\n${body}`);
  // The web view's clock in a zone far from UTC, so "today" and the times are the zone's own.
  const zoned = { ...env, TZ: 'Pacific/Auckland' };
  service.control.onMark = async (name) => {
    await new Promise((resolve) => {
      import('node:child_process').then(({ spawn }) =>
        spawn('import', ['-window', 'root', join(resultsDir, name)], { env, stdio: 'ignore' }).on('exit', resolve)
      );
    });
  };
  const zoneToday = new Intl.DateTimeFormat('en-CA', {
    timeZone: 'Pacific/Auckland',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit'
  }).format(new Date());
  try {
    const setUp = await runApp(zoned, await run('dashboard-set-up', SET_UP), { quit: true });
    check('dashboard window: a local document with pulls, a video and a comment is stored', Boolean(setUp.result?.session), setUp);
    const walk = await runApp(zoned, await run('dashboard-walk', WALK), { quit: true, timeoutMs: 90000 });
    const w = walk.result ?? {};
    check(
      'dashboard window: the clear shows M5S at 100 %, the fight card counts both pulls, the roster its one owner',
      w.cells?.[0] === 'm5s:100%' && w.cells?.length === 4 && w.fight === '2 pulls saved · 1 clear' && w.counts === '1 member · 1 manager',
      walk
    );
    check(
      'dashboard window: the dialog takes the focus to its field and gives it back on Escape',
      w.dialogFocus === 'username' && w.focusBack === true,
      w
    );
    check(
      'dashboard window: library, history and parses list what is stored; a history row opens its pull',
      w.library?.join() === '734 MB' &&
        w.history?.join() === 'Pull 2,Pull 1' &&
        w.where?.join() === '—,—' &&
        w.opened?.endsWith('?pull=win-pull-1') &&
        w.parses?.join() === '#2',
      w
    );
    check(
      "dashboard window: under TZ=Pacific/Auckland the timeline shows that zone's today newest first with its local times, and steps back a day",
      w.zone === 'Pacific/Auckland' &&
        w.day === zoneToday &&
        w.timeline?.join() === '21:05,20:30,20:01,20:00' &&
        w.badges?.join() === 'Note,Pull,Upload,Pull' &&
        w.today === true &&
        w.before === 'Nothing on this day' &&
        w.todayAfterStep === false,
      w
    );
  } finally {
    service.control.onMark = null;
  }
}
