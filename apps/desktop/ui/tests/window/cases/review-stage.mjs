// The review stage under a long pull in the real window, in local mode: six linked POVs and
// 30,000 markers. The timeline card draws every marker (read back from its pixels) and names
// the one under the pointer; the clip plays; the six POVs are gone through one chip after
// another, each showing its own file at the clock's moment without loading it again; a POV that
// stood paused 20 s moves at once when it is switched in while playing; the Timeline tab lists
// every row; a pull without a POV shows its placeholder clear of the button.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { LOCAL_HELPERS } from './local.mjs';
import { mainWindow } from '../file-dialog.mjs';
import { PIN_HELPERS } from '../scrubber-pins.mjs';
import { makeVideo, run, startAudio } from './review.mjs';

export const PULL_START = Date.parse('2026-03-03T20:10:00.000Z');
export const POV_NAMES = ['Local Raider', 'Bo Tank', 'Cy Heal', 'Di Mage', 'Ed Bard', 'Fa Monk'];
const LETTERS = 'ABCDEF';

/**
 * Page text: a local session whose pull "lp-long" lasts `pullMs` with `count` markers and one
 * linked POV per file (each captured a second earlier than the one before), and an earlier pull
 * "lp-empty" that no POV covers. Most markers are abilities; every 97th is a death of an add and
 * every 1500th a phase; Bo Tank dies at 12 s and the pull wipes half a second before its end.
 */
export const SEED_LONG_PULL = (paths, count, pullMs) => `
await until(() => document.querySelector('.local-block .btn'), 'the Continue locally button');
document.querySelector('.local-block .btn').click();
await until(() => footer() === 'Local Raider', 'the local shell');
const doc = JSON.parse(await readLocalText());
const sid = doc.sessions[0].id;
const gid = doc.groups[0].id;
const iso = (ms) => new Date(ms).toISOString();
const P = ${PULL_START};
const names = ${JSON.stringify(POV_NAMES)};
names.slice(1).forEach((name, i) => doc.members[gid].push({ user_id: 'u-' + i, character_name: name, username: name.split(' ')[0].toLowerCase(), email: null, role: 'member', joined_at: iso(P) }));
const pull = (id, n, start, duration) => ({ id, session_id: sid, act_import_id: null, encounter_key: null, title: 'Pull ' + (n + 1), sort_order: n, pull_index: n + 1,
  status: null, duration_ms: duration, boss_hp_remaining_pct: null, phase_reached_key: null, note: null, fflogs_report_id: null, fflogs_fight_index: null,
  started_at: iso(start), ended_at: null, territory_name: null, source: 'manual', primary_act_import_id: null, tagged_by: null, tagged_at: null, created_at: iso(start) });
doc.pulls = [pull('lp-empty', 0, P - 3600000, 60000), pull('lp-long', 1, P, ${pullMs})];
const paths = ${JSON.stringify(paths)};
doc.videos = paths.map((path, i) => ({ id: 'pov-' + i, session_id: sid, uploader_id: i === 0 ? 'local-user' : 'u-' + (i - 1), player_name: names[i], s3_key: 'local:' + path,
  file_size_bytes: 1000, width: null, height: null, codec: null, duration_ms: ${pullMs} + 8000, state: 'ready', sync_offset_ms: 0, fight_id: null,
  captured_at: iso(P - 1000 * (i + 1)), created_at: iso(P - 1000 * (i + 1)) }));
const marker = (id, ms, type, label, metadata = null) => ({ id, session_id: sid, video_id: null, fight_id: 'lp-long', act_import_id: null, user_id: 'local-user',
  timestamp_ms: ms, marker_type: type, label, metadata, created_at: iso(P) });
const markers = [marker('m-pull', 0, 'pull', 'Pull')];
for (let i = 1; markers.length < ${count} - 2; i++) {
  // every generated marker comes before the wipe
  const ms = Math.round((i * (${pullMs} - 1000)) / ${count});
  if (ms === 12000) continue;
  if (i % 1500 === 0) markers.push(marker('m' + i, ms, 'phase', 'Phase ' + i / 1500));
  else if (i % 997 === 0) markers.push(marker('m' + i, ms, 'death', 'Add ' + i + ' died', { target_name: 'Add ' + i }));
  else markers.push(marker('m' + i, ms, 'ability', 'Cleave ' + i, { source_name: names[i % 6] }));
}
markers.push(marker('m-bo', 12000, 'death', 'Bo Tank died', { target_name: 'Bo Tank' }));
markers.push(marker('m-wipe', ${pullMs} - 500, 'wipe', 'Wipe'));
doc.markers = markers;
await writeLocalText(JSON.stringify(doc));
return { sid, gid, markers: markers.length };`;

const pageHelpers = (origin) => `${LOCAL_HELPERS}${PIN_HELPERS}
const $ = (s) => document.querySelector(s);
const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim());
const stage = () => $('.pov-stage');
const video = () => $('.stage-video');
const playhead = () => Number(stage()?.dataset.playhead);
const fileOf = (v) => decodeURIComponent(v.currentSrc).split('/').at(-1);
const mark = async (name) => {
  if (!name.startsWith('click:')) await frames().then(() => letTimePass(700, 'for the picture only'));
  return fetch('${origin}/__test/mark?name=' + encodeURIComponent(name));
};
const userClick = (element) => {
  const r = element.getBoundingClientRect();
  return mark('click:' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
};
async function go(path) {
  await until(() => footer() === 'Local Raider', 'the local shell');
  const a = document.createElement('a');
  a.href = path;
  document.body.appendChild(a);
  a.click();
  a.remove();
  await until(() => location.pathname + location.search === path, 'the page ' + path);
}
const doc = JSON.parse(await readLocalText());
const reviewPath = (pull) => '/static/' + doc.groups[0].id + '/session/' + doc.sessions[0].id + '?pull=' + pull;
/** The stage shows the active POV's picture at the clock's moment. */
const settled = (key) => {
  const v = video();
  return stage()?.dataset.activePov === key && stage().dataset.shownPov === key && v && v.readyState >= 2 && !v.seeking &&
    Math.abs(v.currentTime - (playhead() - Number(stage().dataset.offset))) <= 0.45;
};
`;

const LONG_PULL = (pullMs) => `
const seen = {};
try {
await go(reviewPath('lp-long'));
await until(() => scrubberCanvas()?.dataset.drawnWidth > 0 && Number(scrubberCanvas().dataset.markers) === 30000, 'the 30,000 pins drawn', 60000);
await until(() => document.querySelectorAll('.pov-chip').length === 6 && settled('pov-0'), 'the first POV at the pull start', 30000);
// Once the first has its picture, the other five load beside it.
await until(() => [...document.querySelectorAll('.stage-picture')].filter((e) => e.readyState >= 1).length === 6, 'the six POVs loaded', 30000);
// From here the POVs other than the first stand paused until a switch while playing.
const othersPausedAt = performance.now();
seen.chips = all('.pov-chip-name');
const length = ${pullMs} / 1000;
seen.pins = {
  markers: Number(scrubberCanvas().dataset.markers),
  columns: Number(scrubberCanvas().dataset.columns),
  width: scrubberTrack().clientWidth,
  death: pinColumnsOf('--lp-mark-death'),
  wipe: pinColumnsOf('--lp-mark-wipe'),
  ability: pinColumnsOf('--lp-ink-soft').length
};
seen.boAt = 12 / length;
seen.titleOnBo = await pinTitleAt(12 / length);
seen.titleOnWipe = await pinTitleAt(1 - 0.5 / length);
seen.near = all('[data-testid=near-playhead] .near-label');
await mark('review-stage-30000-markers.png');

// Play from the start: the clock and the active picture move on, and only it plays.
const elements = [...document.querySelectorAll('.stage-picture')];
const loads = new Map(elements.map((e) => [e, 0]));
for (const e of elements) e.addEventListener('loadstart', () => loads.set(e, loads.get(e) + 1));
const decoded = () => video().getVideoPlaybackQuality().totalVideoFrames;
const before = { clock: playhead(), frames: decoded() };
await userClick($('.stage-play'));
await until(() => $('.stage-play').title === 'Pause' && !video().paused, 'playing', 20000);
await until(() => playhead() >= before.clock + 3 && decoded() >= before.frames + 20, 'three seconds of playback', 90000);
seen.played = { clock: playhead() - before.clock, frames: decoded() - before.frames, playingElements: elements.filter((e) => !e.paused).length };
await mark('review-stage-playing.png');
$('.stage-play').click();
await until(() => video().paused && $('.stage-play').title === 'Play', 'paused');

// Paused: one chip after another, each shows its own file where the clock stands.
seen.switches = [];
for (const i of [1, 2, 3, 4, 5, 0]) {
  const key = 'pov-' + i;
  const element = document.querySelector('.stage-picture[data-picture="' + key + '"]');
  document.querySelector('.pov-chip[data-pov="' + key + '"]').click();
  await until(() => settled(key), 'the POV ' + key + ' at the clock', 20000);
  const shown = [...document.querySelectorAll('.stage-picture')].filter((e) => getComputedStyle(e).visibility === 'visible');
  seen.switches.push({ key, sameElement: video() === element, file: fileOf(video()), shown: shown.map((e) => e.dataset.picture),
    diff: Number((video().currentTime - (playhead() - Number(stage().dataset.offset))).toFixed(2)) });
  if (i === 3) await mark('review-stage-pov-d.png');
}
seen.reloads = [...loads.values()].reduce((a, b) => a + b, 0);
// While playing, a switch carries on playing in the new POV.
await userClick($('.stage-play'));
await until(() => !video().paused, 'playing again', 20000);
// A player that has stood paused a long while is the one that is slow to move again.
await letTimePass(Math.max(0, 20000 - (performance.now() - othersPausedAt)), 'the other players stand paused 20 s before they are switched in');
/**
 * A switch while playing, by a real click in the middle of the chip as a player makes it (a player
 * may start only at the user's hand, and the strip's scrollbar must not take the click): the time
 * until the new POV's own time moves, and whether a decoded picture stayed on screen meanwhile.
 */
async function switchWhilePlaying(key) {
  const t0 = performance.now();
  let blank = 0;
  let movingFrom = null;
  await userClick(document.querySelector('.pov-chip[data-pov="' + key + '"]'));
  await until(() => {
    const shown = [...document.querySelectorAll('.stage-picture')].filter((e) => getComputedStyle(e).visibility === 'visible');
    if (!shown.some((e) => e.readyState >= 2)) blank++;
    const v = video();
    if (stage().dataset.shownPov !== key || v.paused || v.seeking || v.readyState < 3) return false;
    movingFrom ??= v.currentTime;
    return v.currentTime >= movingFrom + 0.2;
  }, 'playing in ' + key, 60000);
  const movingMs = Math.round(performance.now() - t0);
  if (key === 'pov-2') await mark('review-stage-playing-switch.png');
  return { key, movingMs, blank, pausedS: Math.round((t0 - othersPausedAt) / 1000) };
}
// Back to the pull's start, so the clock runs on through both switches before the pull ends.
const track = $('[data-testid=pull-scrubber] .track').getBoundingClientRect();
for (const type of ['pointerdown', 'pointerup'])
  $('[data-testid=pull-scrubber] .track').dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: track.left + 2, clientY: track.top + 30, pointerId: 1 }));
await until(() => playhead() < 2 && !video().paused, 'the clock running from the start', 20000);
seen.playingSwitches = [await switchWhilePlaying('pov-4')];
const clockThen = playhead();
await until(() => playhead() >= clockThen + 1, 'the clock going on in POV E', 20000);
seen.playingSwitch = { file: fileOf(video()), playingElements: elements.filter((e) => !e.paused).map((e) => e.dataset.picture) };
seen.playingSwitches.push(await switchWhilePlaying('pov-2'));
$('.stage-play').click();
await until(() => video().paused, 'paused again');
seen.loadsWhilePlaying = Object.fromEntries(elements.map((e) => [e.dataset.picture, loads.get(e)]));
seen.pictures = document.querySelectorAll('.stage-picture').length;

// The Timeline tab: a few rows drawn, every row reachable, and a row still seeks.
document.querySelector('[data-tab=timeline]').click();
await until(() => document.querySelector('.tl-marker'), 'the Timeline rows');
const list = $('.tl-rows');
seen.table = { drawn: document.querySelectorAll('.tl-marker').length, first: $('.tl-marker .tl-label').textContent };
list.scrollTop = list.scrollHeight;
await until(() => [...document.querySelectorAll('.tl-marker .tl-label')].some((l) => l.textContent === 'Wipe'), 'the last row in view');
await frames();
seen.table.drawnAtEnd = document.querySelectorAll('.tl-marker').length;
const rows = [...document.querySelectorAll('.tl-marker')];
seen.table.last = rows.at(-1).querySelector('.tl-label').textContent;
seen.table.heights = [...new Set(rows.map((r) => r.getBoundingClientRect().height))];
seen.table.lastVisible = rows.at(-1).getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom + 1;
await mark('review-stage-timeline-end.png');
rows.at(-1).click();
await until(() => stage() && settled(stage().dataset.activePov), 'the Video tab at the wipe', 20000);
seen.afterRow = { clock: playhead(), scrubber: $('[data-testid=scrubber-clock]').textContent };

// A pull that no POV covers: the placeholder's sign is drawn and its text stands clear of the button.
// The review page picks its pull when it opens: from another page.
await go('/');
await go(reviewPath('lp-empty'));
await until(() => $('.stage-placeholder') && $('.review-head .eyebrow')?.textContent === 'Pull #1', 'the placeholder');
const text = $('.stage-placeholder-text').getBoundingClientRect();
const button = $('.stage-play').getBoundingClientRect();
const sign = $('.stage-placeholder .viewdata-sign svg').getBoundingClientRect();
seen.placeholder = { text: $('.stage-placeholder-text').textContent.replace(/\\s+/g, ' ').trim(), clear: text.top >= button.bottom || text.bottom <= button.top, sign: [sign.width, sign.height] };
await mark('review-stage-placeholder.png');
} catch (error) {
  // what the window showed where the walk stopped
  seen.error = String(error?.message ?? error);
  await mark('review-stage-stopped.png');
}
return seen;`;

export default async function reviewStageCases({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const folder = join(home, 'Videos', 'tarvio');
  await mkdir(folder, { recursive: true });
  const paths = [...LETTERS].map((letter) => join(folder, `pov-${letter.toLowerCase()}.mp4`));
  await Promise.all(paths.map((path, i) => makeVideo(path, LETTERS[i])));
  // The files are 30 s long and begin 1 to 6 s before the pull: the pull ends inside each.
  const pullMs = 20000;
  const stopAudio = await startAudio(env);
  service.control.onMark = async (name) => {
    if (!name.startsWith('click:')) {
      await run('import', ['-window', 'root', join(resultsDir, name)], env);
      return;
    }
    const [x, y] = name.slice(6).split(',');
    const window = await mainWindow(env);
    await run('xdotool', ['mousemove', '--window', window, x, y, 'click', '1'], env);
  };
  const helpers = pageHelpers(origin);
  try {
    const setUp = await runApp(env, await script('review-stage-set-up', `${LOCAL_HELPERS}${SEED_LONG_PULL(paths, 30000, pullMs)}`), {
      quit: true
    });
    check('review stage: a pull with six POVs and 30,000 markers is set up', setUp.result?.markers === 30000, setUp);

    const long = await runApp(env, await script('review-stage', `${helpers}${LONG_PULL(pullMs)}`), { quit: true, timeoutMs: 300000 });
    const s = long.result ?? {};
    const p = s.pins ?? {};
    const near = (a, b) => Math.abs(a - b) <= 3 / (p.width || 1);
    check(
      'review stage: the timeline card draws 30,000 markers as one pin per pixel column, deaths and the wipe in their colours',
      p.markers === 30000 &&
        p.columns > 0 &&
        p.columns <= p.width + 1 &&
        p.ability > 0 &&
        p.death?.some((x) => near(x, s.boAt)) &&
        p.wipe?.length === 1 &&
        near(p.wipe[0], 1 - 0.5 / (pullMs / 1000)),
      { pins: p, boAt: s.boAt, error: s.error, line: long.line, err: long.err?.slice(-800) }
    );
    check(
      'review stage: a pin under the pointer names its markers',
      s.titleOnBo?.split('\n').includes('0:12 · Bo Tank died') && s.titleOnWipe?.split('\n').includes('0:19 · Wipe'),
      { titleOnBo: s.titleOnBo, titleOnWipe: s.titleOnWipe }
    );
    check('review stage: the near-playhead card lists the six markers at the start', s.near?.length === 6 && s.near[0] === 'Pull', s.near);
    check(
      'review stage: the pull plays under its 30,000 markers, one picture at a time',
      s.played?.clock >= 3 && s.played.frames >= 20 && s.played.playingElements === 1,
      s.played
    );
    const switches = s.switches ?? [];
    check(
      'review stage: the six POVs one chip after another each show their own file at the clock, without loading it again',
      switches.length === 6 &&
        switches.every(
          (w, n) => w.sameElement && w.file === `pov-${'bcdefa'[n]}.mp4` && w.shown.join() === w.key && Math.abs(w.diff) <= 0.45
        ) &&
        s.reloads === 0,
      { switches, reloads: s.reloads }
    );
    check(
      'review stage: a real click in the middle of a chip while playing switches, and the new POV plays on alone',
      s.playingSwitch?.file === 'pov-e.mp4' && s.playingSwitch.playingElements.join() === 'pov-4',
      s.playingSwitch
    );
    const moving = s.playingSwitches ?? [];
    console.log(`     switches while playing (ms from the click until the new POV's time moves): ${JSON.stringify(moving)}`);
    check(
      // How soon it moves is the review benchmark's figure (printed above): a loaded machine sets it here.
      'review stage: a POV that sat paused 20 s moves on a switch while playing, every time, the picture before it on screen meanwhile',
      moving.length === 2 &&
        moving.every((w) => w.pausedS >= 20 && w.blank === 0) &&
        // only the two switched in loaded their file again, each once, and no player was added
        Object.entries(s.loadsWhilePlaying ?? {}).every(([key, n]) => n === (key === 'pov-4' || key === 'pov-2' ? 1 : 0)) &&
        s.pictures === 6,
      { playingSwitches: moving, loads: s.loadsWhilePlaying, pictures: s.pictures, error: s.error }
    );
    const t = s.table ?? {};
    check(
      'review stage: the Timeline tab draws the rows in view of 30,000, reaches the last, and a row seeks',
      t.drawn > 0 &&
        t.drawn < 200 &&
        t.drawnAtEnd < 200 &&
        t.first === 'Pull' &&
        t.last === 'Wipe' &&
        t.lastVisible &&
        t.heights?.length === 1 &&
        s.afterRow?.clock === 19.5,
      { table: t, afterRow: s.afterRow }
    );
    check(
      'review stage: a pull without a POV shows the placeholder with its sign drawn, its text clear of the play button',
      s.placeholder?.text === '⌗ No POV selected · no POV selected' && s.placeholder.clear && s.placeholder.sign?.every((d) => d >= 8),
      { placeholder: s.placeholder, error: s.error }
    );
  } finally {
    stopAudio();
    service.control.onMark = null;
  }
}
