// The review stage in the application's own window (WebKitGTK under Xvfb, local mode) against the
// same video in a plain page of the same host (the fixture window): decoded frames a second of the
// playing POV and the gaps between its frames, with a pull of 1,836 and of 30,000 markers; the
// time the review page takes to open, a seek from the timeline card, a POV switch (paused and
// while playing) and a scrubber drag reaching the screen; the web process's memory.
//
//   node bench/review-window.mjs --window ../../../build/tarvio-ui-window --fixture ../../../build/tarvio-fixture-window
//     [--markers 1836,30000] [--seconds 12] [--size 1280x720] [--length 120] [--open-only]
//
// With --open-only it measures only the opening: its steps as the page marks them (the reads, the
// markers made, the pins drawn, each POV's element, metadata and first picture) and the times the
// page's thread was held longer than 50 ms meanwhile.
//
// Run it through scripts/isolated.sh: it listens on the window build's fixed port.
import { execFileSync, spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { appEnv, HELPERS, startX } from '../tests/window/run.mjs';
import { LOCAL_KV } from '../tests/window/local-mode.mjs';
import { run, startAudio } from '../tests/window/cases/review.mjs';
import { SEED_LONG_PULL } from '../tests/window/cases/review-stage.mjs';

const { values: options } = parseArgs({
  options: {
    window: { type: 'string' },
    fixture: { type: 'string' },
    markers: { type: 'string', default: '1836,30000' },
    seconds: { type: 'string', default: '12' },
    size: { type: 'string', default: '1280x720' },
    length: { type: 'string', default: '120' },
    'open-only': { type: 'boolean', default: false }
  }
});
if (!options.window || !options.fixture) {
  console.error('usage: node bench/review-window.mjs --window BUILD/tarvio-ui-window --fixture BUILD/tarvio-fixture-window');
  process.exit(2);
}
const PORT = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47813);
const ORIGIN = `http://127.0.0.1:${PORT}`;
const PLAY_SECONDS = Number(options.seconds);
const LENGTH_S = Number(options.length);
const OPEN_ONLY = options['open-only'];
const POVS = 6;

// Page text both pages share: the playing video's decoded frames and the gaps between the frames
// it presents, and the time until a seeked picture is on screen.
const MEASURE = `
const summary = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const at = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null);
  return { n: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted.at(-1) ?? null };
};
const round = (x) => (x === null ? null : Math.round(x * 10) / 10);
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
/**
 * Decoded frames a second while it plays for 'seconds', and the gaps between new pictures: the
 * page looks at the decoded-frame count every few milliseconds and notes when it grows (frame
 * callbacks never come where the view draws without compositing). The gaps between the page's
 * own frames are noted too.
 */
async function playback(video, seconds) {
  const started = video.currentTime;
  const state = () => JSON.stringify({ time: video.currentTime, paused: video.paused, ready: video.readyState, network: video.networkState, seeking: video.seeking, error: video.error?.code ?? null });
  // Where the sound goes to an idle null sink (as under Xvfb here), a player that sat paused can
  // take about as long again before its clock moves: only the playing itself is measured.
  await until(() => video.currentTime > started + 0.5, 'playback under way from ' + started, 120000).catch((error) => {
    throw new Error(error.message + ' ' + state());
  });
  const pictureGaps = [];
  const pageGaps = [];
  let running = true;
  let lastPage = null;
  const onPage = (now) => {
    if (lastPage !== null) pageGaps.push(now - lastPage);
    lastPage = now;
    if (running) requestAnimationFrame(onPage);
  };
  requestAnimationFrame(onPage);
  const q0 = video.getVideoPlaybackQuality();
  const t0 = performance.now();
  const m0 = video.currentTime;
  let count = q0.totalVideoFrames;
  let lastPicture = t0;
  for (const end = t0 + seconds * 1000; performance.now() < end; await new Promise((r) => setTimeout(r, 2))) {
    const now = performance.now();
    const frames = video.getVideoPlaybackQuality().totalVideoFrames;
    if (frames > count) {
      pictureGaps.push(now - lastPicture);
      lastPicture = now;
      count = frames;
    }
  }
  const q1 = video.getVideoPlaybackQuality();
  const elapsed = (performance.now() - t0) / 1000;
  running = false;
  const gaps = summary(pictureGaps.slice(1));
  return {
    decodedFps: round((q1.totalVideoFrames - q0.totalVideoFrames) / elapsed),
    droppedFrames: q1.droppedVideoFrames - q0.droppedVideoFrames,
    mediaRate: round((video.currentTime - m0) / elapsed),
    frameGapP50: round(gaps.p50), frameGapP95: round(gaps.p95), frameGapMax: round(gaps.max),
    pageGapP95: round(summary(pageGaps).p95), pageGapMax: round(summary(pageGaps).max)
  };
}
/** Like until, but looks every few milliseconds: for the waits that are measured. */
async function soon(test, what, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(4)) if (test()) return;
  throw new Error('timed out waiting for ' + what);
}
const settledAt = (video, target) => video.readyState >= 2 && !video.seeking && Math.abs(video.currentTime - target) <= 0.45;
`;

// --- the plain page: six videos of the same files in the fixture window --------------------------
const PLAIN = (paths, size) => `${HELPERS}${MEASURE}
const urls = ${JSON.stringify(paths)}.map((p) => window.__TARVIO__.convertFileSrc(p));
document.body.innerHTML = '';
document.body.style.margin = '0';
document.body.style.background = '#000';
const videos = urls.map((url, i) => {
  const v = document.createElement('video');
  v.src = url;
  v.preload = 'metadata';
  v.playsInline = true;
  v.style.cssText = 'position:absolute;left:0;top:0;width:${size.width}px;height:${size.height}px;object-fit:contain;background:#000;visibility:' + (i ? 'hidden' : 'visible');
  document.body.appendChild(v);
  return v;
});
const figures = {};
const opened = performance.now();
await soon(() => videos[0].readyState >= 2, 'the first picture');
figures.firstPictureMs = Math.round(performance.now() - opened);
await until(() => videos.every((v) => v.readyState >= 2), 'the six videos loaded', 30000);
// Seeks of the shown video while paused, to the same moments as in the application.
const seeks = [];
for (const target of [20, 45, 70, 95, 30]) {
  const t0 = performance.now();
  videos[0].currentTime = target;
  await soon(() => settledAt(videos[0], target), 'the seek to ' + target);
  await painted();
  seeks.push(performance.now() - t0);
  await sleep(300);
}
figures.seekMs = summary(seeks);
// All six seeked at once: what a switch would cost if each had to find its moment.
const t0 = performance.now();
videos.forEach((v) => (v.currentTime = 50));
await soon(() => videos.every((v) => settledAt(v, 50)), 'six seeks');
await painted();
figures.sixSeeksMs = performance.now() - t0;
videos[0].currentTime = 2;
await until(() => settledAt(videos[0], 2), 'back to the start', 20000);
await videos[0].play();
figures.playback = await playback(videos[0], ${PLAY_SECONDS});
videos[0].pause();
return figures;`;

// --- the application: the review page of a pull with six POVs and N markers ---------------------
const APP = (count) => `${HELPERS}${LOCAL_KV}${MEASURE}
const $ = (s) => document.querySelector(s);
const stage = () => $('.pov-stage');
const video = () => $('.stage-video');
const playhead = () => Number(stage()?.dataset.playhead);
const tell = (name) => fetch('${ORIGIN}/__test/mark?name=' + encodeURIComponent(name)).then((r) => r.text());
const userClick = (element) => {
  const r = element.getBoundingClientRect();
  return tell('click:' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
};
const target = () => playhead() - Number(stage().dataset.offset);
/** The page at rest: no player seeking (the kept POVs follow a moved clock a moment later) for half a second. */
async function idle() {
  await sleep(1000);
  for (let still = 0; still < 5; await sleep(100)) still = [...document.querySelectorAll('video')].some((v) => v.seeking) ? 0 : still + 1;
}
/** The stage shows the active POV's picture at the clock's moment. */
const settled = (key) => stage()?.dataset.activePov === key && (stage().dataset.shownPov === undefined || stage().dataset.shownPov === key) &&
  video() && settledAt(video(), target());
await until(() => footer() === 'Local Raider', 'the local shell', 30000);
const doc = JSON.parse(await readLocalText());
const figures = { rss: {} };
await sleep(1000);
figures.rss.home = Number(await tell('rss'));
// Open: from the click on a link to the page with its pins drawn, its near card and the first picture.
const path = '/static/' + doc.groups[0].id + '/session/' + doc.sessions[0].id + '?pull=lp-long';
const t0 = performance.now();
const a = document.createElement('a');
a.href = path;
document.body.appendChild(a);
a.click();
a.remove();
const pinsDrawn = () => {
  const canvas = $('[data-testid=pull-scrubber] .pins');
  if (canvas) return canvas.dataset.drawnWidth > 0 && Number(canvas.dataset.markers) === ${count};
  return document.querySelectorAll('[data-testid=pull-scrubber] .pin').length === ${count};
};
// Each step of the opening, when it is first seen.
const steps = { page: () => $('.review-page'), pull: () => $('[data-testid=pull-scrubber]'), chips: () => document.querySelectorAll('.pov-chip').length === ${POVS},
  near: () => document.querySelectorAll('[data-testid=near-playhead] .near-row').length === 6, pins: pinsDrawn, metadata: () => video()?.readyState >= 1, picture: () => settled('pov-0') };
figures.openSteps = {};
// The page's thread held longer than 50 ms: [from, for how long], from the click.
let lastLook = performance.now();
figures.openBlocked = [];
await soon(() => {
  const now = performance.now();
  if (now - lastLook > 50) figures.openBlocked.push([Math.round(lastLook - t0), Math.round(now - lastLook)]);
  lastLook = now;
  for (const [name, seen] of Object.entries(steps)) if (!(name in figures.openSteps) && seen()) figures.openSteps[name] = Math.round(performance.now() - t0);
  return Object.keys(figures.openSteps).length === Object.keys(steps).length;
}, 'the review page open', 120000);
figures.pinsMs = figures.openSteps.pins;
await painted();
figures.openMs = Math.round(performance.now() - t0);
// The page's own marks of the opening, from the click.
figures.marks = performance.getEntriesByType('mark').filter((m) => m.startTime >= t0 && m.name.startsWith('review:')).map((m) => [m.name.slice(7), Math.round(m.startTime - t0)]);
if (${OPEN_ONLY}) return figures;
// The other POVs load once the first has its picture; the figures below start once they have.
await until(() => [...document.querySelectorAll('video')].filter((v) => v.readyState >= 2).length >= (stage().dataset.shownPov === undefined ? 1 : ${POVS}), 'the POVs loaded', 60000);
await idle();
figures.rss.opened = Number(await tell('rss'));

// Seeks from the timeline card, paused: a press on the track at the moment's place.
const track = $('[data-testid=pull-scrubber] .track');
const seeks = [];
const seekSteps = [];
for (const second of [20, 45, 70, 95, 30]) {
  const box = track.getBoundingClientRect();
  const x = box.left + (second / ${LENGTH_S}) * box.width;
  const t1 = performance.now();
  track.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: x, clientY: box.top + 30, pointerId: 1 }));
  track.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x, clientY: box.top + 30, pointerId: 1 }));
  const step = {};
  await soon(() => {
    if (step.clock === undefined && playhead() === second) step.clock = performance.now() - t1;
    if (step.seeking === undefined && video().seeking) step.seeking = performance.now() - t1;
    return playhead() === second && settled(stage().dataset.activePov);
  }, 'the seek to ' + second);
  await painted();
  seeks.push(performance.now() - t1);
  seekSteps.push({ clock: Math.round(step.clock), seeking: Math.round(step.seeking), done: Math.round(performance.now() - t1) });
  await idle();
}
figures.seekMs = summary(seeks);
figures.seekSteps = seekSteps;

// A drag: each pointer move until the clock it asks for is painted.
const drags = [];
{
  const box = track.getBoundingClientRect();
  const at = (s) => box.left + (s / ${LENGTH_S}) * box.width;
  track.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: at(10), clientY: box.top + 30, pointerId: 1 }));
  for (let s = 12; s <= 40; s += 2) {
    const t1 = performance.now();
    track.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: at(s), clientY: box.top + 30, pointerId: 1 }));
    await soon(() => playhead() === s, 'the drag to ' + s);
    await painted();
    drags.push(performance.now() - t1);
  }
  track.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: at(40), clientY: box.top + 30, pointerId: 1 }));
}
figures.dragMs = summary(drags);
await idle();

// The six POVs one chip after another, paused.
const chips = [...document.querySelectorAll('.pov-chip')].map((c) => c.dataset.pov);
const switches = [];
const tAll = performance.now();
for (const key of [...chips.slice(1), chips[0]]) {
  const t1 = performance.now();
  document.querySelector('.pov-chip[data-pov="' + key + '"]').click();
  await soon(() => settled(key), 'the POV ' + key);
  await painted();
  switches.push(performance.now() - t1);
}
figures.switchAllMs = Math.round(performance.now() - tAll);
figures.switchMs = summary(switches);

// Play from near the start.
track.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: track.getBoundingClientRect().left + 2, clientY: track.getBoundingClientRect().top + 30, pointerId: 1 }));
track.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: 0, clientY: 0, pointerId: 1 }));
await until(() => settled(stage().dataset.activePov), 'back at the start', 20000);
await sleep(1000);
await userClick($('.stage-play'));
await until(() => $('.stage-play').title === 'Pause' && !video().paused, 'playing', 20000);
figures.playback = await playback(video(), ${PLAY_SECONDS});
figures.rss.playing = Number(await tell('rss'));
// Switches while playing: from the chip's click until the new POV plays at the clock.
const playingSwitches = [];
const shownAt = [];
try {
  for (const key of chips.slice(1, 4)) {
    const t1 = performance.now();
    const clock = playhead();
    // a real click: a player may start only at the user's hand
    await userClick(document.querySelector('.pov-chip[data-pov="' + key + '"]'));
    // the new picture is on screen at once; it plays once the clock, which follows it, moves on
    await soon(() => settled(key), 'the POV ' + key);
    shownAt.push(performance.now() - t1);
    await soon(() => !video().paused && playhead() >= clock + 0.3, 'playing in ' + key, 120000);
    await painted();
    playingSwitches.push(performance.now() - t1);
    await sleep(1500);
  }
} catch (error) {
  const v = video();
  figures.switchPlayingError = String(error.message ?? error) + ' ' + JSON.stringify({ active: stage().dataset.activePov, shown: stage().dataset.shownPov, ready: v?.readyState, seeking: v?.seeking,
    paused: v?.paused, time: v?.currentTime, target: target(), playing: $('.stage-play').title === 'Pause', alert: $('.stage-error')?.textContent ?? null });
}
figures.switchPlayingMs = summary(playingSwitches);
figures.switchPlayingShownMs = summary(shownAt);
$('.stage-play').click();
figures.rss.end = Number(await tell('rss'));
const viewport = $('.stage-viewport').getBoundingClientRect();
figures.stage = { width: viewport.width, height: viewport.height };
return figures;`;

/** The web processes a window started. */
async function webProcesses(appPid) {
  const found = [];
  for (const pid of await readdir('/proc').catch(() => [])) {
    if (!/^\d+$/.test(pid)) continue;
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    if (/^Name:\s+WebKitWebProces/m.test(status) && new RegExp(`^PPid:\\s+${appPid}$`, 'm').test(status)) found.push(pid);
  }
  return found;
}

async function rssOf(pids) {
  let total = 0;
  for (const pid of pids) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    total += Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024;
  }
  return total;
}

/** Runs one window with a page script; answers the script's result, the web process's peak RSS. */
async function runWindow(binary, env, scriptText, onMark, timeoutMs = 600000) {
  const script = join(env.HOME, `bench-${Date.now()}.js`);
  await writeFile(script, scriptText);
  const app = spawn(resolve(binary), [], {
    env: { ...env, TARVIO_TEST_SCRIPT_FILE: script, TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let out = '';
  let err = '';
  let peak = 0;
  const sampler = setInterval(async () => (peak = Math.max(peak, await rssOf(await webProcesses(app.pid)))), 200);
  onMark.current = async (name) => {
    if (name === 'rss') return String(await rssOf(await webProcesses(app.pid)));
    if (name.startsWith('click:')) {
      const [x, y] = name.slice(6).split(',');
      const window = (await run('xdotool', ['search', '--name', '^Tarvio$'], env)).out.trim().split('\n')[0];
      await run('xdotool', ['mousemove', '--window', window, x, y, 'click', '1'], env);
    }
    return 'ok';
  };
  app.stdout.on('data', (d) => (out += d));
  app.stderr.on('data', (d) => (err += d));
  const timer = setTimeout(() => app.kill('SIGKILL'), timeoutMs);
  const code = await new Promise((r) => app.on('exit', r));
  clearTimeout(timer);
  clearInterval(sampler);
  const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
  if (!line?.startsWith('TEST-RESULT ')) throw new Error(`the window ended (${code}) with ${line ?? 'no result'}: ${err.slice(-800)}`);
  return { ...JSON.parse(line.slice(12)), peakRss: peak };
}

async function makeVideos(folder, size) {
  const first = join(folder, 'pov-a.mp4');
  // Like a recording: 30 frames a second, a key frame every 2 s, moving content, AAC sound.
  const made = await run(
    'ffmpeg',
    [
      '-hide_banner',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      `testsrc2=size=${size}:rate=30`,
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:sample_rate=48000',
      '-t',
      String(LENGTH_S + 10),
      '-c:v',
      'libx264',
      '-preset',
      'veryfast',
      '-crf',
      '26',
      '-pix_fmt',
      'yuv420p',
      '-g',
      '60',
      '-c:a',
      'aac',
      '-b:a',
      '96k',
      '-movflags',
      '+faststart',
      first
    ],
    process.env,
    900000
  );
  if (made.code !== 0) throw new Error(`ffmpeg: ${made.out}`);
  const paths = [first];
  for (const letter of 'bcdef'.slice(0, POVS - 1)) {
    const path = join(folder, `pov-${letter}.mp4`);
    await copyFile(first, path);
    paths.push(path);
  }
  return paths;
}

/** The opening's steps as the page marked them, and its thread's long holds. */
function openBreakdown(app) {
  const blocked = app.openBlocked ?? [];
  const held = blocked.reduce((sum, [, ms]) => sum + ms, 0);
  const longest = blocked.reduce((most, [, ms]) => Math.max(most, ms), 0);
  const seen = Object.entries(app.openSteps ?? {})
    .map(([name, ms]) => `${name} ${(ms / 1000).toFixed(2)}`)
    .join(', ');
  const steps = (app.marks ?? []).map(([name, ms]) => `${name} ${(ms / 1000).toFixed(2)}`).join(', ');
  return `open ${(app.openMs / 1000).toFixed(2)} s; seen: ${seen}; marks: ${steps}; the page's thread held > 50 ms ${blocked.length} times, ${(held / 1000).toFixed(2)} s in all, longest ${longest} ms`;
}

const mb = (bytes) => `${Math.round(bytes / 1048576)} MB`;
const load = () => execFileSync('uptime', { encoding: 'utf8' }).trim();

async function main() {
  const home = await mkdtemp(join(tmpdir(), 'tarvio-bench-review-'));
  const folder = join(home, 'Videos', 'tarvio');
  await mkdir(folder, { recursive: true });
  const x = await startX();
  const env = appEnv(home, x.display);
  const stopAudio = await startAudio(env);
  const onMark = { current: null };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, ORIGIN);
    const answer = url.pathname === '/__test/mark' && onMark.current ? await onMark.current(url.searchParams.get('name') ?? '') : 'ok';
    response.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' }).end(answer);
  });
  await new Promise((r) => server.listen(PORT, '127.0.0.1', r));
  try {
    console.log(`generating ${POVS} videos of ${LENGTH_S + 10} s at ${options.size}, 30 fps…`);
    const paths = await makeVideos(folder, options.size);
    const counts = options.markers.split(',').map(Number);
    const lines = [];
    for (const count of counts) {
      // A fresh local document for each size: set up in one run, measured in the next.
      await rm(join(home, 'data'), { recursive: true, force: true });
      await rm(join(home, 'config'), { recursive: true, force: true });
      const seed = `${HELPERS}${LOCAL_KV}${SEED_LONG_PULL(paths, count, LENGTH_S * 1000)}`;
      const seeded = await runWindow(options.window, env, seed, onMark);
      if (seeded.markers !== count) throw new Error(`seeded ${seeded.markers} markers, not ${count}`);
      const app = await runWindow(options.window, env, APP(count), onMark);
      const appLoad = load();
      console.log(`app, ${count} markers: ${JSON.stringify(app)}`);
      console.log(`${count} markers, the opening: ${openBreakdown(app)}; load ${appLoad}`);
      if (OPEN_ONLY) continue;
      // The plain page right after, on a machine as loaded, with its video as large as the stage's.
      const plain = await runWindow(
        options.fixture,
        env,
        PLAIN(paths, { width: Math.round(app.stage.width), height: Math.round(app.stage.height) }),
        onMark
      );
      console.log(`plain page: ${JSON.stringify(plain)}`);
      lines.push({ count, app, plain, appLoad, plainLoad: load() });
    }

    console.log('\nreview stage in the window against a plain page of the same host, run right after it (goals in brackets)');
    for (const { count, app, plain, appLoad, plainLoad } of lines) {
      const ref = plain.playback;
      const p = app.playback;
      console.log(
        `plain page: ${ref.decodedFps} decoded fps, frame gaps p50 ${ref.frameGapP50} / p95 ${ref.frameGapP95} / max ${ref.frameGapMax} ms, page frame gaps p95 ${ref.pageGapP95} ms, first picture ${plain.firstPictureMs} ms after its element, seek p50 ${Math.round(plain.seekMs.p50)} ms, six seeks at once ${Math.round(plain.sixSeeksMs)} ms, web process peak ${mb(plain.peakRss)}; load ${plainLoad}`
      );
      console.log(
        `${count} markers: ${p.decodedFps} decoded fps = ${(p.decodedFps / ref.decodedFps).toFixed(2)} × [≥ 0.95], frame gaps p50 ${p.frameGapP50} / p95 ${p.frameGapP95} / max ${p.frameGapMax} ms, page frame gaps p95 ${p.pageGapP95} ms; ` +
          `open ${(app.openMs / 1000).toFixed(2)} s [≤ 2 s] (${Object.entries(app.openSteps ?? {})
            .map(([k, v]) => `${k} ${(v / 1000).toFixed(2)}`)
            .join(', ')}); seek p50 ${Math.round(app.seekMs.p50)} ms = ${(app.seekMs.p50 / plain.seekMs.p50).toFixed(2)} × [≤ 1.5 ×]; ` +
          `POV switch p50 ${Math.round(app.switchMs.p50)} / max ${Math.round(app.switchMs.max)} ms [≤ 150 ms], six in turn ${app.switchAllMs} ms; while playing: on screen p50 ${Math.round(app.switchPlayingShownMs?.p50)} ms, playing on ${app.switchPlayingError ? app.switchPlayingError : 'p50 ' + Math.round(app.switchPlayingMs.p50) + ' ms'}; drag to screen p50 ${Math.round(app.dragMs.p50)} / max ${Math.round(app.dragMs.max)} ms; ` +
          `web process ${mb(app.rss.home)} at home, ${mb(app.rss.opened)} open, ${mb(app.rss.playing)} playing, peak ${mb(app.peakRss)}; load ${appLoad}`
      );
    }
    console.log(`load: ${load()}`);
  } finally {
    stopAudio();
    server.close();
    x.stop();
    await rm(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

main().catch((error) => {
  console.error(error?.stack ?? error);
  process.exit(1);
});
