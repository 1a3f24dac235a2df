// The review page the day after, in the real window, in local mode: a video linked from outside
// the recordings folder through the native picker plays after a restart, as does a clip in a
// custom output folder (also listed under "Recent local captures" before any recording), while a
// file never picked does not; an MKV (H.264/AAC) of another recorder linked to a chosen pull is
// found on that pull and plays as it is, with no copy written beside it; "Export clip" cuts the
// POV's file where the stage shows the pull.
import { spawn } from 'node:child_process';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { LOCAL_HELPERS } from './local.mjs';
import { makeVideo, run, startAudio } from './review.mjs';
import { answerFileDialog } from '../file-dialog.mjs';

const PULL_START = Date.parse('2026-02-02T20:10:00.000Z');
const EARLY_S = 18; // the linked POV began this long before its pull

const helpers = (origin) => `${LOCAL_HELPERS}
const KEY = 'tarvio.localRaid.db.v1';
const readDoc = async () => JSON.parse(await readLocalText());
const $ = (s) => document.querySelector(s);
const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim());
const stage = () => $('.pov-stage');
const video = () => $('.stage-video');
const mark = async (name) => {
  await frames().then(() => letTimePass(700, 'for the picture only'));
  return fetch('${origin}/__test/mark?name=' + encodeURIComponent(name));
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
const reviewOf = async (pull) => {
  const doc = await readDoc();
  // The review page picks its pull when it opens: from another page.
  if (location.pathname !== '/') await go('/');
  await go('/static/' + doc.groups[0].id + '/session/' + doc.sessions[0].id + '?pull=' + pull);
  await until(() => stage() && $('.review-head .eyebrow'), 'the review of ' + pull, 20000);
};
// The POV on the stage once its video has loaded, or failed to.
async function showPov(key) {
  document.querySelector('[data-pov="' + key + '"]').click();
  await until(() => stage().dataset.activePov === key && video() && (video().readyState >= 2 || video().error || $('.stage-error')), 'the POV ' + key, 20000);
  // A video that failed has its alert on the stage; one that loaded has none (read below as it is).
  await waitFor(() => (video().error ? $('.stage-error') : video().readyState >= 2 && !$('.stage-error')), 5000);
  return { key, ready: video().readyState, error: video().error?.code ?? null, alert: $('.stage-error')?.textContent ?? null, time: video().currentTime };
}
`;

const SET_UP = (paths) => `
await until(() => document.querySelector('.local-block .btn'), 'the Continue locally button');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: ${JSON.stringify(paths.clips)} }));
document.querySelector('.local-block .btn').click();
await until(() => footer() === 'Local Raider', 'the local shell');
const doc = await readDoc();
const sid = doc.sessions[0].id;
const iso = (ms) => new Date(ms).toISOString();
const P = ${PULL_START};
const pull = (id, n, start) => ({ id, session_id: sid, act_import_id: null, encounter_key: null, title: 'Pull ' + (n + 1), sort_order: n, pull_index: n + 1,
  status: null, duration_ms: 90000, boss_hp_remaining_pct: null, phase_reached_key: null, note: null, fflogs_report_id: null, fflogs_fight_index: null,
  started_at: iso(start), ended_at: null, territory_name: null, source: 'manual', primary_act_import_id: null, tagged_by: null, tagged_at: null, created_at: iso(start) });
// Records that name files directly, as a link made elsewhere would: the page cannot admit them.
const row = (id, path, fight) => ({ id, session_id: sid, uploader_id: 'local-user', player_name: 'Local Raider', s3_key: 'local:' + path,
  file_size_bytes: 1000, width: null, height: null, codec: null, duration_ms: 30000, state: 'ready', sync_offset_ms: 0, fight_id: fight,
  captured_at: iso(P - 300000 - 2000), created_at: iso(P) });
doc.pulls = [pull('lp-1', 0, P - 300000), pull('lp-2', 1, P)];
doc.videos = [row('lv-clip', ${JSON.stringify(paths.clip)}, 'lp-1'), row('lv-never', ${JSON.stringify(paths.never)}, 'lp-1')];
doc.comments = [{ id: 'c-five', session_id: sid, user_id: 'local-user', parent_id: null, timestamp_ms: 5000, body: 'here', created_at: iso(P), updated_at: iso(P) }];
await writeLocalText(JSON.stringify(doc));
return { sid };`;

// "+ Upload POV" on a pull, with the chosen pull and the file typed into the native picker.
const LINK = (pullId) => `
await reviewOf('lp-2');
$('[data-action=upload-pov]').click();
await until(() => $('.review-dialog select[name=pull]'), 'the upload dialog');
const select = $('.review-dialog select[name=pull]');
select.value = ${JSON.stringify(pullId)};
select.dispatchEvent(new Event('change', { bubbles: true }));
$('[data-action=pick-file]').click();
await until(() => $('[data-testid=capture-estimate]') && !$('[data-action=pick-file]').disabled, 'the capture-time estimate', 200000);
const seen = { estimate: $('[data-testid=capture-estimate]').textContent, file: $('.upload-name').textContent };
$('[data-action=submit-upload]').click();
await until(() => !$('.review-dialog'), 'the link', 20000);
await until(() => $('.review-head .eyebrow')?.textContent === 'Pull #' + (${JSON.stringify(pullId)} === 'lp-1' ? 1 : 2), 'the chosen pull on show');
const doc = await readDoc();
const linked = doc.videos.at(-1);
await until(() => document.querySelector('[data-pov="' + linked.id + '"]'), 'the linked POV among the pull\\'s chips', 15000);
seen.video = { id: linked.id, key: linked.s3_key, fight: linked.fight_id, captured: linked.captured_at };
seen.chips = [...document.querySelectorAll('.pov-chip')].map((c) => c.dataset.pov);
seen.shown = await showPov(linked.id);
await mark(${JSON.stringify(`review-restart-linked-${pullId}.png`)});
return seen;`;

const AFTER_RESTART = `
// Before any recording: the home page lists the custom output folder's clip.
await until(() => footer() === 'Local Raider', 'the local shell');
await until(() => document.querySelector('.capture-row') || document.querySelector('.recent-note:not(:empty)')?.textContent.startsWith('No local'), 'the recent captures', 20000);
const seen = { captures: all('.capture-row .capture-name') };
await mark('review-restart-recent-captures.png');
await reviewOf('lp-1');
await until(() => document.querySelectorAll('.pov-chip').length >= 2, 'the first pull\\'s POVs');
seen.clip = await showPov('lv-clip');
seen.never = await showPov('lv-never');
await mark('review-restart-never-picked.png');
await reviewOf('lp-2');
const doc = await readDoc();
const picked = doc.videos.find((v) => v.s3_key.endsWith('/other.mp4'));
await until(() => document.querySelector('[data-pov="' + picked.id + '"]'), 'the picked POV on its pull', 15000);
seen.picked = await showPov(picked.id);
// Paused at 0:05 of the pull, the stage shows the POV's own second 23.
await until(() => document.querySelector('[data-comment=c-five] .comment-time'), 'the comment at 0:05 listed', 15000);
document.querySelector('[data-comment=c-five] .comment-time').click();
await until(() => Number(stage().dataset.playhead) === 5 && video().readyState >= 2 && !video().seeking, 'the stage at 0:05', 15000);
await until(() => Math.abs(video().currentTime - ${5 + EARLY_S}) < 0.05, 'the picture of 0:05', 5000).catch(() => undefined);
await mark('review-restart-stage.png');
seen.stage = { playhead: Number(stage().dataset.playhead), offset: Number(stage().dataset.offset), time: video().currentTime };
$('[data-action=export]').click();
await until(() => $('input[name=length]'), 'the export dialog');
type('input[name=start]', '5');
type('input[name=length]', '4');
await waitFor(() => $('.export-summary')?.textContent.replace(/\\s+/g, ' ').trim().startsWith('0:05 → 0:09'), 5000);
seen.summary = $('.export-summary').textContent;
await mark('review-restart-export.png');
$('[data-action=save-clip]').click();
await until(() => $('.export-saved') || $('.review-dialog-error'), 'the export', 200000);
seen.saved = ($('.export-saved') || $('.review-dialog-error')).textContent;
return seen;`;

// The first frame of a video as 32×18 grey bytes, and the frames of [from, to) of another.
function greyFrames(path, { from = 0, to = null, first = false }) {
  return new Promise((resolve) => {
    const args = [
      '-v',
      'error',
      ...(from ? ['-ss', String(from)] : []),
      '-i',
      path,
      ...(to === null ? [] : ['-t', String(to - from)]),
      ...(first ? ['-frames:v', '1'] : []),
      '-vf',
      'scale=32:18,format=gray',
      '-f',
      'rawvideo',
      '-'
    ];
    const child = spawn('ffmpeg', args, { stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.on('exit', () => {
      const bytes = Buffer.concat(chunks);
      const frames = [];
      for (let at = 0; at + 576 <= bytes.length; at += 576) frames.push(bytes.subarray(at, at + 576));
      resolve(frames);
    });
  });
}

// The source second whose frame the clip begins with: the closest of the source's frames around it.
async function firstFrameTime(clip, source, around) {
  const [head] = await greyFrames(clip, { first: true });
  if (!head) return null;
  const from = Math.max(0, around - 3);
  const frames = await greyFrames(source, { from, to: around + 3 });
  let best = { time: null, diff: Infinity };
  frames.forEach((frame, i) => {
    let diff = 0;
    for (let k = 0; k < frame.length; k++) diff += Math.abs(frame[k] - head[k]);
    if (diff < best.diff) best = { time: from + i / 10, diff };
  });
  return Number(best.time.toFixed(2));
}

export default async function reviewRestartCases({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const downloads = join(home, 'Downloads');
  const clips = join(home, 'Clips');
  const paths = {
    clips,
    clip: join(clips, 'saved', 'boss', 'boss.mp4'),
    other: join(downloads, 'friend', 'other.mp4'),
    never: join(downloads, 'never.mp4'),
    mkv: join(downloads, 'obs.mkv'),
    sameName: join(downloads, 'obs.mp4')
  };
  await Promise.all([mkdir(join(downloads, 'friend'), { recursive: true }), mkdir(join(clips, 'saved', 'boss'), { recursive: true })]);
  await Promise.all([
    makeVideo(paths.clip, 'K'),
    makeVideo(paths.other, 'O'),
    makeVideo(paths.never, 'N'),
    makeVideo(paths.mkv, 'M'),
    // Someone else's video of the same name: another length.
    run(
      'ffmpeg',
      [
        '-v',
        'error',
        '-y',
        '-f',
        'lavfi',
        '-i',
        'testsrc2=size=320x180:rate=10',
        '-t',
        '12',
        '-c:v',
        'libx264',
        '-preset',
        'ultrafast',
        '-pix_fmt',
        'yuv420p',
        paths.sameName
      ],
      process.env
    )
  ]);
  // A friend's recording with its sidecar: it began 18 s before the second pull.
  const began = new Date(PULL_START - EARLY_S * 1000).toISOString();
  await writeFile(join(downloads, 'friend', 'recording.tarvio.json'), JSON.stringify({ started_at_iso: began, duration_secs: 30 }));
  const theirs = await readFile(paths.sameName);
  const stopAudio = await startAudio(env);
  service.control.onMark = (name) => run('import', ['-window', 'root', join(resultsDir, name)], env);
  const step = (name, body) =>
    script(name, `${helpers(origin)}\n${body}`).then((file) => runApp(env, file, { quit: true, timeoutMs: 300000 }));
  // A page step that waits for the native dialog, and the dialog answered meanwhile.
  const withDialog = async (name, body, title, path, locationBar) => {
    const running = step(name, body);
    return Promise.all([running, answerFileDialog(env, title, path, { locationBar, done: running })]);
  };
  try {
    const setUp = await step('review-restart-set-up', SET_UP(paths));
    check('review after a restart: a local night with a custom output folder is set up', Boolean(setUp.result?.sid), setUp);

    const [linking, typed] = await withDialog('review-restart-link', LINK('lp-2'), 'Link local POV video', paths.other, true);
    const l = linking.result ?? {};
    console.log(`     linked ${l.file}: ${l.estimate}; captured ${l.video?.captured}`);
    check(
      'review after a restart: a video outside the recordings folder is linked through the native picker to its pull',
      typed && l.video?.key === `local:${paths.other}` && l.video?.fight === 'lp-2' && l.shown?.ready >= 2 && l.shown?.error === null,
      { typed, linking }
    );

    const clip = join(downloads, 'pull 2 clip.mp4');
    const [after, saved] = await withDialog('review-restart-after', AFTER_RESTART, 'Export clip', clip, false);
    const a = after.result ?? {};
    check(
      'review after a restart: "Recent local captures" lists the custom output folder before any recording',
      a.captures?.join('|') === 'boss.mp4',
      after
    );
    check(
      'review after a restart: a clip in the custom output folder plays',
      a.clip?.ready >= 2 && a.clip?.error === null && a.clip?.alert === null,
      a.clip
    );
    check('review after a restart: the video linked through the picker plays', a.picked?.ready >= 2 && a.picked?.error === null, a.picked);
    check(
      'review after a restart: a file never picked does not play',
      a.never?.error === 4 && a.never?.alert?.startsWith('This video could not be loaded.'),
      a.never
    );
    const shownAt = a.stage?.time;
    const cutAt = saved && a.saved === `Saved to ${clip}` ? await firstFrameTime(clip, paths.other, shownAt ?? 0) : null;
    console.log(
      `     stage at pull ${a.stage?.playhead} s (offset ${a.stage?.offset} s) shows the file's ${shownAt} s; the clip begins with its ${cutAt} s`
    );
    check(
      '"Export clip" on a pull whose POV began 18 s earlier writes the stretch whose first frame is the one the stage showed',
      a.stage?.offset === -EARLY_S && a.summary?.startsWith('0:05 → 0:09') && cutAt !== null && Math.abs(cutAt - shownAt) <= 0.15,
      { saved, after: a, cutAt }
    );

    // Another recorder's MKV without a sidecar, new on disk, linked to the first pull from the second.
    const beforeMkv = (await readdir(downloads)).sort();
    const [mkv, typedMkv] = await withDialog('review-restart-mkv', LINK('lp-1'), 'Link local POV video', paths.mkv, true);
    const m = mkv.result ?? {};
    console.log(`     linked ${m.file}: ${m.estimate}; captured ${m.video?.captured}`);
    const besideMkv = (await readdir(downloads)).sort();
    check(
      'review: an H.264/AAC MKV without a sidecar linked to a chosen pull is found on that pull and plays as it is, with no copy written beside it',
      typedMkv &&
        m.video?.fight === 'lp-1' &&
        m.video?.key === `local:${paths.mkv}` &&
        m.chips?.includes(m.video?.id) &&
        m.shown?.ready >= 2 &&
        m.shown?.error === null &&
        besideMkv.join('|') === beforeMkv.join('|'),
      { typedMkv, mkv, beforeMkv, besideMkv }
    );
    check('review: the MP4 of the same name beside the MKV is left as it was', (await readFile(paths.sameName)).equals(theirs));
  } finally {
    stopAudio();
    service.control.onMark = null;
  }
}
