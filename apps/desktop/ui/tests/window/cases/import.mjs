// Combat-log import, pull timeline, Timeline tab, parse tab and arena in the real window, in
// local mode, driven as a user would: the native open dialog and the mouse through xdotool.
//
// The page tells this side when it needs the mouse by opening a native dialog whose title is
// "TARVIO-TEST <name> <json>"; this side reads the title, closes the dialog and acts.
import { execFile, spawn } from 'node:child_process';
import { rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { HELPERS } from '../run.mjs';
import { letTimePass, waitFor } from '../wait.mjs';
import { answerFileDialog, mainWindowOrigin, waitForWindow } from '../file-dialog.mjs';
import { LOCAL_KV } from '../local-mode.mjs';
import { PIN_HELPERS } from '../scrubber-pins.mjs';
import { importLog, loadInterfaceModules } from '../../../scripts/import-log.mjs';
import { nightLog } from '../../import-night.mjs';
import { writeNightLog } from '../../../bench/night-log.mjs';

const run = promisify(execFile);

export const IMPORT_PAGE = `${HELPERS}${LOCAL_KV}${PIN_HELPERS}const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
const text = (s) => q(s)?.textContent?.replace(/\\s+/g, ' ').trim() ?? null;
const button = (label) => qa('button').find((b) => b.textContent.trim() === label);
async function signal(name, data = {}) {
  await window.__TARVIO__.invoke('plugin:dialog|open', { options: { title: 'TARVIO-TEST ' + name + ' ' + JSON.stringify(data) } });
}
const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
// Client-side navigation, as a link in the page does it.
function go(path) {
  const a = document.createElement('a');
  a.href = path;
  (q('.app-root') ?? document.body).appendChild(a);
  a.click();
  a.remove();
}
async function enterLocalMode() {
  await until(() => q('.login-form') || q('.sidebar'), 'the login page or the shell');
  if (q('.login-form')) {
    button('Continue locally').click();
    await until(() => location.pathname === '/' && q('.sidebar'), 'the local shell');
  }
}
const today = () => { const d = new Date(); const p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + p(d.getMonth() + 1) + p(d.getDate()); };
const SESSION = 'local-session-' + today();
async function openSession() {
  go('/static/local-static/session/' + SESSION);
  await until(() => q('.review-page')?.dataset.session === SESSION, 'the session review page', 60000);
}
function recordStatuses() {
  const seen = [];
  const note = () => { const t = text('[data-testid=act-import-status]'); if (t && seen.at(-1) !== t) seen.push(t); };
  const observer = new MutationObserver(note);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return { seen, stop: () => observer.disconnect() };
}
async function importFile(name, shot = null, outcomeMs = 30000) {
  await until(() => button('+ ACT log'), 'the "+ ACT log" button');
  button('+ ACT log').click();
  await until(() => q('[data-testid=act-import-dialog]'), 'the import dialog');
  q('[data-testid=act-import-pick]').click();
  await until(() => q('[data-testid=act-import-pick]')?.textContent.includes(name), 'the picked file', 90000);
  const size = text('[data-testid=act-import-pick] .drop-size');
  if (shot) {
    await signal('shot', { name: shot });
    await letTimePass(1500, 'for the picture only: the test takes it meanwhile');
  }
  const statuses = recordStatuses();
  q('[data-testid=act-import-start]').click();
  const outcome = await until(() => qa('.toast-host .toast-title').at(-1)?.textContent.trim(), 'the outcome', outcomeMs);
  statuses.stop();
  return { size, statuses: statuses.seen, outcome, dialogOpen: !!q('[data-testid=act-import-dialog]') };
}
const readDocument = () => readLocalText();
const writeDocument = (value) => writeLocalText(value);
const scrubberClock = () => text('[data-testid=scrubber-clock]');
const tab = (id) => q('[data-tab=' + id + ']');
`;

// First run: import a log from the empty session, then the timeline card and the Timeline tab.
const IMPORT = (fileName) => `${IMPORT_PAGE}
await enterLocalMode();
await openSession();
const first = await importFile(${JSON.stringify(fileName)}, 'import-dialog');
await until(() => q('[data-testid=pull-scrubber]') && !q('[data-testid=act-import-dialog]'), 'the reloaded page with a pull');
// The pull's reads fill the card as each comes in: the phase bands once its encounter is read (a
// lone "Pull" band stands in until then) and the pins once its markers are (what it drew is read
// below, as it is).
const bandNames = () => qa('[data-testid=pull-scrubber] .band-name').map((b) => b.textContent.trim());
await waitFor(() => bandNames().join() !== 'Pull' && pinsDrawn()?.columns > 0 && pinsDrawn().width > 0, 15000);
const current = text('.review-page h1, .review-page .session-title');
const scrubber = {
  bands: bandNames(),
  pins: pinsDrawn(),
  clock: scrubberClock(),
  head: text('[data-testid=pull-scrubber] .scrubber-sub')
};
await signal('shot', { name: 'import-timeline-card' });
await letTimePass(1500, 'for the picture only: the test takes it meanwhile');
const track = q('[data-testid=pull-scrubber] .track');
await signal('drag', { ...box(track), from: 0.1, to: 0.6 });
await until(() => scrubberClock() !== scrubber.clock, 'a seek from the drag');
// The drag is over once the clock has held still for a while.
let dragged = scrubberClock();
let still = 0;
const clockHeld = () => {
  const now = scrubberClock();
  still = now === dragged ? still + 1 : 0;
  dragged = now;
  return still >= 8;
};
await waitFor(clockHeld, 60000, 100);
const stage = text('.stage-bar .mono, .stage-time, [data-testid=stage-clock]');

tab('timeline').click();
await until(() => q('[data-testid=timeline-tab]'), 'the Timeline tab');
const filters = Object.fromEntries(qa('.tl-filter').map((b) => [b.dataset.type, Number(b.querySelector('.tl-count').textContent)]));
const rowsOf = () => qa('.tl-marker').map((r) => r.dataset.type);
const allRows = rowsOf();
await signal('shot', { name: 'import-timeline-tab' });
await letTimePass(1500, 'for the picture only: the test takes it meanwhile');
q('.tl-filter[data-type=ability]').click();
await until(() => q('.tl-filter[data-type=ability]').getAttribute('aria-pressed') === 'false', 'the ability filter off');
const withoutAbility = rowsOf();
const pressedOff = q('.tl-filter[data-type=ability]').getAttribute('aria-pressed');
q('.tl-filter[data-type=ability]').click();
await until(() => q('.tl-filter[data-type=ability]').getAttribute('aria-pressed') === 'true', 'the ability filter on again');
const shownAgain = rowsOf();
const wipeRow = q('.tl-marker[data-type=clear]');
const wipeTime = wipeRow.querySelector('.tl-time').textContent.trim();
wipeRow.click();
await until(() => tab('video')?.getAttribute('aria-selected') === 'true' && q('[data-testid=pull-scrubber]'), 'the Video tab');
await waitFor(() => scrubberClock()?.startsWith(wipeTime + ' → '), 15000);
return {
  first, current, scrubber, dragged, stage, filters, allRows, withoutAbility, pressedOff, shownAgain, wipeTime,
  afterRow: scrubberClock(),
  document: await readDocument()
};`;

// A long raid night in a fresh archive: the import shows how far it got, and the pulls and the
// last pull's markers are on the review page.
const LONG_NIGHT = (fileName) => `${IMPORT_PAGE}
await enterLocalMode();
await openSession();
const imported = await importFile(${JSON.stringify(fileName)}, null, 600000);
await until(() => q('[data-testid=pull-scrubber]') && !q('[data-testid=act-import-dialog]'), 'the reloaded page with a pull', 60000);
// The reload that follows the import turns the page back to the Video tab when it lands, which
// may be right after a tab was opened or while its list is being scrolled: the tab is then
// opened again (and a step of the scroll taken again).
async function openTab(id, shown, what) {
  await until(() => {
    if (!q(shown) && tab(id)?.getAttribute('aria-selected') !== 'true') tab(id)?.click();
    return q(shown);
  }, what);
}
await openTab('history', '.history-n', 'the History rows');
const pulls = qa('.history-n').length;
// The tab draws only the rows in view: scroll it through, a row counted by its place in the list.
async function timelineList() {
  if (!q('.tl-rows')) await openTab('timeline', '.tl-rows', 'the Timeline rows');
  return q('.tl-rows');
}
const places = new Set();
const heights = new Set();
for (let top = 0; ; ) {
  const list = await timelineList();
  // The rows drawn before the scroll reach past the view: wait for the list to hear of the
  // scroll (its event comes with the next frame) and to draw the rows for it.
  const before = list.scrollTop;
  const heard = new Promise((r) => list.addEventListener('scroll', r, { once: true }));
  list.scrollTop = top;
  if (list.scrollTop !== before) await Promise.race([heard, until(() => !list.isConnected, 'a scroll event', 10000)]);
  await frames();
  if (!list.isConnected) continue;
  const view = list.getBoundingClientRect();
  const middle = view.top + view.height / 2;
  const inView = () => qa('.tl-marker').some((r) => r.getBoundingClientRect().top <= middle && r.getBoundingClientRect().bottom > middle);
  await until(() => !list.isConnected || inView(), 'the rows in view after a scroll', 10000);
  if (!list.isConnected) continue;
  const all = q('.tl-rows-all').getBoundingClientRect().top;
  for (const row of qa('.tl-marker')) {
    const box = row.getBoundingClientRect();
    heights.add(box.height);
    places.add(Math.round((box.top - all) / box.height));
  }
  if (top + list.clientHeight >= list.scrollHeight) break;
  top += list.clientHeight;
}
return { ...imported, pulls, markers: places.size, heights: [...heights], eyebrow: text('.review-head .eyebrow') };`;

// Second run: put the document with positions and mechanics in place while nothing else writes,
// and quit, so the next start reads it.
const WRITE = (doc) => `${IMPORT_PAGE}
await enterLocalMode();
// The home page has read the archive and the recordings: the start is over.
await until(() => q('.session-row') && q('.recent-note, .capture-row') && text('.recent-note') !== 'Reading local recordings…', 'the home page read', 30000);
await writeDocument(${JSON.stringify(doc)});
return JSON.parse(await readDocument()).positions.length;`;

// Third run: the arena over the stored positions and mechanics, the same log again, the parse tab.
const ARENA = (fileName, seekTo) => `${IMPORT_PAGE}
await enterLocalMode();
await openSession();
await until(() => q('[data-testid=arena-replay]'), 'the arena');
tab('timeline').click();
await until(() => q('.tl-marker'), 'the Timeline rows');
qa('.tl-marker').find((r) => r.querySelector('.tl-time').textContent.trim() === ${JSON.stringify(seekTo)}).click();
await until(() => q('[data-testid=arena-replay]') && q('[data-testid=arena-replay] .token'), 'the arena again');
// The clock has gone to the row's time, and the arena draws every actor and the mechanics of that
// moment (the pull's positions and mechanics are read one after the other).
await waitFor(() => scrubberClock()?.startsWith(${JSON.stringify(seekTo)} + ' → ') && qa('[data-testid=arena-field] .token').length >= 3 && q('[data-testid=arena-field] .mech'), 15000);
const field = q('[data-testid=arena-field]');
const read = () => qa('[data-testid=arena-field] .token').map((t) => ({
  label: t.textContent.trim(), left: t.style.left, top: t.style.top, active: t.classList.contains('active'), clickable: !t.disabled
}));
const arena = {
  clock: scrubberClock(),
  tokens: read(),
  trails: qa('[data-testid=arena-field] polyline').length,
  mechanics: qa('[data-testid=arena-field] .mech').map((m) => m.className.replace(/svelte-\\S+/g, '').trim()),
  foot: text('[data-testid=arena-field] .arena-foot'),
  count: text('[data-testid=arena-replay] .arena-count'),
  chips: qa('.pov-chip.is-active').map((c) => c.textContent.trim())
};
await signal('shot', { name: 'import-arena' });
await letTimePass(1500, 'for the picture only: the test takes it meanwhile');
const other = qa('[data-testid=arena-field] .token').find((t) => !t.disabled && !t.classList.contains('active'));
await signal('click', box(other));
await until(() => other.classList.contains('active'), 'the clicked token to become active');
const chipsBefore = JSON.stringify(arena.chips);
await waitFor(() => JSON.stringify(qa('.pov-chip.is-active').map((c) => c.textContent.trim())) !== chipsBefore, 10000);
const switched = { tokens: read(), chips: qa('.pov-chip.is-active').map((c) => c.textContent.trim()) };

// Each read of the session marks the page's timeline once the roster is read, its last step.
const sessionReads = () => performance.getEntriesByName('review:roster read').length;
const readsBefore = sessionReads();
const again = await importFile(${JSON.stringify(fileName)});
// The host closes the dialog and reloads the session, which shows the Video tab again: the
// Parse tab is opened once that read is over.
await until(() => !q('[data-testid=act-import-dialog]'), 'the dialog to close');
await until(() => sessionReads() > readsBefore, 'the session read again after the import', 30000);
await until(() => (tab('parse')?.click(), q('[data-testid=parse-tab] input[name=report]')), 'the link form');
type('[data-testid=parse-tab] input[name=report]', 'aB7x/../me');
type('[data-testid=parse-tab] input[name=fight]', '2');
button('Fetch parse').click();
const refused = await until(() => text('[data-testid=parse-input-error]'), 'the inline error');
type('[data-testid=parse-tab] input[name=report]', 'aB7xKq2M');
button('Fetch parse').click();
const parseError = await until(() => text('[data-testid=parse-error]'), 'the summary failure');
const stored = JSON.parse(await readDocument());
return { arena, switched, again, refused, parseError, linked: stored.pulls.map((p) => [p.fflogs_report_id, p.fflogs_fight_index]) };`;

/** The page's request for the mouse: the next "TARVIO-TEST" dialog, closed once its title is read. */
async function nextSignal(env) {
  const found = await waitForWindow(env, '^TARVIO-TEST ', 90000);
  if (!found) throw new Error('the page asked for nothing within 90 s');
  const [, name, json] = found.title.match(/^TARVIO-TEST (\S+) (.*)$/);
  await run('/usr/bin/xdotool', ['windowactivate', '--sync', found.id, 'key', 'Escape'], { env }).catch(() => {});
  // The signal's window closes on Escape; press it again until it has.
  await waitFor(
    async () => {
      const left = await run('/usr/bin/xdotool', ['search', '--name', '^TARVIO-TEST '], { env }).catch(() => ({ stdout: '' }));
      if (!left.stdout.trim()) return true;
      await run('/usr/bin/xdotool', ['key', 'Escape'], { env }).catch(() => {});
      return false;
    },
    6000,
    150
  );
  return { name, data: JSON.parse(json) };
}

/** Types a path into the native open dialog of that title; fails when it is not taken. */
export async function pickFile(env, title, path) {
  if (!(await answerFileDialog(env, title, path, { locationBar: true }))) throw new Error(`the "${title}" dialog did not take the path`);
}

/** Answers the page's requests in order: file picks, screenshots, drags and clicks. */
async function operate(env, steps, resultsDir) {
  const done = [];
  for (const step of steps) {
    if (step.pick) {
      await pickFile(env, 'Import ACT log', step.pick);
      done.push('pick');
      continue;
    }
    const { name, data } = await nextSignal(env);
    if (name !== step.expect) throw new Error(`the page asked for ${name}, not ${step.expect}`);
    await letTimePass(400, "a person's pause: the page settles after its ask");
    const origin = await mainWindowOrigin(env);
    if (name === 'shot') {
      await new Promise((ok) =>
        spawn('/usr/bin/import', ['-window', 'root', join(resultsDir, `${data.name}.png`)], { env }).on('exit', ok)
      );
    } else if (name === 'drag') {
      const y = Math.round(origin.y + data.y + data.h / 2);
      const from = Math.round(origin.x + data.x + data.w * data.from);
      const to = Math.round(origin.x + data.x + data.w * data.to);
      await run('/usr/bin/xdotool', ['mousemove', String(from), String(y), 'mousedown', '1'], { env });
      for (const f of [0.25, 0.5, 0.75, 1]) {
        await run('/usr/bin/xdotool', ['mousemove', '--sync', String(Math.round(from + (to - from) * f)), String(y)], { env });
        await letTimePass(80, 'a drag at the pace of a hand, so the page sees each move');
      }
      await run('/usr/bin/xdotool', ['mouseup', '1'], { env });
      step.at = { from, to, left: origin.x + data.x, width: data.w };
    } else if (name === 'click') {
      const x = Math.round(origin.x + data.x + data.w / 2);
      const y = Math.round(origin.y + data.y + data.h / 2);
      await run('/usr/bin/xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], { env });
    }
    done.push(name);
  }
  return done;
}

/**
 * Positions and mechanics for the last pull, stored through the local adapter's own routes over
 * the window's document, a second member with a POV, and the positionAt figures to expect.
 */
async function withArena(modules, docText, file) {
  const [local, arena] = await Promise.all([modules.load('/src/lib/local/index.ts'), modules.load('/src/lib/review/arena/arena.ts')]);
  const storage = new local.MemoryKvStorage();
  storage.setItem(local.DB_KEY, docText);
  const adapter = new local.LocalApiAdapter(storage, { checkFile: async (path) => ({ file_path: path, size_bytes: 1000 }) });
  const db = await adapter.readDb();
  const session = db.sessions[0];
  const imported = db.actImports.find((i) => i.session_id === session.id);
  const pulls = db.pulls.filter((p) => p.act_import_id === imported.id).sort((a, b) => a.sort_order - b.sort_order);
  const last = pulls.at(-1);
  db.members[session.group_id].push({
    user_id: 'member-bob',
    character_name: 'Bob Example',
    username: 'bob',
    email: null,
    role: 'member',
    joined_at: db.user.created_at
  });
  await adapter.writeDb(db);
  const base = `/api/sessions/${session.id}/act-imports/${imported.id}`;
  const fight = pulls.length;
  const samples = [
    [
      'boss',
      'Pallas Athena',
      'boss',
      [
        [0, 50, 30],
        [100000, 50, 60]
      ]
    ],
    [
      '10FF0001',
      'Alice Example',
      'player',
      [
        [0, 20, 80],
        [40000, 60, 40],
        [100000, 70, 20]
      ]
    ],
    [
      '10FF0002',
      'bob example',
      'player',
      [
        [0, 80, 80],
        [100000, 30, 50]
      ]
    ]
  ].flatMap(([id, name, kind, points]) =>
    points.map(([ms, x, y]) => ({
      fight_index: fight,
      actor_id: id,
      actor_name: name,
      actor_kind: kind,
      fight_offset_ms: ms,
      x,
      y,
      z: 0,
      heading: 0
    }))
  );
  const events = [
    {
      fight_index: fight,
      ability_id: '8F1E',
      ability_name: 'Ultimate Blade',
      mechanic_kind: 'cleave',
      fight_offset_ms: 75000,
      duration_ms: 10000,
      source_x: 50,
      source_y: 45,
      metadata: { rotation: 30 }
    },
    { fight_index: fight, ability_name: 'Heat Haze', mechanic_kind: 'raidwide', fight_offset_ms: 70000, duration_ms: 20000 },
    { fight_index: fight, ability_name: 'Late', mechanic_kind: 'splat', fight_offset_ms: 95000, duration_ms: 1000 }
  ];
  await adapter.request('POST', `${base}/positions`, { samples, replace_existing: true });
  await adapter.request('POST', `${base}/mechanic-events`, { events, replace_existing: true });
  // A POV each, two files: the same file linked again is the same video.
  for (const [member, name, path] of [
    [local.LOCAL_USER_ID, 'Alice Example', file],
    ['member-bob', 'Bob Example', `${file}.bob`]
  ]) {
    await adapter.registerLocalVideo({
      sessionId: session.id,
      memberUserId: member,
      playerName: name,
      filePath: path,
      sizeBytes: 1000,
      capturedAt: last.started_at,
      durationMs: 100000,
      fightId: last.id,
      exists: true
    });
  }
  const stored = await adapter.readDb();
  // Seek to the shield-bash marker of the last pull: 80 s in, inside the cleave and the raidwide.
  const seconds = 80;
  const tracks = arena.groupTracks(stored.positions.filter((p) => p.fight_id === last.id));
  const expected = [...tracks.entries()].map(([id, track]) => ({ id, ...arena.positionAt(track, seconds * 1000) }));
  return { docText: JSON.stringify(stored), seekTo: '1:20', expected, last };
}

const pct = (n) => `${Number(n.toFixed(4))}%`;
const near = (a, b) => Math.abs(parseFloat(a) - parseFloat(b)) < 0.01;

async function longNight({ runApp, check, freshEnv }, modules) {
  const { env, home, script } = await freshEnv();
  const name = 'Network_30011_20240311.log';
  const file = join(home, name);
  writeNightLog(file, 300e6);
  const expected = await importLog(file, modules);
  const lastPull = expected.pulls.at(-1);
  const lastMarkers = expected.markers.filter((m) => m.fight_id === lastPull.id).length;
  const [run, done] = await Promise.all([
    runApp(env, await script('import-long-night', LONG_NIGHT(name)), { quit: true, timeoutMs: 900000 }),
    operate(env, [{ pick: file }]).catch((e) => String(e))
  ]);
  const r = run.result ?? {};
  const total = Math.round((await stat(file)).size / 1048576);
  const progress = (r.statuses ?? []).filter((t) => t.startsWith('Parsing log file… ') && t.endsWith(` of ${total} MB`));
  const shown = r.statuses ?? [];
  console.log(`     the long night (${total} MB): ${JSON.stringify([...shown.slice(0, 3), '…', ...shown.slice(-6)])}`);
  check(
    'a 300 MB log imported through the picker shows how far the parse got in MB',
    progress.length >= 2 && r.outcome === `Imported ${expected.pulls.length} pulls · ${expected.markers.length} markers.`,
    { statuses: r.statuses, outcome: r.outcome, line: run.line, err: run.err?.slice(-600), done }
  );
  check(
    "its pulls and the last pull's markers are on the review page",
    r.pulls === expected.pulls.length && r.markers === lastMarkers && r.eyebrow === `Pull #${expected.pulls.length}`,
    { pulls: r.pulls, markers: r.markers, heights: r.heights, eyebrow: r.eyebrow, expected: { pulls: expected.pulls.length, lastMarkers } }
  );
  await rm(file, { force: true });
}

export default async function importCases({ runApp, check, env, home, script, resultsDir, freshEnv }) {
  const modules = await loadInterfaceModules();
  try {
    await longNight({ runApp, check, freshEnv }, modules);
    const file = join(home, 'Network_30011_20240310.log');
    await writeFile(file, await nightLog(modules));
    const expected = await importLog(file, modules);
    const lastPull = expected.pulls.at(-1);
    const lastMarkers = expected.markers.filter((m) => m.fight_id === lastPull.id);
    const countOf = (type) => lastMarkers.filter((m) => m.marker_type === type).length;

    // The runs below get three minutes: a loaded machine takes more than the default minute for
    // their starts, reads and native dialogs.
    const firstSteps = [{ pick: file }, { expect: 'shot' }, { expect: 'shot' }, { expect: 'drag' }, { expect: 'shot' }];
    const [first, firstDone] = await Promise.all([
      runApp(env, await script('import', IMPORT('Network_30011_20240310.log')), { quit: true, timeoutMs: 180000 }),
      operate(env, firstSteps, resultsDir).catch((e) => String(e))
    ]);
    const r = first.result ?? {};
    const bytes = (await stat(file)).size;
    check(
      `the import dialog shows the picked ${bytes}-byte log in kB, to one decimal`,
      bytes < 1048576 && r.first?.size === `${(Math.floor(bytes / 102.4) / 10).toFixed(1)} kB`,
      { bytes, size: r.first?.size }
    );
    check(
      'the import walks its status lines and ends with the count of pulls and markers',
      JSON.stringify(r.first?.statuses) ===
        JSON.stringify([
          'Parsing log file…',
          'Initiating import…',
          'Uploading fights…',
          `Uploading ${expected.markers.length} markers…`,
          `Uploading ${expected.sync_points.length} sync points…`,
          'Finalizing…'
        ]) && r.first?.outcome === `Imported ${expected.pulls.length} pulls · ${expected.markers.length} markers.`,
      { first: r.first, line: first.line, err: first.err?.slice(-600), firstDone }
    );
    const stored = r.document ? JSON.parse(r.document) : { encounters: [] };
    const phases = (stored.encounters.find((e) => e.key === lastPull.encounter_key)?.phase_definitions ?? []).map((p) => p.name);
    check(
      'the page reloads onto the last pull with its phases and one pin per marker',
      phases.length > 0 &&
        r.scrubber?.bands?.join() === phases.join() &&
        r.scrubber.pins?.markers === lastMarkers.length &&
        r.scrubber.pins.columns > 0 &&
        r.scrubber.pins.width > 0 &&
        r.scrubber.clock?.startsWith('0:00 → '),
      { scrubber: r.scrubber, current: r.current }
    );
    const drag = firstSteps[3].at;
    const length = lastPull.duration_ms / 1000;
    const wanted = drag ? Math.round(Math.min(1, Math.max(0, (drag.to - drag.left) / drag.width)) * length) : null;
    const clock = (s) => `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
    check(
      'dragging the timeline seeks the stage to whole seconds',
      r.dragged === `${clock(wanted)} → ${clock(length)}` && (r.stage ?? '').includes(clock(wanted)),
      { dragged: r.dragged, stage: r.stage, wanted, drag }
    );
    check(
      'the Timeline tab counts each marker type',
      ['death', 'ability', 'phase', 'pull', 'wipe', 'clear'].every((t) => r.filters?.[t] === countOf(t)),
      { filters: r.filters, lastMarkers: lastMarkers.map((m) => m.marker_type) }
    );
    check(
      'a type filter hides its rows and shows them again',
      r.allRows?.length === lastMarkers.length &&
        !r.withoutAbility.includes('ability') &&
        r.withoutAbility.length === lastMarkers.length - countOf('ability') &&
        r.pressedOff === 'false' &&
        r.shownAgain?.length === lastMarkers.length,
      r
    );
    check('a row jumps to the Video tab at its time', r.afterRow?.startsWith(`${r.wipeTime} → `), {
      afterRow: r.afterRow,
      wipeTime: r.wipeTime
    });

    if (!r.document) return;
    const arena = await withArena(modules, r.document, file);
    const written = await runApp(env, await script('write', WRITE(arena.docText)), { quit: true });
    if (!(written.result > 0)) throw new Error(`the document was not written: ${written.line} ${written.err?.slice(-400)}`);
    const secondSteps = [{ expect: 'shot' }, { expect: 'click' }, { pick: file }];
    const [second, secondDone] = await Promise.all([
      runApp(env, await script('arena', ARENA('Network_30011_20240310.log', arena.seekTo)), { quit: true, timeoutMs: 180000 }),
      operate(env, secondSteps, resultsDir).catch((e) => String(e))
    ]);
    const s = second.result ?? {};
    const tokens = s.arena?.tokens ?? [];
    const placed = arena.expected.every((e) => tokens.some((t) => near(t.left, pct(e.x)) && near(t.top, pct(e.y))));
    check('the arena draws every actor at its position for the clock', tokens.length === 3 && placed, {
      arena: s.arena,
      expected: arena.expected,
      line: second.line,
      err: second.err?.slice(-600),
      secondDone
    });
    check(
      'the arena draws trails and the active mechanics',
      s.arena?.trails === 3 &&
        s.arena.mechanics.length === 2 &&
        s.arena.foot?.includes('▲ Heat Haze') &&
        s.arena.count === '2 POV · synced',
      s.arena
    );
    const boss = tokens.find((t) => t.label === 'PALL');
    check(
      'a click on a player token switches the POV',
      boss && !boss.clickable && s.switched?.chips?.length === 1 && s.switched.chips[0] !== s.arena.chips[0],
      { before: s.arena?.chips, after: s.switched }
    );
    check(
      'importing the same file again says it was already imported',
      s.again?.outcome === `This log was already imported (${expected.pulls.length} pulls).`,
      s.again
    );
    check(
      'the parse tab refuses a report id that is not letters and digits, then links one',
      s.refused === 'A report id has only the letters A–Z, a–z and digits.' &&
        s.linked?.some(([id, n]) => id === 'aB7xKq2M' && n === 2) &&
        !s.linked.some(([id]) => id && id !== 'aB7xKq2M'),
      { refused: s.refused, linked: s.linked }
    );
    check('the parse tab says summaries need the server', s.parseError === 'FFLogs summaries require the Tarvio server.', s.parseError);
  } finally {
    await modules.close();
  }
}
