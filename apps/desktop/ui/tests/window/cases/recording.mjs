// Recording in the real window, in local mode, with a private PulseAudio playing a sine tone:
// the Record button, the bar's Save and Stop, the saved card, and buffering with a fake game
// whose combat log gets fights appended.
import { spawn, execFileSync } from 'node:child_process';
import { appendFile, copyFile, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { statSync } from 'node:fs';
import { actionLine, zoneLine } from '../act-log.mjs';
import { HELPERS } from '../run.mjs';
import { letTimePass, waitFor } from '../wait.mjs';
import { startPulse } from './captures.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

const SAVAGE_ZONE = 'AAC Heavyweight M1 (Savage)';

// The page tells the test when to act (a screenshot, the next fight) by asking the stand-in
// service for a /test-mark/ path, which the service records.
const REC_HELPERS = (serviceUrl) => `${HELPERS}
// holdMs: how long the page stays as it is for the picture the mark asks for.
const mark = async (name, holdMs = 3000) => {
  await fetch('${serviceUrl}/test-mark/' + name).catch(() => undefined);
  if (holdMs > 0) await letTimePass(holdMs, 'for the picture only: the test takes it meanwhile');
};
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const hud = () => document.querySelector('.rec-hud');
const secs = () => { const [m, s] = (text('[data-testid=rec-time]') ?? '0:0').split(':').map(Number); return m * 60 + s; };
const savedFile = () => document.querySelector('.saved-prompt [data-testid=saved-file]');
const click = async (selector, what) => (await until(() => document.querySelector(selector), what)).click();
`;

const SET_UP = (
  serviceUrl,
  home
) => `${REC_HELPERS(serviceUrl)}${PRESS_CONTINUE_LOCALLY}await until(() => footer() === 'Local Raider', 'the local shell');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '  ${home}/videos  ' }));
const invoke = window.__TARVIO__.invoke;
await invoke('set_act_log_dir', { path: '${home}/act' });
await invoke('set_game_process_path', { path: '${home}/game/ffxiv_dx11.exe' });
await invoke('set_act_source', { source: 'file' });
return { settings: await invoke('get_settings', {}) };`;

// Buffering by hand: "Save last 1 min" 25 s and 75 s after Record, each clip named by the card
// with the moment of its press; then a stop, and a second buffer whose capture dies.
const MANUAL_BUFFER = (serviceUrl) => `${REC_HELPERS(serviceUrl)}
await until(() => document.querySelector('[data-nav=roster]'), 'the local group');
const seen = {};
seen.recordPressedAt = Date.now();
await click('.record-button', 'the Record button');
const toast = await until(() => document.querySelector('.toast'), 'the start toast');
seen.toast = { tone: toast.className, title: text('.toast-title'), body: text('.toast-body') };
await until(() => hud(), 'the recording bar');
seen.label = text('.rec-hud-label');
seen.button = text('.record-button');
const first = secs();
await letTimePass(3200, 'the bar counts the seconds meanwhile');
seen.counted = secs() - first;
seen.trigger = text('[data-testid=rec-trigger]');
seen.saveLabel = text('.rec-hud-save');
const saveAt = async (after, before) => {
  await until(() => secs() >= after, after + ' seconds of buffer', (after + 30) * 1000);
  const pressedAt = Date.now();
  await click('.rec-hud-save:not(:disabled)', 'the Save button');
  await until(() => savedFile() && savedFile().title !== before, 'the Recording saved card', 60000);
  return { pressedAt, secs: after, eyebrow: text('.saved-prompt .eyebrow'), file: savedFile().textContent, path: savedFile().title,
    text: text('.saved-prompt-text') };
};
seen.early = await saveAt(25, undefined);
await mark('card');
await mark('bar-buffering');
seen.later = await saveAt(75, seen.early.path);
seen.stoppedAt = secs();
await click('.rec-hud-stop', 'the stop button');
await until(() => !hud() && text('.record-button') === 'Record' && savedFile()?.title !== seen.later.path, 'the stopped buffer kept on the card', 90000);
seen.keptOnStop = { file: savedFile().textContent, path: savedFile().title, note: text('[data-testid=saved-note]') };
seen.status = await window.__TARVIO__.invoke('get_recording_status', {});
// A second buffer, whose capture the test ends from outside once it holds footage.
try {
  await click('.record-button', 'the Record button again');
  await until(() => hud(), 'the second buffer', 30000);
  await mark('kill-capture', 0);
  const ended = await until(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.includes('Recording stopped')),
    'the toast of the capture that ended', 90000);
  seen.died = { toast: ended.textContent.trim(), hud: Boolean(hud()) };
  await until(() => savedFile() && savedFile().title !== seen.keptOnStop.path, 'the card of the kept buffer', 30000);
  seen.died.card = { file: savedFile().textContent, path: savedFile().title };
  await mark('capture-died', 1500);
} catch (error) {
  seen.diedError = String(error);
  seen.toasts = [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim());
}
seen.statusAfterDeath = await window.__TARVIO__.invoke('get_recording_status', {});
return seen;`;

// Buffering started by the game; fight-1 is clipped, then the page reloads (as WebKit's menu or
// a restarted web process would do it).
const OFFERED = `
// Every clip the card offers, in the order they come.
const offered = [];
setInterval(() => {
  const path = savedFile()?.title;
  if (path && !offered.includes(path)) offered.push(path);
}, 20);
const playFight = async (name, inCombat = async () => undefined) => {
  await mark(name, 0);
  await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), name + ' seen as combat', 20000);
  const combat = text('[data-testid=rec-trigger]');
  await inCombat();
  if (name === 'fight-1') await mark('bar-combat');
  const count = offered.length;
  await until(() => offered.length > count, name + ' saved as a clip', 60000);
  const path = offered.at(-1);
  return { name, combat, path, file: path.split('/').pop(), at: new Date().toISOString(), after: text('[data-testid=rec-trigger]') };
};
`;

const AUTO_BEFORE_RELOAD = (serviceUrl) => `${REC_HELPERS(serviceUrl)}${OFFERED}
const invoke = window.__TARVIO__.invoke;
await until(() => document.querySelector('[data-nav=roster]'), 'the local group');
const seen = {};
// The Recording tab of the settings, open from before the game starts, follows the combat log.
const watcher = () => text('[data-readout="Watcher"] .readout-value');
await click('[data-nav=settings]', 'the Settings item');
await click('.settings-nav-item[data-tab=recording]', 'the Recording tab');
await until(() => watcher() && watcher() !== 'Checking…', 'the first Watcher readout');
seen.watcherBefore = watcher();
await mark('start-game', 0);
try {
await until(() => hud(), 'buffering started by the game', 20000);
seen.label = text('.rec-hud-label');
await waitFor(async () => {
  const status = await invoke('get_act_status', {});
  return status.active_game === 'ffxiv' && status.active_source === 'file';
}, 20000, 200);
// The tail's first read learns the zone from what is already in the log; it names the file it
// follows once that read is done.
await waitFor(async () => (await invoke('get_act_status', {})).log_file, 20000, 200);
seen.fights = [await playFight('fight-1', async () => {
  await until(() => watcher()?.startsWith('Tailing'), 'the Watcher readout tailing the log in the fight', 10000).catch(() => undefined);
  seen.watcherInFight = watcher();
})];
// The bar waits for the next fight.
await until(() => text('[data-testid=rec-trigger]') === 'Waiting for combat…', 'the bar waiting for the next fight', 40000);
seen.afterFight = text('[data-testid=rec-trigger]');
await click('[data-nav=sessions]', 'the Sessions item');
} catch (error) {
  seen.error = String(error);
  seen.snapshot = { trigger: text('[data-testid=rec-trigger]'), prompt: savedFile()?.title ?? null, hud: Boolean(hud()),
    status: await invoke('get_recording_status', {}), act: await invoke('get_act_status', {}) };
}
setTimeout(() => location.reload(), 300);
return seen;`;

// The reloaded page: the bar is back with its Save button, a switched-off fight is not clipped,
// fight-2 is, and the open home page lists it when it is saved; the game closing stops the
// buffer and leaves the clip's card up.
const AUTO_AFTER_RELOAD = (serviceUrl) => `${REC_HELPERS(serviceUrl)}${OFFERED}
const invoke = window.__TARVIO__.invoke;
await until(() => document.querySelector('[data-nav=roster]'), 'the local group after the reload');
const seen = {};
try {
await until(() => hud(), 'the bar after the reload', 20000);
await until(() => document.querySelector('.rec-hud-save'), 'the Save button after the reload', 5000);
await until(() => text('[data-testid=rec-trigger]') === 'Waiting for combat…', 'the bar waiting for combat after the reload', 20000);
seen.reloaded = { label: text('.rec-hud-label'), save: text('.rec-hud-save'), trigger: text('[data-testid=rec-trigger]'),
  status: await invoke('get_recording_status', {}) };
await mark('bar-reloaded');
// The savage switch, on the settings page, while the buffer runs.
const savageSwitch = async () => {
  await click('[data-nav=settings]', 'the Settings item');
  await click('.settings-nav-item[data-tab=content]', 'the Content tab');
  const savage = await until(() => document.querySelector('.settings-row[data-row="Savage raid"] .toggle'), 'the savage switch');
  const was = savage.getAttribute('aria-checked');
  savage.click();
  await click('.save-bar .btn.primary:not(:disabled)', 'Save changes');
  await until(() => text('[data-testid=save-bar-text]') === 'All changes saved', 'the saved settings');
  await click('[data-nav=sessions]', 'the Sessions item');
  return { was, stored: JSON.parse(localStorage.getItem('tarvio:recording-defaults')).recordRaidSavage };
};
const switchedOff = await savageSwitch();
seen.savageWasOn = switchedOff.was;
seen.savageStored = switchedOff.stored;
await mark('fight-off', 0);
await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), 'the switched-off fight seen as combat', 20000);
await until(() => !text('[data-testid=rec-trigger]')?.startsWith('In combat'), 'the switched-off fight over', 60000);
await letTimePass(4000, 'a quiet spell: no saved card may come for the switched-off fight');
seen.afterSwitchedOff = { prompt: Boolean(savedFile()) };
seen.savageBackOn = (await savageSwitch()).stored;
// The home page is open when fight-2 is clipped: its list of recent captures shows the clip.
const captureNames = () => [...document.querySelectorAll('.capture-row .capture-name')].map((n) => n.textContent);
await until(() => text('.recent-note') !== 'Reading local recordings…', 'the recent captures read');
seen.capturesBefore = captureNames();
seen.fights = [await playFight('fight-2')];
await until(() => captureNames().includes(seen.fights[0].file), 'the new clip among the recent captures', 20000).catch(() => undefined);
seen.capturesAfter = { names: captureNames(), path: location.pathname };
await mark('end-game', 0);
await until(() => !hud(), 'buffering stopped with the game', 20000);
await letTimePass(1500, 'a quiet spell: the card stays up after the buffer stopped');
seen.afterGame = { card: savedFile()?.title ?? null, captures: captureNames() };
await mark('game-closed');
seen.button = text('.record-button');
seen.status = await invoke('get_recording_status', {});
} catch (error) {
  seen.error = String(error);
  seen.snapshot = { trigger: text('[data-testid=rec-trigger]'), prompt: savedFile()?.title ?? null, hud: Boolean(hud()),
    status: await invoke('get_recording_status', {}), act: await invoke('get_act_status', {}) };
}
return seen;`;

// Other programs on this machine may run a fake game of the same name; the Record button's
// check sees every process, so the test notes whether one ran.
function foreignGameRuns(home) {
  try {
    const out = execFileSync('ps', ['-eo', 'args='], { encoding: 'utf8' });
    return out.split('\n').some((line) => line.includes('ffxiv_dx11.exe') && !line.includes(home));
  } catch {
    return false;
  }
}

function probe(path) {
  try {
    const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name:format=duration', '-of', 'json', path], {
      encoding: 'utf8'
    });
    const json = JSON.parse(out);
    return { codecs: json.streams.map((s) => s.codec_name), duration: Number(json.format.duration) };
  } catch (error) {
    return { error: String(error) };
  }
}

// ffmpeg's complaints when it decodes the whole clip; empty when it decodes cleanly.
function decodeErrors(path) {
  try {
    execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'null', '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return '';
  } catch (error) {
    return String(error.stderr || error);
  }
}

// How many seconds of the screen ffprobe reads from a file, also from one still being written:
// the first frame's time is where the capture's shared time zero put it (after the sound inputs
// opened), not 0.
function footageSpan(path) {
  try {
    const out = execFileSync(
      'ffprobe',
      ['-v', 'quiet', '-select_streams', 'v', '-show_entries', 'packet=pts_time,duration_time', '-of', 'csv=p=0', path],
      { encoding: 'utf8' }
    );
    const packets = out
      .split('\n')
      .filter((l) => l.trim())
      .map((l) => l.split(',').map(Number))
      .filter(([pts]) => Number.isFinite(pts));
    if (packets.length === 0) return 0;
    return Math.max(...packets.map(([pts, d]) => pts + (d || 0))) - Math.min(...packets.map(([pts]) => pts));
  } catch {
    return 0;
  }
}

// Ends the buffer's capture from outside (SIGKILL) once its segment holds a few seconds. The
// segment of the buffer before may still lie there until this capture has opened its inputs and
// writes its own: only a segment written since the request counts.
async function killCaptureWithFootage(home) {
  const asked = Date.now();
  const segment = join(home, 'videos', 'buffer', 'segment_000.mkv');
  const writtenSince = () => {
    try {
      return statSync(segment).mtimeMs > asked;
    } catch {
      return false;
    }
  };
  await waitFor(() => writtenSince() && footageSpan(segment) >= 3, 60000, 250);
  for (const pid of capturePids(home)) process.kill(pid, 'SIGKILL');
}

// The capture the app runs into the buffer folder: its ffmpeg, found by its own arguments.
function capturePids(home) {
  const out = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' });
  return out
    .split('\n')
    .filter((l) => l.includes('x11grab') && l.includes(join(home, 'videos', 'buffer')))
    .map((l) => Number(l.trim().split(/\s+/)[0]));
}

async function sidecarOf(clip) {
  const folder = dirname(clip);
  const name = (await readdir(folder)).find((f) => f.endsWith('.json'));
  return name ? JSON.parse(await readFile(join(folder, name), 'utf8')) : null;
}

// Acts on the page's marks while the app runs: screenshots, and the fights of the combat log.
function watchMarks(service, handlers) {
  let seen = service.control.requests.length;
  const timer = setInterval(() => {
    const requests = service.control.requests;
    for (; seen < requests.length; seen++) {
      const path = requests[seen].path;
      if (path.startsWith('/test-mark/')) handlers(path.slice('/test-mark/'.length));
    }
  }, 100);
  return () => clearInterval(timer);
}

// A while after the mark: the window paints late while the capture keeps the machine busy (up
// to a few seconds under load), so a short state such as combat is taken later still.
const screenshot = (display, file, afterMs = 1200) =>
  setTimeout(() => spawn('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }), afterMs);
const LATE_PICTURES = new Set(['bar-combat']);
const pictureOf = (display, resultsDir, name) =>
  screenshot(display, join(resultsDir, `recording-${name}.png`), LATE_PICTURES.has(name) ? 5000 : 1200);

export default async function recordingCases({ runApp, script, check, env, home, service, display, resultsDir }) {
  const appEnv = { ...env, XDG_RUNTIME_DIR: home };
  const { pulse, ready: pulseReady } = await startPulse({ ...appEnv, HOME: home });
  const game = { child: null };
  try {
    check('a private PulseAudio with a sine source answers', pulseReady, {});
    await mkdir(join(home, 'game'), { recursive: true });
    await mkdir(join(home, 'act'), { recursive: true });
    await copyFile('/bin/sleep', join(home, 'game', 'ffxiv_dx11.exe'));
    const log = join(home, 'act', 'Network_30000_20261216.log');
    await writeFile(log, zoneLine(SAVAGE_ZONE, Date.now()));

    const setUp = await runApp(appEnv, await script('rec-setup', SET_UP(service.url, home)), { quit: true });
    check('set-up: local mode and the combat-log settings', setUp.result?.settings?.act_log_dir === join(home, 'act'), setUp);

    // Record by hand while the game is not running.
    const stopMarks = watchMarks(service, (name) => {
      if (name === 'kill-capture') killCaptureWithFootage(home);
      else pictureOf(display, resultsDir, name);
    });
    const foreignBefore = foreignGameRuns(home);
    const manual = await runApp(appEnv, await script('rec-manual', MANUAL_BUFFER(service.url)), { quit: true, timeoutMs: 240000 });
    stopMarks();
    const m = manual.result ?? {};
    const toastOk =
      m.toast?.title === 'Buffering started' &&
      (m.toast.tone.includes('tone-info')
        ? m.toast.body ===
          'Final Fantasy XIV is not running, so pulls will not be clipped automatically — use Save buffer in the recording bar.'
        : (foreignBefore || foreignGameRuns(home)) && m.toast.body === 'Clips will be saved automatically when a pull is detected.');
    check(
      'Record starts buffering with the info toast, since the game is not running (or the success toast while another one runs)',
      toastOk,
      manual
    );
    check(
      'the bar says Buffering and its time counts up',
      m.label === 'Buffering' && m.counted >= 2 && m.counted <= 4 && m.saveLabel === 'Save last 1 min',
      m
    );
    check('the Record button shows the time and Stop while buffering', /^\d\d:\d\d\s*Stop$/.test(m.button ?? ''), m.button);
    // Each clip holds the buffer up to its press: a length, a clean decode, its end near the press.
    // A clip is dated by its first frame; its end (that date plus its length) may run past the
    // press by the encoder's delay: up to a second and a half is that. The capture opens its sound
    // inputs before the screen, so the buffer's first frame comes a few seconds after Record (about
    // four on an idle machine): the early clip, which holds the whole buffer, begins then and is
    // that much shorter than 25 s.
    for (const [name, press, wanted] of [
      ['early', m.early, 25],
      ['later', m.later, 60]
    ]) {
      const clip = press?.path ?? '';
      const media = probe(clip);
      const meta = clip ? await sidecarOf(clip).catch(() => null) : null;
      const startsAt = Date.parse(meta?.started_at_iso ?? '');
      const endsAt = startsAt + media.duration * 1000;
      const beforePress = (press?.pressedAt - endsAt) / 1000;
      const afterRecord = (startsAt - m.recordPressedAt) / 1000;
      const least = name === 'early' ? wanted - Math.max(0, afterRecord) - 3 : wanted - 2;
      const errors = clip ? decodeErrors(clip) : 'no clip';
      check(
        `Save last 1 min ${press?.secs} s after Record saves a clip the card names, of ${name === 'early' ? 'all the buffer held' : `at least ${least} s`}, that decodes cleanly and ends within 2 s of the press`,
        press?.eyebrow === 'Recording saved' &&
          press.file === clip.split('/').pop() &&
          press.text === 'Open a session to upload it.' &&
          clip.startsWith(join(home, 'videos')) &&
          media.codecs?.includes('h264') &&
          media.codecs?.includes('aac') &&
          (name !== 'early' || (afterRecord >= -0.5 && afterRecord <= 10)) &&
          media.duration >= least &&
          errors === '' &&
          beforePress <= 2 &&
          beforePress >= -1.5,
        { name, press, media, meta, beforePress, afterRecord, least, errors: errors.slice(0, 600) }
      );
    }
    const keptOnStop = m.keptOnStop?.path ?? '';
    const keptOnStopMedia = probe(keptOnStop);
    const keptOnStopErrors = keptOnStop ? decodeErrors(keptOnStop) : 'no clip';
    check(
      'Stop ends the recording and keeps the whole buffer: the card offers one clip of all of it, which decodes cleanly',
      m.status?.recording === false &&
        /^Kept_buffer_\d{8}_\d{6}(_\d+)?\.mkv$/.test(m.keptOnStop?.file ?? '') &&
        m.keptOnStop.note === 'The whole buffer, kept when it stopped.' &&
        keptOnStopMedia.duration >= m.stoppedAt - 6 &&
        keptOnStopErrors === '',
      { keptOnStop: m.keptOnStop, stoppedAt: m.stoppedAt, media: keptOnStopMedia, errors: keptOnStopErrors.slice(0, 600), status: m.status }
    );
    const kept = m.died?.card?.path ?? '';
    const keptMedia = probe(kept);
    const keptErrors = kept ? decodeErrors(kept) : 'no clip';
    check(
      "a capture that dies shows a toast with the core's reason, and the card offers the buffer it kept",
      /Recording stopped\s*ffmpeg:x11grab stopped by itself \((signal: 9|exit status)/.test(m.died?.toast ?? '') &&
        m.died.hud === false &&
        keptMedia.duration >= 2.5 &&
        keptErrors === '' &&
        m.statusAfterDeath?.recording === false,
      {
        died: m.died,
        diedError: m.diedError,
        toasts: m.toasts,
        keptMedia,
        keptErrors,
        status: m.statusAfterDeath,
        err: manual.err?.slice(-600)
      }
    );

    // Buffering with the game, and a clip for each kept fight.
    const fights = {};
    const append = async (name) => {
      // The second fight starts 30 s after the first one's last blow.
      if (name === 'fight-2')
        await letTimePass(Math.max(0, fights['fight-1'].last + 30000 - Date.now()), 'thirty quiet seconds between the fights');
      const start = Date.now();
      for (let n = 0; n < 5; n++) {
        await appendFile(log, actionLine(Date.now(), n));
        await letTimePass(1000, 'a fight of five seconds, one action a second');
      }
      fights[name] = { start, last: Date.now() - 1000 };
    };
    const stopAutoMarks = watchMarks(service, (name) => {
      if (name === 'start-game') game.child = spawn(join(home, 'game', 'ffxiv_dx11.exe'), ['600'], { stdio: 'ignore' });
      else if (name === 'end-game') game.child?.kill();
      else if (name.startsWith('fight-')) append(name);
      else pictureOf(display, resultsDir, name);
    });
    const auto = await runApp(appEnv, await script('rec-auto', AUTO_BEFORE_RELOAD(service.url)), {
      quit: true,
      timeoutMs: 300000,
      reloadScript: await script('rec-auto-reloaded', AUTO_AFTER_RELOAD(service.url))
    });
    stopAutoMarks();
    const before = auto.step ?? {};
    const a = auto.result ?? {};
    check('the game starting starts buffering by itself', before.label === 'Buffering' && !before.error, {
      before,
      err: auto.err?.slice(-600)
    });
    const [one] = before.fights ?? [];
    const [two] = a.fights ?? [];
    check(
      'combat in the log makes the bar say In combat with the zone, and after the fight it waits for the next one',
      one?.combat === `In combat · ${SAVAGE_ZONE}` && before.afterFight === 'Waiting for combat…',
      before
    );
    check(
      "the settings page's Watcher readout, open from before the game started, waits for the game, then shows the log being tailed during the fight",
      before.watcherBefore === 'Waiting for the game — the log is read while it runs' &&
        before.watcherInFight?.startsWith(`Tailing · ${join(home, 'act')}`),
      { watcherBefore: before.watcherBefore, watcherInFight: before.watcherInFight }
    );
    check(
      'after a reload of the page during buffering the bar still says Buffering, waits for combat and has its Save button',
      a.reloaded?.label === 'Buffering' &&
        a.reloaded.save === 'Save last 1 min' &&
        a.reloaded.trigger === 'Waiting for combat…' &&
        a.reloaded.status?.buffer_mode === true &&
        a.reloaded.status?.auto_started === true &&
        !a.error,
      a
    );
    for (const [index, fight] of [one, two].entries()) {
      const name = `fight-${index + 1}`;
      const meta = fight?.path ? await sidecarOf(fight.path).catch(() => null) : null;
      const started = Date.parse(meta?.combat_started_at_utc ?? '');
      const ended = Date.parse(meta?.combat_ended_at_utc ?? '');
      const times = fights[name] ?? {};
      check(
        `${name}${index ? ' (after the reload)' : ''} is saved on its own with the zone and the fight's UTC times in its sidecar`,
        meta?.zone_name === SAVAGE_ZONE &&
          meta.zone_id === '4F2' &&
          /^AAC_Heavyweight_M1_\d{8}_\d{6}\.mkv$/.test(fight.file) &&
          started >= times.start - 2000 &&
          started <= times.start + 3000 &&
          ended >= times.last + 24000 &&
          ended <= times.last + 32000 &&
          /Z$|\+00:00$/.test(meta.combat_ended_at_utc),
        { fight, meta, times, media: fight?.path ? probe(fight.path) : null }
      );
    }
    check('two fights give two clips', one?.path && two?.path && one.path !== two.path, a.fights);
    const clipFolders = (await readdir(join(home, 'videos', 'saved')).catch(() => [])).filter((f) => f.startsWith('AAC_'));
    const listing = {};
    for (const f of clipFolders) listing[f] = await readdir(join(home, 'videos', 'saved', f));
    for (const f of clipFolders)
      listing[f + '/err'] = (await readFile(join(home, 'videos', 'saved', f, 'concat_error.txt'), 'utf8').catch(() => '')).slice(-1500);
    check(
      'with the savage switch off (on the settings page) the same fight saves nothing',
      a.savageWasOn === 'true' &&
        a.savageStored === false &&
        a.afterSwitchedOff?.prompt === false &&
        a.savageBackOn === true &&
        clipFolders.length === 2,
      { ...a.afterSwitchedOff, savageWasOn: a.savageWasOn, savageStored: a.savageStored, savageBackOn: a.savageBackOn, listing }
    );
    check(
      'the home page lists a clip when it is saved, without leaving the page',
      two?.file && !a.capturesBefore?.includes(two.file) && a.capturesAfter?.names.includes(two.file) && a.capturesAfter.path === '/',
      { before: a.capturesBefore, after: a.capturesAfter, clip: two?.file }
    );
    check(
      'the card of an automatic clip stays when the game exits and the buffer stops, and the home page still lists it',
      two?.path && a.afterGame?.card === two.path && a.afterGame.captures.includes(two.file),
      { afterGame: a.afterGame, clip: two?.path }
    );
    check('ending the game stops the buffering it started before the reload', a.status?.recording === false && a.button === 'Record', {
      status: a.status,
      button: a.button,
      err: auto.err?.slice(-600)
    });
  } finally {
    game.child?.kill();
    pulse.kill();
  }
}
