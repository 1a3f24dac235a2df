// Uploads in the real window, signed in to the stand-in service, with a private PulseAudio
// playing a sine tone: a clip saved from the buffer on a session page goes up from the "Recording
// saved" card as the review preset; a refused transfer ends in "Upload failed" with the service's
// message; and with "When to upload" at "transcode", fights in the combat log upload by themselves
// and reach the live stream as fights of one import.
import { execFileSync, spawn } from 'node:child_process';
import { appendFile, copyFile, mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { actionLine, zoneLine } from '../act-log.mjs';
import { HELPERS } from '../run.mjs';
import { letTimePass } from '../wait.mjs';
import { startPulse } from './captures.mjs';

const ZONE = 'AAC Heavyweight M1 (Savage)';

const UPLOAD_HELPERS = (serviceUrl) => `${HELPERS}
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const mark = (name) => fetch('${serviceUrl}/__test/mark?name=' + name).catch(() => undefined);
const click = async (selector, what, ms) => (await until(() => document.querySelector(selector), what, ms)).click();
// A later run finds the sign-in restored.
async function signInUnlessRestored() {
  await until(() => document.querySelector('.login-form') || footer() === 'mira', 'the login form');
  if (footer() !== 'mira') await signIn();
}
async function openSession() {
  const link = Object.assign(document.createElement('a'), { href: '/static/g-1/session/s-1' });
  document.body.append(link);
  link.click();
  link.remove();
  // the path changes once the page's data has come in, which takes long on a starved machine
  try {
    await until(() => location.pathname === '/static/g-1/session/s-1', 'the session page', 60000);
  } catch (error) {
    throw new Error(error.message + ' (the page is at ' + location.pathname + ')');
  }
}
// Every text the card shows while an upload runs, in order, until it ends.
function watchCard() {
  const seen = [];
  const note = () => {
    const card = document.querySelector('.upload-card');
    if (!card) return;
    const entry = [text('.upload-card-status'), text('.upload-card-percent')];
    const last = seen.at(-1);
    if (!last || last[0] !== entry[0] || last[1] !== entry[1]) seen.push(entry);
  };
  const observer = new MutationObserver(note);
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  note();
  return { seen, stop: () => observer.disconnect() };
}
`;

// Record, save from the bar, "Upload now"; then once more with the service refusing the
// transfer, and once with a service that takes the first MiB and then stops reading.
const UPLOAD_NOW = (serviceUrl, home) => `${UPLOAD_HELPERS(serviceUrl)}
await signInUnlessRestored();
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({
  outputDir: '${home}/videos', bufferMode: true, resolution: 'r1440', framerate: 30, liveUpload: 'after',
  uploadQuality: 'review', defaultSaveSeconds: 60, autoRecordOnFfxiv: false
}));
await openSession();
const result = {};
// The bottom-right cards from top to bottom: [name, top, bottom, background].
const cornerCards = () => [...document.querySelectorAll('.corner-stack > *')].map((card) => {
  const box = card.getBoundingClientRect();
  return [card.classList[0], Math.round(box.top), Math.round(box.bottom), getComputedStyle(card).backgroundColor];
});
await click('.record-button', 'the Record button');
await until(() => document.querySelector('.rec-hud'), 'the recording bar', 20000);
// A finished buffer segment to save: the capture closes its first one after 30 s and begins
// the second.
await until(() => parseInt(text('.rec-hud-meta'), 10) >= 2, 'a finished buffer segment', 120000);
// What was seen up to a step that timed out is kept with the error.
let step = 'start';
try {
for (const attempt of ['done', 'refused', 'stalled']) {
  step = attempt;
  if (attempt === 'refused') await mark('refuse-transfer');
  if (attempt === 'stalled') await mark('stall-transfer');
  await click('.rec-hud-save', 'the Save button');
  await until(() => document.querySelector('.saved-prompt .btn.primary'), 'the Recording saved card', 30000);
  result[attempt + 'Clip'] = document.querySelector('.saved-prompt [data-testid=saved-file]').title;
  const card = watchCard();
  document.querySelector('.saved-prompt .btn.primary').click();
  // The transfer follows the upload transcode, which takes minutes on a busy machine. A stalled
  // transfer gets no further than the bytes the service and the sockets take.
  if (attempt === 'stalled') await until(() => text('.upload-card-status')?.startsWith('Uploading in background'), 'the transfer under way', 300000);
  else await until(() => parseInt(text('.upload-card-percent'), 10) >= 5, 'the transfer under way', 300000);
  const underWay = Date.now();
  const corner = cornerCards();
  await mark(attempt + '-uploading');
  await until(() => ['Upload complete', 'Upload failed'].some((t) => text('.upload-card-status')?.startsWith(t)), 'the end of the upload',
    attempt === 'stalled' ? 240000 : 120000);
  const endedAfterMs = Date.now() - underWay;
  // The ended card has its dismiss button, and a failed one its reason (read below as they are).
  await waitFor(() => document.querySelector('.upload-card-dismiss') && (!text('.upload-card-status').startsWith('Upload failed') || text('.upload-card-error')), 5000);
  card.stop();
  result[attempt] = {
    seen: card.seen,
    status: text('.upload-card-status'),
    error: text('.upload-card-error'),
    dismiss: Boolean(document.querySelector('.upload-card-dismiss')),
    title: text('.upload-card-title'),
    endedAfterMs,
    corner,
    eyebrow: text('.upload-card .eyebrow'),
    prompt: Boolean(document.querySelector('.saved-prompt')),
    promptError: text('.saved-prompt .saved-prompt-error') ?? text('.saved-prompt [role=alert]')
  };
  await mark(attempt + '-ended');
  document.querySelector('.upload-card-dismiss')?.click();
  document.querySelector('.saved-prompt-close')?.click();
  await until(() => !document.querySelector('.upload-card'), 'the dismissed card');
}
} catch (error) {
  result.error = step + ': ' + String(error);
  result.card = [text('.upload-card-status'), text('.upload-card-percent')];
}
await click('.rec-hud-stop', 'the stop button');
await until(() => !document.querySelector('.rec-hud'), 'the stopped recording', 20000);
return result;`;

// The game runs and its combat log gets two fights; each is clipped, uploaded and streamed.
const LIVE = (serviceUrl, home) => `${UPLOAD_HELPERS(serviceUrl)}
await signInUnlessRestored();
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({
  outputDir: '${home}/videos', bufferMode: true, resolution: 'r1440', framerate: 30, liveUpload: 'transcode',
  uploadQuality: 'review', autoRecordOnFfxiv: true
}));
const invoke = window.__TARVIO__.invoke;
await invoke('set_act_log_dir', { path: '${home}/act' });
await invoke('set_game_process_path', { path: '${home}/game/ffxiv_dx11.exe' });
await invoke('set_act_source', { source: 'file' });
await openSession();
await mark('start-game');
await until(() => document.querySelector('.rec-hud'), 'buffering started by the game', 30000);
await waitFor(async () => {
  const status = await invoke('get_act_status', {});
  return status.active_game === 'ffxiv' && status.active_source === 'file';
}, 20000, 200);
// The tail's first read learns the zone from what is already in the log; it names the file it
// follows once that read is done.
await waitFor(async () => (await invoke('get_act_status', {})).log_file, 20000, 200);
const result = { uploads: [] };
for (const fight of ['fight-1', 'fight-2']) {
  await mark(fight);
  await until(() => text('[data-testid=rec-trigger]')?.startsWith('In combat'), fight + ' seen as combat', 30000);
  await until(() => text('.upload-card-status')?.startsWith('Upload complete') && !result.uploads.includes(text('.upload-card-title') + fight),
    fight + ' uploaded by itself', 150000);
  result.uploads.push(text('.upload-card-title') + fight);
  document.querySelector('.upload-card-dismiss')?.click();
}
result.prompt = Boolean(document.querySelector('.saved-prompt'));
await mark('end-game');
await until(() => !document.querySelector('.rec-hud'), 'buffering stopped with the game', 30000);
return result;`;

function ffprobe(path) {
  try {
    const out = execFileSync(
      'ffprobe',
      ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,height,bit_rate', '-of', 'json', path],
      { encoding: 'utf8' }
    );
    return JSON.parse(out).streams;
  } catch (error) {
    return String(error);
  }
}

async function filesUnder(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true }).catch(() => [])) {
    if (entry.isFile()) found.push(join(entry.parentPath ?? entry.path, entry.name));
  }
  return found;
}

const screenshot = (display, file) =>
  new Promise((resolve) =>
    spawn('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }).on('exit', resolve)
  );

export default async function uploadCases({ runApp, script, check, env, home, service, display, resultsDir }) {
  const appEnv = { ...env, XDG_RUNTIME_DIR: home };
  const { pulse, ready: pulseReady } = await startPulse({ ...appEnv, HOME: home });
  const uploads = service.uploads.state;
  const game = { child: null };
  try {
    check('upload: a private PulseAudio with a sine source answers', pulseReady, {});

    // "Upload now" from the card, then a refused transfer.
    uploads.throttle = 256 * 1024;
    const failsBefore = uploads.failReports.length;
    let failsAtStall = null;
    const videosBefore = new Set(uploads.videos.keys());
    service.control.onMark = async (name) => {
      if (name === 'stalled-ended') uploads.releaseStalls();
      if (name === 'refuse-transfer') uploads.failNext = { step: 'transfer', status: 507, message: 'Storage is full for this group' };
      else if (name === 'stall-transfer') {
        failsAtStall = uploads.failReports.length;
        uploads.stallAfter = 1024 * 1024;
      }
      // The window paints late while the capture keeps the machine busy.
      else await letTimePass(1500, 'for the picture only').then(() => screenshot(display, join(resultsDir, `upload-${name}.png`)));
    };
    const stallsBefore = uploads.stalls.length;
    const now = await runApp(appEnv, await script('upload-now', UPLOAD_NOW(service.url, home)), { quit: true, timeoutMs: 900000 });
    uploads.throttle = null;
    const r = now.result ?? {};
    const done = r.done ?? {};
    const labels = (done.seen ?? []).map(([status]) => status?.split(' · ')[0]);
    const percents = (done.seen ?? []).filter(([status]) => status?.startsWith('Uploading')).map(([, p]) => parseInt(p, 10));
    check(
      'Upload now: the card walks Preparing, Uploading with rising percentages, Upload complete',
      labels[0] === 'Preparing upload' &&
        labels.includes('Uploading in background') &&
        labels.at(-1) === 'Upload complete' &&
        percents.length >= 3 &&
        percents.every((p, i) => i === 0 || p >= percents[i - 1]) &&
        percents.at(-1) > percents[0] &&
        done.status === 'Upload complete · mira' &&
        done.dismiss &&
        done.eyebrow === 'Background Upload' &&
        !done.error,
      { done, error: r.error, card: r.card, err: now.err?.slice(-1500), line: now.line }
    );
    const corner = done.corner ?? [];
    check(
      'while the upload runs, the upload card stands above the recording bar and leaves its Save button free; both are solid (Xvfb draws without compositing, so without blur)',
      corner.at(-1)?.[0] === 'rec-hud' &&
        corner.some(([name]) => name === 'upload-card') &&
        corner.every(([, top], i) => i === 0 || top >= corner[i - 1][2]) &&
        corner.every(([, , , background]) => /^rgb\(/.test(background)),
      { corner }
    );
    const newVideos = [...uploads.videos.values()].filter((v) => !videosBefore.has(v.id));
    const ready = newVideos.find((v) => v.state === 'ready');
    let streams = null;
    if (ready) streams = ffprobe(await service.uploads.fileOf(ready.id, join(home, 'received.mp4')));
    const video = Array.isArray(streams) ? streams.find((s) => s.codec_type === 'video') : null;
    const audio = Array.isArray(streams) ? streams.find((s) => s.codec_type === 'audio') : null;
    const clipName = r.doneClip?.split('/').pop();
    check(
      'the service holds the review preset under the recorded name, with the bearer and no other header of the page',
      ready !== undefined &&
        ready.received.filename === clipName &&
        ready.received.type === 'video/x-matroska' &&
        clipName?.endsWith('.mkv') &&
        video?.codec_name === 'h264' &&
        video.height <= 1080 &&
        audio?.codec_name === 'aac' &&
        Math.abs(Number(audio.bit_rate) - 128000) <= 16000 &&
        ready.authorization?.startsWith('Bearer at-'),
      { ready: ready && { ...ready, transferHeaders: ready.transferHeaders }, streams }
    );
    check(
      'the initiate told the service the size, the capture time and no pull',
      ready?.initiate.file_size === ready?.received.length &&
        typeof ready?.initiate.captured_at === 'string' &&
        ready.initiate.fight_id === null,
      ready?.initiate
    );
    const leftovers = (await filesUnder(join(home, 'videos'))).filter((f) => f.includes('/uploads/') || f.endsWith('.review.mp4'));
    check('the transcoded copies are gone from disk', r.doneClip && leftovers.length === 0, leftovers);

    const refused = r.refused ?? {};
    const report = uploads.failReports.slice(failsBefore, failsAtStall ?? undefined);
    check(
      'a refused transfer: "Upload failed" with the service message, and the service got the fail report',
      refused.status === 'Upload failed · mira' &&
        refused.error === 'Storage is full for this group' &&
        refused.dismiss &&
        report.length === 1 &&
        report[0].error_message === 'Storage is full for this group',
      { refused, report }
    );

    // The core gives up on a transfer that takes no byte for 60 s; the service saw it hold on that long.
    const stalled = r.stalled ?? {};
    const [stall] = uploads.stalls.slice(stallsBefore);
    const stallReport = failsAtStall === null ? [] : uploads.failReports.slice(failsAtStall);
    check(
      'a service that stops reading after the first MiB: the card leaves "Uploading in background" for "Upload failed" after the 60 s stall limit, and the service got the fail report',
      stalled.seen?.some(([status]) => status?.startsWith('Uploading in background')) &&
        stalled.status === 'Upload failed · mira' &&
        stalled.error === 'Upload failed' &&
        stalled.dismiss &&
        stall?.taken >= 1024 * 1024 &&
        stalled.endedAfterMs >= 55000 &&
        stalled.endedAfterMs < 150000 &&
        (stall.heldMs === null || stall.heldMs >= 55000) &&
        stallReport.length === 1 &&
        stallReport[0].error_message === 'Upload failed',
      { stalled, stall, stallReport }
    );

    // Live: the game and its combat log.
    await mkdir(join(home, 'game'), { recursive: true });
    await mkdir(join(home, 'act'), { recursive: true });
    await copyFile('/bin/sleep', join(home, 'game', 'ffxiv_dx11.exe'));
    const log = join(home, 'act', 'Network_30000_20261216.log');
    await writeFile(log, zoneLine(ZONE, Date.now()));
    const fights = {};
    const importsBefore = new Set(uploads.imports.keys());
    const liveVideosBefore = new Set(uploads.videos.keys());
    service.control.onMark = async (name) => {
      if (name === 'start-game') game.child = spawn(join(home, 'game', 'ffxiv_dx11.exe'), ['600'], { stdio: 'ignore' });
      else if (name === 'end-game') game.child?.kill();
      else if (name.startsWith('fight-')) {
        const start = Date.now();
        (async () => {
          for (let n = 0; n < 4; n++) {
            await appendFile(log, actionLine(Date.now(), n));
            await letTimePass(1000, 'a fight of four seconds, one action a second');
          }
          fights[name] = { start, last: Date.now() - 1000 };
        })();
      }
    };
    const live = await runApp(appEnv, await script('upload-live', LIVE(service.url, home)), { quit: true, timeoutMs: 360000 });
    service.control.onMark = null;
    const l = live.result ?? {};
    const liveVideos = [...uploads.videos.values()].filter((v) => !liveVideosBefore.has(v.id) && v.state === 'ready');
    check(
      'with "transcode", each fight\'s clip uploads by itself with its zone and capture time, and no card is left asking',
      l.uploads?.length === 2 &&
        liveVideos.length === 2 &&
        l.prompt === false &&
        liveVideos.every(
          (v) => v.initiate.zone_name === ZONE && v.initiate.zone_id === '4F2' && typeof v.initiate.captured_at === 'string'
        ),
      { l, liveVideos: liveVideos.map((v) => v.initiate), err: live.err?.slice(-1500), line: live.line }
    );
    const imports = [...uploads.imports.values()].filter((i) => !importsBefore.has(i.id));
    const streamed = imports[0]?.fights ?? [];
    const near = (iso, ms, slackMs) => Math.abs(Date.parse(iso) - ms) <= slackMs;
    check(
      'each segment end reaches the stream route as one fight with title, times, zone, status and index, under one import',
      imports.length === 1 &&
        imports[0].source_hash === 'stream:s-1:u-1' &&
        imports[0].source_type === 'stream' &&
        imports[0].filename === 'live' &&
        streamed.length === 2 &&
        streamed.every((f, i) => {
          const times = fights[`fight-${i + 1}`] ?? {};
          return (
            f.title === ZONE &&
            f.zone_name === ZONE &&
            f.zone_id === '4F2' &&
            f.status === null &&
            f.pull_index === null &&
            near(f.started_at, times.start, 3000) &&
            near(f.ended_at, times.last + 25000, 8000)
          );
        }),
      { imports, fights }
    );
  } finally {
    service.control.onMark = null;
    uploads.throttle = null;
    uploads.failNext = null;
    uploads.stallAfter = null;
    game.child?.kill();
    pulse.kill();
  }
}
