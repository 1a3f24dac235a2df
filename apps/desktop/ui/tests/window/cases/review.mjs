// The session review page in the real window, in local mode, on a session whose last pull has
// two linked POVs: small generated videos that show their own time, with different offsets.
import { spawn } from 'node:child_process';
import { mkdir, utimes } from 'node:fs/promises';
import { join } from 'node:path';
import { LOCAL_HELPERS } from './local.mjs';
import { answerFileDialog, mainWindow } from '../file-dialog.mjs';
import { waitFor } from '../wait.mjs';

const PULL_START = Date.parse('2026-01-05T20:10:00.000Z');
const FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';

export function run(command, args, env, ms = 30000) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.on('exit', (code) => (clearTimeout(timer), resolve({ code, out })));
  });
}

// 30 s of H.264/AAC whose frames carry their own time, e.g. "A 0:00:12.400".
export async function makeVideo(path, name) {
  const draw = `testsrc2=size=320x180:rate=10,drawtext=fontfile=${FONT}:text='${name} %{pts\\:hms}':fontsize=24:fontcolor=white:box=1:boxcolor=black@0.6:x=8:y=8`;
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
      draw,
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:sample_rate=44100',
      '-t',
      '30',
      '-c:v',
      'libx264',
      '-preset',
      'ultrafast',
      '-crf',
      '32',
      '-pix_fmt',
      'yuv420p',
      '-g',
      '10',
      '-c:a',
      'aac',
      '-b:a',
      '32k',
      '-shortest',
      '-movflags',
      '+faststart',
      path
    ],
    process.env
  );
  if (made.code !== 0) throw new Error(`ffmpeg: ${made.out}`);
}

const pageHelpers = (origin) => `${LOCAL_HELPERS}
const KEY = 'tarvio.localRaid.db.v1';
const readDoc = async () => JSON.parse(await readLocalText());
const mark = async (name) => {
  // Let the window paint what the page shows before the screen is read.
  if (!name.startsWith('click:')) await frames().then(() => letTimePass(700, 'for the picture only'));
  return fetch('${origin}/__test/mark?name=' + encodeURIComponent(name));
};
// A real pointer click in the middle of an element, as a user makes it (media may only start so).
const userClick = (selector) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  return mark('click:' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
};
const $ = (s) => document.querySelector(s);
const all = (s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim());
const stage = () => $('.pov-stage');
const playhead = () => Number(stage()?.dataset.playhead);
const video = () => $('.stage-video');
async function go(path) {
  await until(() => footer() === 'Local Raider', 'the local shell');
  const a = document.createElement('a');
  a.href = path;
  document.body.appendChild(a);
  a.click();
  a.remove();
  await until(() => location.pathname === path, 'the page ' + path);
}
async function openReview() {
  const doc = await readDoc();
  await go('/static/' + doc.groups[0].id + '/session/' + doc.sessions[0].id);
  await until(() => document.querySelectorAll('.pov-chip').length >= 2 && video() && video().readyState >= 1, 'two POVs with a loaded video', 20000);
  return doc;
}
`;

const SET_UP = (paths) => `
await until(() => document.querySelector('.local-block .btn'), 'the Continue locally button');
document.querySelector('.local-block .btn').click();
await until(() => footer() === 'Local Raider', 'the local shell');
const doc = await readDoc();
const sid = doc.sessions[0].id;
const gid = doc.groups[0].id;
const iso = (ms) => new Date(ms).toISOString();
const P = ${PULL_START};
doc.members[gid].push({ user_id: 'u-bo', character_name: 'Bo Tank', username: 'bo', email: null, role: 'member', joined_at: iso(P) });
const pull = (id, n, start) => ({ id, session_id: sid, act_import_id: null, encounter_key: null, title: 'Pull ' + (n + 1), sort_order: n, pull_index: n + 1,
  status: null, duration_ms: 90000, boss_hp_remaining_pct: null, phase_reached_key: null, note: null, fflogs_report_id: null, fflogs_fight_index: null,
  started_at: iso(start), ended_at: null, territory_name: null, source: 'manual', primary_act_import_id: null, tagged_by: null, tagged_at: null, created_at: iso(start) });
const videoRow = (id, uploader, name, path, captured) => ({ id, session_id: sid, uploader_id: uploader, player_name: name, s3_key: 'local:' + path,
  file_size_bytes: 1000, width: null, height: null, codec: null, duration_ms: 30000, state: 'ready', sync_offset_ms: 0, fight_id: null,
  captured_at: iso(captured), created_at: iso(captured) });
doc.pulls = [pull('lp-1', 0, P - 300000), pull('lp-2', 1, P)];
doc.videos = [videoRow('lv-a', 'local-user', 'Local Raider', ${JSON.stringify(paths.a)}, P - 3000), videoRow('lv-b', 'u-bo', 'Bo Tank', ${JSON.stringify(paths.b)}, P - 8000)];
const comment = (id, ms, body) => ({ id, session_id: sid, user_id: 'u-bo', parent_id: null, timestamp_ms: ms, body, created_at: iso(P), updated_at: iso(P) });
doc.comments = [comment('c-early', 10000, 'early call'), comment('c-late', 83400, 'look here')];
doc.sessions.push({ ...doc.sessions[0], id: 'local-empty', title: 'Empty Night', created_at: iso(P - 86400000) });
await writeLocalText(JSON.stringify(doc));
return { sid, gid };`;

const SYNC = `
await openReview();
const seen = {
  crumbs: all('.crumbs > *'),
  tabs: all('.review-tab'),
  eyebrow: $('.review-head .eyebrow').textContent,
  active: stage().dataset.activePov,
  chips: all('.pov-chip')
};
// Paused at the pull's start, the first POV (captured 3 s earlier) shows its second 3.
await until(() => Math.abs(video().currentTime - 3) < 0.05 && !video().seeking, 'the first frame of the pull', 10000);
seen.pausedAt = video().currentTime;
await until(() => video().readyState >= 2, 'the picture at the start of the pull decoded', 10000);
await mark('review-window-two-povs.png');
await userClick('.stage-play');
await until(() => ($('.stage-play').title === 'Pause' && !video().paused) || $('.stage-error'), 'playing');
if ($('.stage-error')) throw new Error('play refused: ' + $('.stage-error').textContent);
// The clock moves in steps of a quarter second; each reading is taken as the clock steps, when
// the page has just set it, and compared with the picture at that instant. A reading between
// steps is kept too, to show the size of the steps.
const nextStep = () => new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    observer.disconnect();
    resolve();
  });
  observer.observe(stage(), { attributes: true, attributeFilter: ['data-playhead'] });
});
const reading = () => {
  const clock = playhead();
  const offset = Number(stage().dataset.offset);
  const time = video().currentTime;
  return { clock: Number(clock.toFixed(3)), offset, time: Number(time.toFixed(3)), diff: Number((time - (clock - offset)).toFixed(3)) };
};
// The player's first second (its audio sink starting) is left out of the readings.
const startedAt = video().currentTime;
await until(() => video().currentTime > startedAt + 1, 'a second of playback');
seen.samples = [];
seen.between = [];
for (let i = 0; i < 10; i++) {
  await letTimePass(880, 'a reading between two steps of the clock, and about a second of playback between samples');
  seen.between.push(reading().diff);
  await nextStep();
  seen.samples.push(reading());
}
$('.stage-play').click();
await until(() => video().paused && $('.stage-play').title === 'Play', 'paused');
document.querySelector('[data-pov=lv-b]').click();
await until(() => video().src.includes('pov-b') && video().readyState >= 1 && Number(stage().dataset.offset) === -8, 'POV B loaded', 15000);
// The video shows the clock less its offset (read below as it is).
const atTheClock = () => !video().seeking && video().readyState >= 2 && Math.abs(video().currentTime - (playhead() - Number(stage().dataset.offset))) < 0.05;
await waitFor(atTheClock, 10000);
seen.switched = { clock: playhead(), time: video().currentTime, offset: Number(stage().dataset.offset) };
document.querySelector('[data-comment=c-early] .comment-time').click();
await until(() => playhead() === 10, 'the seek');
await waitFor(atTheClock, 10000);
seen.seeked = { clock: playhead(), time: video().currentTime };
return seen;`;

const DIALOGS = `
await openReview();
const seen = {};
$('[data-action=upload-pov]').click();
await until(() => $('.review-dialog'), 'the upload dialog');
seen.subtitle = $('.review-dialog-sub').textContent;
$('[data-action=pick-file]').click();
await until(() => $('[data-testid=capture-estimate]')?.textContent.startsWith('Probed'), 'the capture-time estimate', 200000);
seen.estimate = $('[data-testid=capture-estimate]').textContent;
seen.file = $('.upload-name').textContent;
await mark('review-window-upload-dialog.png');
$('[data-action=submit-upload]').click();
await until(() => !$('.review-dialog') && document.querySelectorAll('.pov-chip').length === 3, 'the new POV on the stage', 15000);
seen.chips = all('.pov-chip');
$('[data-action=export]').click();
await until(() => $('input[name=length]'), 'the export dialog');
type('input[name=length]', '7');
await waitFor(() => $('.export-summary')?.textContent.trim().endsWith('7.0s'), 5000);
seen.exportSummary = $('.export-summary').textContent;
await mark('review-window-export-dialog.png');
$('[data-action=save-clip]').click();
await until(() => $('.export-saved') || $('.review-dialog-error'), 'the export', 200000);
seen.saved = ($('.export-saved') || $('.review-dialog-error')).textContent;
return seen;`;

const COMMENTS_AND_PULLS = `
await openReview();
const seen = {};
const row = (text) => [...document.querySelectorAll('.comment-row')].find((r) => r.querySelector('.comment-body').textContent === text);
document.querySelector('[data-comment=c-late] .comment-time').click();
await until(() => playhead() === 83.4, 'the jump to 1:23.4');
type('.comment-input', 'nice dodge');
await until(() => !$('.comment-post').disabled, 'the Post button to take the comment', 5000);
$('.comment-post').click();
await until(() => row('nice dodge'), 'the posted comment');
seen.listed = all('.comment-row .comment-body');
seen.time = row('nice dodge').querySelector('.comment-time').textContent;
seen.stored = (await readDoc()).comments.find((c) => c.body === 'nice dodge')?.timestamp_ms;
document.querySelector('[data-comment=c-early] .comment-time').click();
await until(() => playhead() === 10, 'away to 0:10');
row('nice dodge').querySelector('.comment-time').click();
await until(() => playhead() === 83.4, 'back through the new comment');
seen.jumped = playhead();
$('.comments-panel').scrollIntoView({ block: 'center' });
await mark('review-window-comments.png');
row('nice dodge').querySelector('.comment-delete').click();
await until(() => $('.confirm-panel'), 'the confirmation');
seen.confirm = $('.confirm-title').textContent;
$('.confirm-panel .btn.danger').click();
await until(() => !row('nice dodge') && !$('.confirm-panel'), 'the deletion');
seen.afterDelete = all('.comment-row .comment-body');

$('.tag-pill[data-status=clear]').click();
type('#tag-note', 'Cleanse missed');
$('.pull-tagger .btn.primary').click();
// The button says "Save tag" again before and after the save: the stored note says when it is done.
const storedNoteIs = async (note) => (await readDoc()).pulls.find((p) => p.id === 'lp-2').note === note;
await waitFor(() => storedNoteIs('Cleanse missed'), 10000, 100);
await until(() => $('.pull-tagger .btn.primary').textContent === 'Save tag', 'the tag saved');
$('[data-tab=history]').click();
await until(() => $('[data-pull=lp-2] .history-result'), 'history rows');
seen.history = $('[data-pull=lp-2] .history-result').textContent;
seen.storedNote = (await readDoc()).pulls.find((p) => p.id === 'lp-2').note;
$('[data-pull=lp-2]').click();
await until(() => $('#tag-note')?.value === 'Cleanse missed', 'the tagger with the note');
type('#tag-note', '');
$('.pull-tagger .btn.primary').click();
await waitFor(() => storedNoteIs(null), 10000, 100);
await until(() => $('.pull-tagger .btn.primary').textContent === 'Save tag', 'the note cleared');
seen.clearedNote = (await readDoc()).pulls.find((p) => p.id === 'lp-2').note;
$('[data-tab=history]').click();
await until(() => $('[data-action=compare-two]'), 'compare');
$('[data-action=compare-two]').click();
await until(() => $('.compare-panel'), 'the compare dialog');
seen.compare = [...document.querySelectorAll('.compare-select')].map((s) => s.value);
$('.compare-foot .btn').click();
document.querySelector('[data-pull=lp-2] .history-delete').click();
await until(() => $('.confirm-panel'), 'the pull confirmation');
$('.confirm-panel .btn.danger').click();
await until(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Pull #2 removed.')), 'the toast');
seen.toast = all('.toast').join(' | ');
seen.eyebrow = $('.review-head .eyebrow').textContent;
seen.rows = all('.history-n');
return seen;`;

const EMPTY_AND_UNKNOWN = `
const doc = await readDoc();
await go('/static/' + doc.groups[0].id + '/session/local-empty');
await until(() => $('.review-empty'), 'the empty view');
const button = $('[data-action=empty-upload-pov]');
const seen = { title: $('.review-empty .empty-title').textContent, disabled: button.disabled, tooltip: button.title };
await go('/static/' + doc.groups[0].id + '/session/no-such-session');
await until(() => $('.review-error'), 'the error view');
seen.error = [$('.review-error .empty-title').textContent, $('.review-error .empty-body').textContent];
return seen;`;

// An audio server with a null sink, so the web view's player has somewhere to send the sound.
export async function startAudio(env) {
  const audio = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--load=module-native-protocol-unix', '--load=module-null-sink sink_name=spk'],
    {
      env,
      stdio: 'ignore'
    }
  );
  await waitFor(async () => (await run('pactl', ['info'], env, 2000)).code === 0, 5000, 100);
  return () => audio.kill();
}

export default async function reviewWindowCases({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const folder = join(home, 'Videos', 'tarvio');
  await mkdir(folder, { recursive: true });
  const paths = { a: join(folder, 'pov-a.mp4'), b: join(folder, 'pov-b.mp4'), c: join(folder, 'pov-c.mp4') };
  await Promise.all([makeVideo(paths.a, 'A'), makeVideo(paths.b, 'B'), makeVideo(paths.c, 'C')]);
  // No sidecar: the estimate is its modification time less its length, 5 s before the pull.
  const mtime = (PULL_START + 25000) / 1000;
  await utimes(paths.c, mtime, mtime);
  const helpers = pageHelpers(origin);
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
  const step = async (name, body, extra = {}) => runApp(env, await script(name, `${helpers}\n${body}`), { quit: true, ...extra });
  try {
    const setUp = await step('review-set-up', SET_UP(paths));
    check('review: a local session with two linked POVs is set up', Boolean(setUp.result?.sid), setUp);

    const sync = await step('review-sync', SYNC);
    const s = sync.result ?? {};
    console.log(`     clock readings as it steps (clock, offset, video time, video − (clock − offset)): ${JSON.stringify(s.samples)}`);
    console.log(`     the same difference read between steps: ${JSON.stringify(s.between)}`);
    check(
      'review: opens on the last pull with its crumbs and tabs',
      s.eyebrow === 'Pull #2' &&
        s.crumbs?.join(' ') === 'Statics › Local Static › Today Raid Night' &&
        s.tabs?.join(',').startsWith('Video,Timeline') &&
        s.active === 'lv-a',
      sync
    );
    const samples = s.samples ?? [];
    check(
      'review: while playing, the video stays within 0.25 s of the clock minus its offset',
      samples.length === 10 && samples.every((x) => Math.abs(x.diff) <= 0.25) && samples.at(-1).clock >= 8,
      samples
    );
    check(
      'review: switching POV shows the other video at the clock minus its own offset',
      s.switched && s.switched.offset === -8 && Math.abs(s.switched.time - (s.switched.clock + 8)) <= 0.4,
      s.switched
    );
    check('review: a seek moves the active video there', s.seeked && Math.abs(s.seeked.time - 18) <= 0.4, s.seeked);

    const clip = join(folder, 'exported clip.mp4');
    const dialogsRun = step('review-dialogs', DIALOGS, { timeoutMs: 300000 });
    const [dialogs, linked, saved] = await Promise.all([
      dialogsRun,
      answerFileDialog(env, 'Link local POV video', paths.c, { locationBar: true, done: dialogsRun }),
      answerFileDialog(env, 'Export clip', clip, { locationBar: false, done: dialogsRun })
    ]);
    const d = dialogs.result ?? {};
    check(
      'review: "+ Upload POV" links the picked file, shows its estimate, and the POV appears',
      linked && d.file === 'pov-c.mp4' && d.estimate === 'Probed · best-guess start (mtime − duration) · 1 min' && d.chips?.length === 3,
      { linked, dialogs }
    );
    const probe = await run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', clip], process.env);
    const length = Number(probe.out.trim());
    console.log(`     exported clip: ${d.saved}; ffprobe length ${length} s (asked 7 s)`);
    check(
      'review: "Export clip" writes a trimmed clip of the chosen length',
      saved && d.saved === `Saved to ${clip}` && Math.abs(length - 7) <= 0.5,
      { saved, d, probe }
    );

    const pulls = await step('review-comments', COMMENTS_AND_PULLS);
    const c = pulls.result ?? {};
    check(
      'review: a comment added at 1:23.4 is listed, jumps the clock there and is deleted after its confirmation',
      c.stored === 83400 &&
        c.time === '@1:23' &&
        c.listed?.join('|') === 'early call|look here|nice dodge' &&
        c.jumped === 83.4 &&
        c.confirm === 'Delete this comment?' &&
        c.afterDelete?.join('|') === 'early call|look here',
      pulls
    );
    check(
      'review: a "Clear" tag with a note shows in History, and clearing the note works',
      c.history === 'clear' && c.storedNote === 'Cleanse missed' && c.clearedNote === null,
      c
    );
    check('review: "Compare two" opens with the current and another pull', c.compare?.join(',') === 'lp-2,lp-1', c.compare);
    check(
      'review: deleting the shown pull toasts and shows the last remaining one',
      c.toast?.includes('Pull #2 removed.') && c.eyebrow === 'Pull #1' && c.rows?.join(',') === '01',
      c
    );

    const empty = await step('review-empty', EMPTY_AND_UNKNOWN);
    const e = empty.result ?? {};
    check(
      'review: a session without pulls shows its empty view with "+ Upload POV" disabled and its tooltip',
      e.title === 'No pulls in this raid night yet' &&
        e.disabled === true &&
        e.tooltip === 'Import an ACT log first so POVs can align to pulls.',
      empty
    );
    check(
      'review: an unknown session id shows the error view',
      e.error?.[0] === 'Couldn’t load this session' && e.error?.[1] === 'Session not found.',
      e
    );
  } finally {
    stopAudio();
    service.control.onMark = null;
  }
}
