// Recording in the real window, in local mode, with a private PulseAudio playing a sine tone:
// the Record button, the bar's Save and Stop, the saved card, and buffering with a fake game
// whose combat log gets fights appended.
import { spawn, execFileSync } from 'node:child_process';
import { appendFile, copyFile, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { actionLine, zoneLine } from '../act-log.mjs';
import { HELPERS } from '../run.mjs';
import { startPulse } from './captures.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

const SAVAGE_ZONE = 'AAC Heavyweight M1 (Savage)';

// The page tells the test when to act (a screenshot, the next fight) by asking the stand-in
// service for a /test-mark/ path, which the service records.
const REC_HELPERS = (serviceUrl) => `${HELPERS}
const mark = async (name, wait = 3000) => {
  await fetch('${serviceUrl}/test-mark/' + name).catch(() => undefined);
  await sleep(wait);
};
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const hud = () => document.querySelector('.rec-hud');
const secs = () => { const [m, s] = (text('[data-testid=rec-time]') ?? '0:0').split(':').map(Number); return m * 60 + s; };
const savedFile = () => document.querySelector('.saved-prompt [data-testid=saved-file]');
const click = async (selector, what) => (await until(() => document.querySelector(selector), what)).click();
`;

const SET_UP = (serviceUrl, home) => `${REC_HELPERS(serviceUrl)}${PRESS_CONTINUE_LOCALLY}await until(() => footer() === 'Local Raider', 'the local shell');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '  ${home}/videos  ' }));
const invoke = window.__TARVIO__.invoke;
await invoke('set_act_log_dir', { path: '${home}/act' });
await invoke('set_game_process_path', { path: '${home}/game/ffxiv_dx11.exe' });
await invoke('set_act_source', { source: 'file' });
return { settings: await invoke('get_settings', {}) };`;

const MANUAL_BUFFER = (serviceUrl) => `${REC_HELPERS(serviceUrl)}
await until(() => document.querySelector('[data-nav=roster]'), 'the local group');
const seen = {};
await click('.record-button', 'the Record button');
const toast = await until(() => document.querySelector('.toast'), 'the start toast');
seen.toast = { tone: toast.className, title: text('.toast-title'), body: text('.toast-body') };
await until(() => hud(), 'the recording bar');
seen.label = text('.rec-hud-label');
seen.button = text('.record-button');
const first = secs();
await sleep(3200);
seen.counted = secs() - first;
seen.trigger = text('[data-testid=rec-trigger]');
seen.saveLabel = text('.rec-hud-save');
await until(() => secs() >= 31, 'thirty seconds of buffer', 45000);
await mark('bar-buffering');
await click('.rec-hud-save', 'the Save button');
await until(() => savedFile(), 'the Recording saved card', 30000);
seen.card = { eyebrow: text('.saved-prompt .eyebrow'), file: savedFile().textContent, path: savedFile().title, text: text('.saved-prompt-text') };
await mark('card');
await click('.rec-hud-stop', 'the stop button');
await until(() => !hud() && text('.record-button') === 'Record' && !savedFile(), 'the stopped state', 20000);
seen.cardAfterStop = Boolean(savedFile());
seen.status = await window.__TARVIO__.invoke('get_recording_status', {});
return seen;`;

const AUTO = (serviceUrl) => `${REC_HELPERS(serviceUrl)}
const invoke = window.__TARVIO__.invoke;
await until(() => document.querySelector('[data-nav=roster]'), 'the local group');
await mark('start-game', 0);
const seen = {};
try {
await until(() => hud(), 'buffering started by the game', 20000);
seen.label = text('.rec-hud-label');
for (let i = 0; i < 100; i++) {
  const status = await invoke('get_act_status', {});
  if (status.active_game === 'ffxiv' && status.active_source === 'file') break;
  await sleep(200);
}
await sleep(2500); // the tail's first read learns the zone from what is already in the log
// Every clip the card offers, in the order they come.
const offered = [];
setInterval(() => {
  const path = savedFile()?.title;
  if (path && !offered.includes(path)) offered.push(path);
}, 20);
const fights = [];
for (const [index, name] of ['fight-1', 'fight-2'].entries()) {
  await mark(name, 0);
  await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), name + ' seen as combat', 20000);
  const combat = text('[data-testid=rec-trigger]');
  if (name === 'fight-1') await mark('bar-combat');
  await until(() => offered.length > index, name + ' saved as a clip', 60000);
  fights.push({ combat, path: offered[index], file: offered[index].split('/').pop(), at: new Date().toISOString() });
}
seen.fights = fights;
document.querySelector('.saved-prompt-close')?.click();
// The savage switch off, on the settings page, while the buffer runs.
await click('[data-nav=settings]', 'the Settings item');
await click('.settings-nav-item[data-tab=content]', 'the Content tab');
const savage = await until(() => document.querySelector('.settings-row[data-row="Savage raid"] .toggle'), 'the savage switch');
seen.savageWasOn = savage.getAttribute('aria-checked');
savage.click();
await click('.save-bar .btn.primary:not(:disabled)', 'Save changes');
await until(() => text('[data-testid=save-bar-text]') === 'All changes saved', 'the saved settings');
seen.savageStored = JSON.parse(localStorage.getItem('tarvio:recording-defaults')).recordRaidSavage;
await click('[data-nav=sessions]', 'the Sessions item');
await mark('fight-off', 0);
await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), 'the switched-off fight seen as combat', 20000);
await until(() => !text('[data-testid=rec-trigger]')?.startsWith('In combat'), 'the switched-off fight over', 60000);
await sleep(4000);
seen.afterSwitchedOff = { prompt: Boolean(savedFile()) };
await mark('end-game', 0);
await until(() => !hud(), 'buffering stopped with the game', 20000);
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
    const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name:format=duration', '-of', 'json', path], { encoding: 'utf8' });
    const json = JSON.parse(out);
    return { codecs: json.streams.map((s) => s.codec_name), duration: Number(json.format.duration) };
  } catch (error) {
    return { error: String(error) };
  }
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

// A second after the mark: the window paints late while the capture keeps the machine busy.
const screenshot = (display, file) =>
  setTimeout(() => spawn('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }), 1200);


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
    const stopMarks = watchMarks(service, (name) => screenshot(display, join(resultsDir, `recording-${name}.png`)));
    const foreignBefore = foreignGameRuns(home);
    const manual = await runApp(appEnv, await script('rec-manual', MANUAL_BUFFER(service.url)), { quit: true, timeoutMs: 150000 });
    stopMarks();
    const m = manual.result ?? {};
    const toastOk = m.toast?.title === 'Buffering started' && (
      m.toast.tone.includes('tone-info')
        ? m.toast.body === 'Final Fantasy XIV is not running, so pulls will not be clipped automatically — use Save buffer in the recording bar.'
        : (foreignBefore || foreignGameRuns(home)) && m.toast.body === 'Clips will be saved automatically when a pull is detected.');
    check('Record starts buffering with the info toast, since the game is not running (or the success toast while another one runs)', toastOk, manual);
    check('the bar says Buffering and its time counts up', m.label === 'Buffering' && m.counted >= 2 && m.counted <= 4 && m.saveLabel === 'Save last 1 min', m);
    check('the Record button shows the time and Stop while buffering', /^\d\d:\d\d\s*Stop$/.test(m.button ?? ''), m.button);
    const clip = m.card?.path ?? '';
    const media = probe(clip);
    check(
      'Save last 1 min saves a clip that the card names, H.264 with AAC of about 30 s',
      m.card?.eyebrow === 'Recording saved' && m.card.file === clip.split('/').pop() && m.card.text === 'Open a session to upload it.' &&
        clip.startsWith(join(home, 'videos')) && media.codecs?.includes('h264') && media.codecs?.includes('aac') &&
        media.duration >= 25 && media.duration <= 45,
      { card: m.card, media }
    );
    check('Stop ends the recording and a buffer stop takes the card down', m.status?.recording === false && m.cardAfterStop === false, m);

    // Buffering with the game, and a clip for each kept fight.
    const fights = {};
    const append = async (name) => {
      // The second fight starts 30 s after the first one's last blow.
      if (name === 'fight-2') await new Promise((r) => setTimeout(r, Math.max(0, fights['fight-1'].last + 30000 - Date.now())));
      const start = Date.now();
      for (let n = 0; n < 5; n++) {
        await appendFile(log, actionLine(Date.now(), n));
        await new Promise((r) => setTimeout(r, 1000));
      }
      fights[name] = { start, last: Date.now() - 1000 };
    };
    const stopAutoMarks = watchMarks(service, (name) => {
      if (name === 'start-game') game.child = spawn(join(home, 'game', 'ffxiv_dx11.exe'), ['600'], { stdio: 'ignore' });
      else if (name === 'end-game') game.child?.kill();
      else if (name.startsWith('fight-')) append(name);
      else screenshot(display, join(resultsDir, `recording-${name}.png`));
    });
    const auto = await runApp(appEnv, await script('rec-auto', AUTO(service.url)), { quit: true, timeoutMs: 240000 });
    stopAutoMarks();
    const a = auto.result ?? {};
    check('the game starting starts buffering by itself', a.label === 'Buffering' && !a.error, auto);
    const [one, two] = a.fights ?? [];
    check('combat in the log makes the bar say In combat with the zone', one?.combat === `In combat · ${SAVAGE_ZONE}`, a.fights);
    for (const [index, fight] of [one, two].entries()) {
      const name = `fight-${index + 1}`;
      const meta = fight?.path ? await sidecarOf(fight.path).catch(() => null) : null;
      const started = Date.parse(meta?.combat_started_at_utc ?? '');
      const ended = Date.parse(meta?.combat_ended_at_utc ?? '');
      const times = fights[name] ?? {};
      check(
        `${name} is saved on its own with the zone and the fight's UTC times in its sidecar`,
        meta?.zone_name === SAVAGE_ZONE && meta.zone_id === '4F2' && /^AAC_Heavyweight_M1_\d{8}_\d{6}\.mkv$/.test(fight.file) &&
          started >= times.start - 2000 && started <= times.start + 3000 &&
          ended >= times.last + 24000 && ended <= times.last + 32000 && /Z$|\+00:00$/.test(meta.combat_ended_at_utc),
        { fight, meta, times, media: fight?.path ? probe(fight.path) : null }
      );
    }
    check('two fights give two clips', one?.path && two?.path && one.path !== two.path, a.fights);
    const clipFolders = (await readdir(join(home, 'videos', 'saved')).catch(() => [])).filter((f) => f.startsWith('AAC_'));
    const listing = {};
    for (const f of clipFolders) listing[f] = await readdir(join(home, 'videos', 'saved', f));
    for (const f of clipFolders) listing[f + '/err'] = (await readFile(join(home, 'videos', 'saved', f, 'concat_error.txt'), 'utf8').catch(() => '')).slice(-1500);
    check(
      'with the savage switch off (on the settings page) the same fight saves nothing',
      a.savageWasOn === 'true' && a.savageStored === false && a.afterSwitchedOff?.prompt === false && clipFolders.length === 2,
      { ...a.afterSwitchedOff, savageWasOn: a.savageWasOn, savageStored: a.savageStored, listing }
    );
    check('ending the game stops the buffering', a.status?.recording === false && a.button === 'Record', { status: a.status, button: a.button, err: auto.err?.slice(-600) });
  } finally {
    game.child?.kill();
    pulse.kill();
  }
}
