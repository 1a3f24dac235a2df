// One evening of play in the real window, driven as a player drives it: a fresh start in local
// mode, the game's settings, the game starting, one pull written to the combat log as the game
// writes it, the clip saved on its own, linked to the session of the day, the same log imported,
// and the review page playing the clip in step with the pull.
//
// The page script only looks. Each click, each typed text, the game, the log writer and the
// screenshots are asked of this side through the stand-in service's "/__test/mark", which answers
// once this side has acted; the page also reports each step's figures that way, so a walk that
// stops early still shows how far it got.
import { execFile, spawn } from 'node:child_process';
import { appendFile, copyFile, mkdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { HELPERS } from '../run.mjs';
import { letTimePass } from '../wait.mjs';
import { LOCAL_KV } from '../local-mode.mjs';
import { PIN_HELPERS } from '../scrubber-pins.mjs';
import { startPulse } from './captures.mjs';
import { mainWindow } from '../file-dialog.mjs';
import { pickFile } from './import.mjs';
import { importLog, loadInterfaceModules } from '../../../scripts/import-log.mjs';

const exec = promisify(execFile);

export const ZONE = ['4B4', 'Anabaseios: The Twelfth Circle (Savage)'];
export const ALICE = ['10FF0001', 'Alice Example'];
export const ATHENA = ['40001234', 'Athena'];
const LOG_NAME = 'Network_30011_20261216.log';
const STEPS = [
  '1 a fresh start, "Continue locally"',
  '2 the game and its combat-log folder saved on the settings page',
  '3 the game starts: buffering starts by itself',
  '4 one pull in the combat log: "In combat · {zone}", then a clip saved on its own',
  '5 "Upload now" on the session of the day links the clip',
  '6 "+ ACT log" imports the log: the pull, and the clip as its POV with the sidecar\'s offset',
  "7 Play: the POV follows the clock and the death marker sits at the death's time"
];

// The writer's time text: local time with seven fraction digits and the numeric offset.
export function logTime(ms) {
  const offsetMin = -new Date(ms).getTimezoneOffset();
  const local = new Date(ms + offsetMin * 60000).toISOString().slice(0, 23);
  const sign = offsetMin < 0 ? '-' : '+';
  const abs = Math.abs(offsetMin);
  return `${local}0000${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
}
export const logLine = (type, ms, ...fields) => [type, logTime(ms), ...fields, '0123456789abcdef'].join('|');
export const use = (ms, who, ability, target) => logLine('21', ms, ...who, ...ability, ...target, '750003', '5A10000');

/** What the game writes on entering the zone: the plugin's version, the zone, the player. */
export const zoneLines = (t) => [
  logLine('253', t, 'FFXIV_ACT_Plugin Version: 2.6.9.7 (8E76E3F9E1E4B9E1)'),
  logLine('01', t, ...ZONE),
  logLine('02', t, ...ALICE),
  logLine('261', t, 'Add', ALICE[0], 'Job', '24', 'Level', '90', 'Name', ALICE[1], 'WorldID', '73')
];

/**
 * One pull as the game writes it, in real time: the zone first, then (once the watcher has read
 * that) the engage, abilities every 3 s, a death, and a wipe 39 s after the engage.
 */
function pullScript() {
  const steps = [
    [0, zoneLines],
    [6000, (t) => [logLine('260', t, '1', '1', '1', '1'), logLine('00', t, '0839', '', 'Engage!')]],
    [7000, (t) => [logLine('20', t, ...ATHENA, '8682', 'Paradeigma', ...ALICE, '4.700', '100.00', '100.00', '0.00', '-3.14')]]
  ];
  for (let at = 8000; at <= 43000; at += 3000) {
    const boss = (at / 1000) % 2 === 0;
    steps.push([at, (t) => [boss ? use(t, ATHENA, ['8682', 'Paradeigma'], ALICE) : use(t, ALICE, ['9F', 'Fast Blade'], ATHENA)]]);
  }
  steps.push([28500, (t) => [logLine('25', t, ...ALICE, ...ATHENA)]]);
  steps.push([45000, (t) => [logLine('33', t, '80037569', '40000005', '00', '00', '00', '00'), logLine('260', t, '0', '0', '1', '1')]]);
  return steps.sort((a, b) => a[0] - b[0]);
}

/** Writes a script of [ms after the start, (now) => lines] steps to the log in real time. */
export async function writeScript(file, script) {
  const begin = Date.now();
  for (const [at, lines] of script) {
    const wait = begin + at - Date.now();
    if (wait > 0) await letTimePass(wait, 'the log is written in real time, as the game writes it');
    await appendFile(
      file,
      lines(Date.now())
        .map((l) => `${l}\r\n`)
        .join('')
    );
  }
}
const writeOnePull = (file) => writeScript(file, pullScript());

/** What a page walk driven through the operator below needs: queries, clicks, typing, screenshots, reports. */
export const pageHelpers = (origin) => `${HELPERS}${LOCAL_KV}${PIN_HELPERS}
const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
const text = (s) => q(s)?.textContent?.replace(/\\s+/g, ' ').trim() ?? null;
const button = (label, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
const ask = (what) => fetch('${origin}/__test/mark?name=' + encodeURIComponent(JSON.stringify(what)));
const centre = (el) => { const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; };
// A user scrolls with the wheel until the element is in view.
async function reveal(el) {
  for (let i = 0; i < 40; i++) {
    const r = el.getBoundingClientRect();
    const above = r.top < 0;
    const below = r.bottom > innerHeight;
    if (!above && !below) return;
    await ask({ wheel: { x: Math.round(innerWidth / 2), y: Math.round(innerHeight / 2), down: below } });
    await frames();
  }
  throw new Error('could not scroll to ' + el.outerHTML.slice(0, 80));
}
const click = async (el) => { await reveal(el); await ask({ click: centre(el) }); };
// The first click of a run may land while the window still settles: click again, as a user would.
async function clickUntil(el, effect, what) {
  for (let i = 0; i < 3; i++) {
    await click(el);
    try {
      return await until(effect, what, 6000);
    } catch {}
  }
  return await until(effect, what, 1000);
}
// Types as a user would. On a starved machine keys come through late or only in part, so a field
// is read once it holds the value or its text has stopped changing for 8 s, and typed again if not.
async function waitUntilTypingSettles(el, value) {
  let last = el.value;
  let changedAt = Date.now();
  await waitFor(() => {
    if (el.value !== last) {
      last = el.value;
      changedAt = Date.now();
    }
    return el.value === value || Date.now() - changedAt >= 8000;
  }, 60000, 100);
}
async function typeInto(el, value) {
  for (let attempt = 0; attempt < 4 && el.value !== value; attempt++) {
    await reveal(el);
    await ask({ click: centre(el), type: value });
    await waitUntilTypingSettles(el, value);
  }
  if (el.value !== value) throw new Error('the field holds ' + JSON.stringify(el.value) + ', not what was typed');
}
const shot = async (name) => { await frames(); await letTimePass(600, 'for the picture only'); await ask({ shot: name }); };
const report = (step, figures) => ask({ step, figures });
const readDocument = async () => JSON.parse(await readLocalText());
`;

const PAGE = (origin, paths) => `${pageHelpers(origin)}
try {
// 1
await until(() => button('Continue locally'), 'the Continue locally button', 20000);
await document.fonts.ready;
await clickUntil(button('Continue locally'), () => location.pathname === '/' && footer() === 'Local Raider', 'the local shell');
await shot('mainroad-1-local.png');
await report(1, { path: location.pathname, footer: footer(), sub: text('[data-testid=footer-sub]') });

// 2
await click(q('[data-nav=settings]'));
await until(() => location.pathname === '/settings' && q('[data-tab=recording]'), 'the settings page');
await click(q('[data-tab=recording]'));
await until(() => q('[data-field=game-path]') && q('[data-field=log-dir]'), 'the Recording tab');
await typeInto(q('[data-field=game-path]'), ${JSON.stringify(paths.game)});
await click(q('[data-action=save-game]'));
let settings = null;
const stored = async (key, value) => (settings = await window.__TARVIO__.invoke('get_settings', {}))?.[key] === value;
await waitFor(() => stored('game_process_path', ${JSON.stringify(paths.game)}), 10000, 100);
await typeInto(q('[data-field=log-dir]'), ${JSON.stringify(paths.logs)});
await click(q('[data-action=save-act]'));
await waitFor(() => stored('act_log_dir', ${JSON.stringify(paths.logs)}), 10000, 100);
await shot('mainroad-2-settings.png');
await report(2, { settings, fields: [q('[data-field=game-path]').value, q('[data-field=log-dir]').value] });

// 3
await ask({ game: 'start' });
await until(() => text('.rec-hud-label') === 'Buffering', 'the buffering bar', 30000);
await report(3, { label: text('.rec-hud-label'), trigger: text('[data-testid=rec-trigger]'), meta: text('.rec-hud-meta') });
await shot('mainroad-3-buffering.png');
// A player is in the game a while before the pull: the capture has written its first frames.
await until(() => /^[1-9]\\d* chunks/.test(text('.rec-hud-meta') ?? ''), 'the first chunk of the buffer', 60000);
await letTimePass(10000, 'a player is in the game a while before the pull: the buffer holds footage from before it');

// 4
await ask({ log: 'start' });
const trigger = await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat') && text('[data-testid=rec-trigger]'), 'the combat line', 40000);
await shot('mainroad-4-combat.png');
await report('4-combat', { trigger, combat: !!q('.rec-hud.is-combat') });
await until(() => q('.saved-prompt [data-testid=saved-file]'), 'the "Recording saved" card', 120000);
const clip = q('.saved-prompt [data-testid=saved-file]').getAttribute('title');
await shot('mainroad-4-saved.png');
await report(4, { eyebrow: text('.saved-prompt .eyebrow'), file: text('.saved-prompt [data-testid=saved-file]'), clip, note: text('.saved-prompt-text') });

// 5
await click(q('[data-nav=sessions]'));
await until(() => location.pathname === '/' && q('.session-row'), 'the sessions of the home page');
const row = q('.session-row');
const sessionId = row.dataset.session;
await click(row);
await until(() => location.pathname.endsWith('/session/' + sessionId) && q('.review-page'), 'the session of the day');
await until(() => button('Upload now', q('.saved-prompt') ?? document), 'the card\\'s "Upload now"');
await shot('mainroad-5-card.png');
const note = text('.saved-prompt-text');
await click(button('Upload now', q('.saved-prompt')));
await until(() => !q('.saved-prompt') || text('.saved-prompt-error'), 'the link to finish', 20000);
const linked = await readDocument();
await report(5, { sessionId, note, error: text('.saved-prompt-error'), videos: linked.videos.filter((v) => v.session_id === sessionId) });

// 6
await until(() => button('+ ACT log'), 'the "+ ACT log" button');
await click(button('+ ACT log'));
await until(() => q('[data-testid=act-import-pick]'), 'the import dialog');
await click(q('[data-testid=act-import-pick]'));
await ask({ pick: ${JSON.stringify(paths.log)} });
await until(() => q('[data-testid=act-import-pick]')?.textContent.includes(${JSON.stringify(LOG_NAME)}), 'the picked log', 30000);
await click(q('[data-testid=act-import-start]'));
const outcome = await until(() => qa('.toast-host .toast-title').at(-1)?.textContent.trim(), 'the import outcome', 30000);
await until(() => q('[data-testid=pull-scrubber]') && !q('[data-testid=act-import-dialog]'), 'the session with its pull', 20000);
await until(() => q('.pov-chip') && q('.stage-video')?.readyState >= 1, 'the POV loaded on the stage', 20000);
// The stage has its POV and that POV's offset, and the video its source (read below as they are).
await waitFor(() => q('.pov-stage')?.dataset.activePov && Number.isFinite(Number(q('.pov-stage').dataset.offset ?? 'x')) && q('.stage-video').currentSrc, 10000);
const imported = await readDocument();
await shot('mainroad-6-imported.png');
await report(6, {
  outcome,
  pulls: imported.pulls.filter((p) => p.session_id === sessionId).map((p) => ({ id: p.id, started_at: p.started_at, duration_ms: p.duration_ms })),
  videos: imported.videos.filter((v) => v.session_id === sessionId).map((v) => ({ id: v.id, s3_key: v.s3_key, captured_at: v.captured_at, duration_ms: v.duration_ms })),
  chips: qa('.pov-chip').map((c) => c.textContent.replace(/\\s+/g, ' ').trim()),
  activePov: q('.pov-stage').dataset.activePov,
  offset: Number(q('.pov-stage').dataset.offset),
  source: q('.stage-video').currentSrc.replace(/\\/[^/]*$/, '/…')
});

// 7
await click(q('.stage-play'));
// Sampled once playback has settled after its first seek, each time the element reports a new
// time: between those reports WebKit answers the time it reported last.
await until(() => Number(q('.pov-stage').dataset.playhead) > 1.5, 'the clock to run', 15000);
const samples = await new Promise((resolve) => {
  const taken = [];
  const video = q('.stage-video');
  const take = () => {
    const stage = q('.pov-stage');
    const clock = Number(stage.dataset.playhead);
    const offset = Number(stage.dataset.offset);
    taken.push({ clock: +clock.toFixed(3), video: +video.currentTime.toFixed(3), diff: +(video.currentTime - (clock - offset)).toFixed(3), paused: video.paused });
    if (taken.length === 16) video.removeEventListener('timeupdate', take), resolve(taken);
  };
  video.addEventListener('timeupdate', take);
  setTimeout(() => (video.removeEventListener('timeupdate', take), resolve(taken)), 15000);
});
await shot('mainroad-7-playing.png');
const deaths = [];
for (const fraction of pinColumnsOf('--lp-mark-death')) deaths.push({ fraction, title: await pinTitleAt(fraction) });
await report(7, { samples, deaths, scrubberClock: text('[data-testid=scrubber-clock]') });
} catch (error) {
  // What the window showed when the walk stopped.
  await shot('mainroad-stopped.png');
  await report('stopped', { path: location.pathname, alerts: qa('[role=alert]').map((a) => a.textContent.trim()), hud: text('.rec-hud'), toasts: qa('.toast-host .toast').map((t) => t.textContent.trim()) });
  throw error;
}
return { done: true };`;

/**
 * Acts for the page: clicks and typing through xdotool, screenshots, the game and the log.
 * `writeLog(file, started)` writes the combat log when the page asks for it; `more(what)`
 * answers what else a case's page asks.
 */
export function operator({ env, resultsDir, paths, figures, started, writeLog = writeOnePull, more }) {
  const x = (args) => exec('/usr/bin/xdotool', args, { env, timeout: 120000 });
  return async (name) => {
    const what = JSON.parse(name);
    if (what.click) {
      const window = await mainWindow(env);
      await x(['mousemove', '--window', window, String(what.click.x), String(what.click.y), 'click', '1']);
      if (what.type !== undefined) {
        await letTimePass(200, "a person's pause: the field takes the focus");
        await x(['key', 'ctrl+a', 'BackSpace']);
        await x(['type', '--delay', '15', what.type]);
      }
      await letTimePass(250, "a person's pause after a click");
    } else if (what.wheel) {
      const window = await mainWindow(env);
      await x(['mousemove', '--window', window, String(what.wheel.x), String(what.wheel.y), 'click', what.wheel.down ? '5' : '4']);
      await letTimePass(150, "a person's pause after a turn of the wheel");
    } else if (what.shot) {
      await exec('/usr/bin/import', ['-window', 'root', join(resultsDir, what.shot)], { env });
    } else if (what.step !== undefined) {
      figures.set(String(what.step), what.figures);
      console.log(`     step ${what.step}: ${JSON.stringify(what.figures)}`);
    } else if (what.game) {
      started.game = spawn(paths.game, ['900'], { env, stdio: 'ignore' });
    } else if (what.log) {
      started.writer = writeLog(paths.log, started).then(() => (started.written = Date.now()));
    } else if (what.pick) {
      await pickFile(env, 'Import ACT log', what.pick);
    } else {
      await more?.(what);
    }
  };
}

/** The fake game (a copy of sleep under the game's name) and the combat-log folder, under `home`. */
export async function gameFolders(home, logName) {
  const paths = { game: join(home, 'game', 'ffxiv_dx11.exe'), logs: join(home, 'combat logs'), log: join(home, 'combat logs', logName) };
  await mkdir(dirname(paths.game), { recursive: true });
  await mkdir(paths.logs, { recursive: true });
  await copyFile('/bin/sleep', paths.game);
  await exec('chmod', ['755', paths.game]);
  return paths;
}

const seconds = (iso) => Date.parse(iso) / 1000;

export default async function mainRoad({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const paths = await gameFolders(home, LOG_NAME);
  const shots = join(resultsDir, 'mainroad');
  await mkdir(shots, { recursive: true });
  const figures = new Map();
  const started = {};
  const { pulse, ready } = await startPulse({ ...env, HOME: home, XDG_RUNTIME_DIR: home });
  const modules = await loadInterfaceModules();
  try {
    check('main road: a private PulseAudio with a sine source answers', ready, {});
    service.control.onMark = operator({ env, resultsDir: shots, paths, figures, started });
    const run = await runApp(env, await script('mainroad', PAGE(origin, paths)), { quit: true, timeoutMs: 300000 });
    service.control.onMark = null;
    const reached = (step) => figures.get(String(step));
    // Where the walk stopped: the page's last line and the application's last distinct messages.
    const ending = { line: run.line, err: [...new Set(run.err?.split('\n').filter((l) => l.trim()))].slice(-8) };
    let told = false;
    const stepCheck = (n, ok, detail) => {
      const first = !reached(n) && !told;
      told ||= first;
      check(
        `main road ${STEPS[n - 1]}`,
        Boolean(reached(n)) && ok,
        reached(n) ? detail : first ? { 'not reached; the walk ended': ending } : 'not reached'
      );
    };

    const one = reached(1);
    stepCheck(1, one?.path === '/' && one.footer === 'Local Raider' && one.sub === 'Local Raid Mode', one);
    const two = reached(2);
    stepCheck(2, two?.settings?.game_process_path === paths.game && two.settings.act_log_dir === paths.logs, two);
    const three = reached(3);
    stepCheck(3, three?.label === 'Buffering', three);
    const combat = reached('4-combat');
    const four = reached(4);
    stepCheck(4, combat?.trigger === `In combat · ${ZONE[1]}` && combat.combat && four?.eyebrow === 'Recording saved' && !!four.clip, {
      combat,
      four
    });

    // The clip's own record of when it starts, beside it.
    let sidecar = null;
    if (four?.clip) {
      sidecar = await readFile(join(dirname(four.clip), 'recording.tarvio.json'), 'utf8').then(JSON.parse, () => null);
      console.log(`     clip ${four.clip}; sidecar ${JSON.stringify(sidecar)}`);
    }
    const five = reached(5);
    const link = five?.videos?.[0];
    stepCheck(5, !five?.error && five?.videos?.length === 1 && link.s3_key === `local:${four?.clip}`, five);

    // What the interface's own import makes of the same file, away from the window.
    await started.writer;
    const expected = started.writer ? await importLog(paths.log, modules) : { pulls: [], markers: [] };
    const pull = expected.pulls[0];
    const death = expected.markers.find((m) => m.marker_type === 'death');
    const six = reached(6);
    const wantedOffset = sidecar && pull ? seconds(sidecar.started_at_iso) - seconds(pull.started_at) : null;
    console.log(
      `     expected: pull ${pull?.started_at} for ${pull?.duration_ms} ms; death at ${death?.timestamp_ms} ms; POV offset ${wantedOffset} s`
    );
    stepCheck(
      6,
      six?.outcome === `Imported 1 pull · ${expected.markers.length} markers.` &&
        six.pulls?.length === 1 &&
        six.pulls[0].started_at === pull.started_at &&
        six.videos?.length === 1 &&
        six.activePov === six.videos[0].id &&
        wantedOffset !== null &&
        Math.abs(six.offset - wantedOffset) < 0.01,
      { six, wantedOffset }
    );
    const seven = reached(7);
    const samples = seven?.samples ?? [];
    const length = (pull?.duration_ms ?? 0) / 1000;
    const deathAt = seven?.deaths?.length === 1 ? seven.deaths[0].fraction * length : null;
    console.log(`     death marker at ${deathAt?.toFixed(3)} s of ${length} s; the death at ${death ? death.timestamp_ms / 1000 : null} s`);
    stepCheck(
      7,
      samples.length === 16 &&
        samples.every((s) => !s.paused && Math.abs(s.diff) <= 0.25) &&
        samples.at(-1).clock - samples[0].clock >= 2.5 &&
        death &&
        deathAt !== null &&
        Math.abs(deathAt - death.timestamp_ms / 1000) <= 0.25,
      { samples, deaths: seven?.deaths, deathAt, death }
    );
  } finally {
    service.control.onMark = null;
    started.game?.kill();
    await started.writer?.catch(() => {});
    pulse.kill();
    await modules.close();
  }
}
