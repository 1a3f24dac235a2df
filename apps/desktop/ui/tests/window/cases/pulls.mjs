// A prog night's quick re-pull in the real window, driven as a player meets it: in local mode
// with the game running and buffering, two savage pulls 12 s apart are written to the combat
// log live, the first ended by the wipe line, the second by the clear line. Each gets a clip of
// its own, cut from the key frame before its pre-roll to its end; "Save last 1 min" right after
// the clear keeps both. The same log imported on the session of the day gives the same two
// pulls, and each clip is found on the pulls it covers.
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { startPulse } from './captures.mjs';
import { ALICE, ATHENA, gameFolders, logLine, operator, pageHelpers, use, writeScript, zoneLines } from './mainroad.mjs';
import { answerFileDialog } from '../file-dialog.mjs';
import { importLog, loadInterfaceModules } from '../../../scripts/import-log.mjs';

const exec = promisify(execFile);

const LOG_NAME = 'Network_30011_20261217.log';
const WIPE = '40000005';
const CLEAR = '40000003';
const GAP_MS = 12000;

/**
 * The night as the game writes it: the zone, then two pulls. Each is an engage, actions 2 and
 * 3 s apart for `actionsMs`, and its director end line with the combat flag off a second after
 * the last action; the second engage comes `GAP_MS` after the first pull's end. The first
 * action's and the end line's times are kept in `times` as they are written.
 */
export function nightScript(times) {
  const steps = [[0, zoneLines]];
  const pull = (n, engageAt, actionsMs, command) => {
    const kept = (times[n] = {});
    steps.push([engageAt, (t) => [logLine('260', t, '1', '1', '1', '1'), logLine('00', t, '0839', '', 'Engage!')]]);
    let last = engageAt;
    for (let at = engageAt + 1000, i = 0; at <= engageAt + 1000 + actionsMs; at += i++ % 2 ? 3000 : 2000) {
      const first = i === 0;
      const boss = i % 2 === 1;
      steps.push([
        at,
        (t) => {
          if (first) kept.firstAction = t;
          return [boss ? use(t, ATHENA, ['8682', 'Paradeigma'], ALICE) : use(t, ALICE, ['9F', 'Fast Blade'], ATHENA)];
        }
      ]);
      last = at;
    }
    const endAt = last + 1000;
    steps.push([
      endAt,
      (t) => {
        kept.end = t;
        return [logLine('33', t, '80037569', command, '00', '00', '00', '00'), logLine('260', t, '0', '0', '1', '1')];
      }
    ]);
    return endAt;
  };
  const firstEnd = pull(0, 4000, 20000, WIPE);
  pull(1, firstEnd + GAP_MS, 18000, CLEAR);
  return steps;
}

const PAGE = (origin, paths) => `${pageHelpers(origin)}
const bar = () => text('[data-testid=rec-trigger]') ?? '';
const inCombat = () => bar().startsWith('In combat');
const clipsNow = async () => (await window.__TARVIO__.invoke('get_recent_recordings', {})).filter((r) => r.file_name.endsWith('.mkv'));
const sessionPulls = async (sessionId) => (await readDocument()).pulls.filter((p) => p.session_id === sessionId).sort((a, b) => Date.parse(a.started_at) - Date.parse(b.started_at));
// Opens a pull from the session's pull list, as a user would.
async function openPull(pull, n) {
  await clickUntil(q('[data-tab=history]'), () => q('.history-row[data-pull="' + pull.id + '"]'), 'the pull list');
  // A pull chosen from the list opens on its video.
  await clickUntil(q('.history-row[data-pull="' + pull.id + '"]'), () => text('.review-head .eyebrow') === 'Pull #' + n && q('.pov-stage'), 'pull ' + n + ' on show');
}
// "+ Upload POV" on the open pull: the pull chosen, the file typed into the native picker.
async function linkPov(path, pullId) {
  await clickUntil(q('[data-action=upload-pov]'), () => q('.review-dialog select[name=pull]'), 'the upload dialog');
  const select = q('.review-dialog select[name=pull]');
  select.value = pullId;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  // The button is pressed once it takes a press (the dialog keeps it disabled while it settles,
  // longer on a loaded machine, and a press then does nothing), on the page itself.
  await until(() => q('[data-action=pick-file]') && !q('[data-action=pick-file]').disabled, 'the picker button', 120000);
  q('[data-action=pick-file]').click();
  await ask({ link: path });
  await until(() => q('[data-testid=capture-estimate]') && !q('[data-action=pick-file]').disabled, 'the capture-time estimate', 200000);
  const estimate = text('[data-testid=capture-estimate]');
  await click(q('[data-action=submit-upload]'));
  await until(() => !q('.review-dialog'), 'the link', 20000);
  return estimate;
}

try {
await until(() => button('Continue locally'), 'the Continue locally button', 20000);
await document.fonts.ready;
await clickUntil(button('Continue locally'), () => location.pathname === '/' && footer() === 'Local Raider', 'the local shell');
await window.__TARVIO__.invoke('set_game_process_path', { path: ${JSON.stringify(paths.game)} });
const settings = await window.__TARVIO__.invoke('set_act_log_dir', { path: ${JSON.stringify(paths.logs)} });
await report('settings', { game: settings.game_process_path, logs: settings.act_log_dir });

// The game starts; the buffer fills by itself past the pre-roll of the first pull.
await ask({ game: 'start' });
await until(() => text('.rec-hud-label') === 'Buffering', 'the buffering bar', 30000);
const bufferingFrom = Date.now();
await until(() => /^[1-9]\\d* chunks/.test(text('.rec-hud-meta') ?? ''), 'the first chunk of the buffer', 60000);
await letTimePass(Math.max(0, bufferingFrom + 27000 - Date.now()), 'the buffer holds 27 s before the first pull: more than its pre-roll');
await report(1, { label: text('.rec-hud-label'), meta: text('.rec-hud-meta'), bufferedMs: Date.now() - bufferingFrom });

// The two pulls, live: the bar follows each in and out of combat.
await ask({ log: 'start' });
const seen = [];
for (const n of [1, 2]) {
  seen.push({ pull: n, trigger: await until(() => inCombat() && bar(), 'pull ' + n + ' in combat', 60000) });
  if (n === 1) await shot('pulls-1-combat.png');
  await until(() => !inCombat(), 'the end of pull ' + n, 60000);
  seen.push({ pull: n, after: bar() });
}
// Right after the clear, "Save last 1 min" (once the bar takes a save: the clip of pull 2 may be saving).
const save = await until(() => q('.rec-hud-save'), 'the Save button');
await until(() => !save.disabled, 'the Save button to take a save', 60000);
const saveLabel = save.textContent.trim();
const pressedAt = Date.now();
await click(save);
await report('saved-by-hand', { saveLabel, pressedAt, seen });

// Three clips saved, each with its sidecar; the card shows the last.
let clips = [];
const threeClipsSaved = async () => {
  clips = await clipsNow();
  return clips.length >= 3 && clips.every((c) => c.size_bytes > 0 && c.started_at_iso && c.duration_secs) && !q('.rec-hud-save')?.disabled;
};
await waitFor(threeClipsSaved, 120000, 250);
await until(() => q('.saved-prompt [data-testid=saved-file]'), 'the "Recording saved" card', 30000);
const carded = q('.saved-prompt [data-testid=saved-file]').getAttribute('title');
await shot('pulls-3-saved.png');
await report(3, { clips, carded, eyebrow: text('.saved-prompt .eyebrow') });

// The session of the day: the card's clip linked, then the log imported.
await click(q('[data-nav=sessions]'));
await until(() => location.pathname === '/' && q('.session-row'), 'the sessions of the home page');
const sessionId = q('.session-row').dataset.session;
await click(q('.session-row'));
await until(() => location.pathname.endsWith('/session/' + sessionId) && q('.review-page'), 'the session of the day');
await until(() => button('Upload now', q('.saved-prompt') ?? document), 'the card\\'s "Upload now"');
await click(button('Upload now', q('.saved-prompt')));
await until(() => !q('.saved-prompt') || text('.saved-prompt-error'), 'the link to finish', 20000);
const cardError = text('.saved-prompt-error');
await until(() => button('+ ACT log'), 'the "+ ACT log" button');
await click(button('+ ACT log'));
await until(() => q('[data-testid=act-import-pick]'), 'the import dialog');
await click(q('[data-testid=act-import-pick]'));
await ask({ pick: ${JSON.stringify(paths.log)} });
await until(() => q('[data-testid=act-import-pick]')?.textContent.includes(${JSON.stringify(LOG_NAME)}), 'the picked log', 30000);
await click(q('[data-testid=act-import-start]'));
const outcome = await until(() => qa('.toast-host .toast-title').at(-1)?.textContent.trim(), 'the import outcome', 30000);
await until(() => !q('[data-testid=act-import-dialog]') && q('.pov-stage'), 'the session with its pulls', 20000);
let pulls = [];
await waitFor(async () => (pulls = await sessionPulls(sessionId)).length >= 2, 20000, 200);
await report(5, { sessionId, cardError, outcome, pulls: pulls.map((p) => ({ id: p.id, started_at: p.started_at, duration_ms: p.duration_ms, status: p.status })) });

// The other clips linked through "+ Upload POV", each to the pull it was cut for (the hand save to the first).
const estimates = {};
const byHand = (c) => c.file_name.startsWith('save_');
const autoClips = clips.filter((c) => !byHand(c)).sort((a, b) => Date.parse(a.started_at_iso) - Date.parse(b.started_at_iso));
for (const clip of clips.filter((c) => c.file_path !== carded)) {
  const pull = pulls[byHand(clip) ? 0 : autoClips.indexOf(clip)];
  estimates[clip.file_path] = await linkPov(clip.file_path, pull.id);
}
const videos = (await readDocument()).videos.filter((v) => v.session_id === sessionId)
  .map((v) => ({ id: v.id, s3_key: v.s3_key, fight_id: v.fight_id, captured_at: v.captured_at, duration_ms: v.duration_ms }));
const shown = [];
for (const [i, pull] of pulls.entries()) {
  await openPull(pull, i + 1);
  // The chips settle once the pull's videos are read: the same for a second.
  let chips = null;
  let same = 0;
  const chipsSettled = () => {
    const now = qa('.pov-chip').map((c) => c.dataset.pov).sort().join('|');
    same = now === chips ? same + 1 : 0;
    chips = now;
    return same >= 10;
  };
  await waitFor(chipsSettled, 15000, 100);
  await shot('pulls-6-review-pull-' + (i + 1) + '.png');
  shown.push({ pull: pull.id, eyebrow: text('.review-head .eyebrow'), chips: qa('.pov-chip').map((c) => c.dataset.pov), labels: qa('.pov-chip').map((c) => c.textContent.replace(/\\s+/g, ' ').trim()) });
}
await report(6, { estimates, videos, shown });
} catch (error) {
  await shot('pulls-stopped.png');
  await report('stopped', { path: location.pathname, hud: text('.rec-hud'), alerts: qa('[role=alert]').map((a) => a.textContent.trim()), toasts: qa('.toast-host .toast').map((t) => t.textContent.trim()) });
  throw error;
}
return { done: true };`;

const ms = (iso) => Date.parse(iso);
const secs = (n) => Number((n / 1000).toFixed(2));

async function probe(file) {
  const { stdout } = await exec('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]);
  return Number(stdout.trim());
}
// What ffmpeg reports when it decodes the whole file. The capture keeps each frame's grab time to
// the millisecond, so frames may lie closer than the stream's nominal 1/60 s: the null output
// keeps those times as they are (on the default 1/60 s grid it would report each pair as
// non-monotonic, in the capture's own parts as much as in a clip).
async function decodeErrors(file) {
  const args = ['-nostdin', '-v', 'error', '-i', file, '-fps_mode', 'passthrough', '-enc_time_base', '1:1000', '-f', 'null', '-'];
  const { stdout, stderr, code } = await exec('ffmpeg', args, { maxBuffer: 16 << 20 }).catch((e) => e);
  return `${code ? `exit ${code}\n` : ''}${stdout ?? ''}${stderr ?? ''}`.trim();
}
/** A clip's span from its sidecar and the file itself. */
async function clipSpan(file) {
  const sidecar = await readFile(join(dirname(file), 'recording.tarvio.json'), 'utf8').then(JSON.parse, () => null);
  const length = await probe(file).catch(() => NaN);
  const start = sidecar ? ms(sidecar.started_at_iso) : NaN;
  return { file, sidecar, start, end: start + length * 1000, length, errors: await decodeErrors(file) };
}
const overlaps = (clip, pull) => clip.start < ms(pull.started_at) + pull.duration_ms && clip.end > ms(pull.started_at);

export default async function pullsCase({ runApp, script, check, env, home, service, resultsDir }) {
  const origin = `http://127.0.0.1:${new URL(service.url).port}`;
  const paths = await gameFolders(home, LOG_NAME);
  const shots = join(resultsDir, 'pulls');
  await mkdir(shots, { recursive: true });
  const figures = new Map();
  const started = {};
  const times = [];
  const writeLog = (file) => writeScript(file, nightScript(times));
  const more = async (what) => {
    if (what.link) await answerFileDialog(env, 'Link local POV video', what.link, { locationBar: true });
  };
  const { pulse, ready } = await startPulse({ ...env, HOME: home, XDG_RUNTIME_DIR: home });
  const modules = await loadInterfaceModules();
  try {
    check('pulls: a private PulseAudio with a sine source answers', ready, {});
    service.control.onMark = operator({ env, resultsDir: shots, paths, figures, started, writeLog, more });
    const run = await runApp(env, await script('pulls', PAGE(origin, paths)), { quit: true, timeoutMs: 600000 });
    service.control.onMark = null;
    await started.writer;
    const ending = { line: run.line, err: [...new Set(run.err?.split('\n').filter((l) => l.trim()))].slice(-8) };
    const step = (key) => figures.get(String(key));

    const one = step(1);
    check(
      'pulls: the game started, the buffer holds the pre-roll of the first pull',
      one?.label === 'Buffering' && one.bufferedMs >= 25000,
      one ?? ending
    );

    // Each clip against the lines of the log it was cut for.
    const three = step(3);
    const spans = await Promise.all((three?.clips ?? []).map((c) => clipSpan(c.file_path)));
    const auto = spans.filter((s) => !/\/save_[^/]*$/.test(s.file)).sort((a, b) => a.start - b.start);
    const byHand = spans.filter((s) => /\/save_[^/]*$/.test(s.file));
    const pressed = step('saved-by-hand');
    for (const [i, clip] of auto.entries()) {
      const lines = times[i] ?? {};
      console.log(
        `     pull ${i + 1} (${i ? 'clear' : 'wipe'}): first action ${new Date(lines.firstAction).toISOString()}, end line ${new Date(lines.end).toISOString()}; ` +
          `clip ${clip.file.split('/').at(-1)} starts ${secs(lines.firstAction - clip.start)} s before the first action, ends ${secs(clip.end - lines.end)} s after the end line ` +
          `(${clip.length.toFixed(2)} s; sidecar ${clip.sidecar?.duration_secs} s); the fight as the detector stamped it: ` +
          `${secs(ms(clip.sidecar?.combat_started_at_utc) - lines.firstAction)} s after the first action to ${secs(ms(clip.sidecar?.combat_ended_at_utc) - lines.end)} s after the end line`
      );
    }
    for (const clip of byHand) {
      console.log(
        `     hand save ${clip.file.split('/').at(-1)}: ${new Date(clip.start).toISOString()} for ${clip.length.toFixed(2)} s; pressed ${secs(pressed?.pressedAt - times[1]?.end)} s after the clear`
      );
    }
    check(
      'pulls: two automatic clips and the hand save, each with its sidecar',
      auto.length === 2 && byHand.length === 1 && spans.every((s) => s.sidecar),
      { three, ending }
    );
    const ends = ['wipe', 'clear'];
    for (const [i, clip] of auto.entries()) {
      const lines = times[i] ?? {};
      const before = (lines.firstAction - clip.start) / 1000;
      const after = (clip.end - lines.end) / 1000;
      check(
        `pulls: the clip of pull ${i + 1} starts 12.5-17.5 s before its first action and ends within 4 s of its ${ends[i]} line, and decodes cleanly`,
        before >= 12.5 && before <= 17.5 && Math.abs(after) <= 4 && clip.errors === '',
        { before, after, clip }
      );
    }
    const hand = byHand[0];
    check(
      'pulls: "Save last 1 min" right after the clear spans both pulls and decodes cleanly',
      pressed?.saveLabel === 'Save last 1 min' &&
        hand &&
        hand.start <= times[0]?.firstAction &&
        hand.end >= times[1]?.end &&
        hand.errors === '',
      { pressed, hand, times }
    );

    // The interface's own import of the same file, away from the window.
    const expected = (await importLog(paths.log, modules)).pulls;
    const five = step(5);
    const shape = (pulls) => (pulls ?? []).map((p) => `${p.started_at} ${p.duration_ms}`).join(' | ');
    console.log(`     imported in the window: ${shape(five?.pulls)}; by the import alone: ${shape(expected)}`);
    check(
      'pulls: "+ ACT log" on the session of the day gives the same two pulls as the import of the file',
      !five?.cardError && five?.pulls?.length === 2 && expected.length === 2 && shape(five.pulls) === shape(expected),
      { five, expected, ending }
    );

    // Where each clip shows: on its own pull; on another only where its recording reaches into it.
    const six = step(6);
    const videoOf = (clip) => six?.videos?.find((v) => v.s3_key === `local:${clip?.file}`);
    const chipsOn = (n) => six?.shown?.[n]?.chips ?? [];
    check(
      'pulls: all three clips are linked to the session',
      [...auto, ...byHand].every((c) => videoOf(c)),
      { six, ending }
    );
    for (const [i, clip] of auto.entries()) {
      const other = 1 - i;
      const reaches = five?.pulls?.[other] ? overlaps(clip, five.pulls[other]) : false;
      const id = videoOf(clip)?.id;
      console.log(
        `     clip of pull ${i + 1}: on pull 1 ${chipsOn(0).includes(id)}, on pull 2 ${chipsOn(1).includes(id)}; its recording reaches into pull ${other + 1}: ${reaches}`
      );
      check(
        `pulls: the clip of pull ${i + 1} is found on its pull, and on pull ${other + 1} only as far as its recording reaches into it`,
        Boolean(id) && chipsOn(i).includes(id) && chipsOn(other).includes(id) === reaches,
        {
          id,
          reaches,
          shown: six?.shown,
          clip: { start: new Date(clip.start).toISOString(), end: new Date(clip.end).toISOString() },
          pulls: five?.pulls
        }
      );
    }
    const handId = videoOf(hand)?.id;
    check(
      'pulls: the hand save covering both pulls is found on both',
      Boolean(handId) && chipsOn(0).includes(handId) && chipsOn(1).includes(handId),
      { handId, shown: six?.shown }
    );
  } finally {
    service.control.onMark = null;
    started.game?.kill();
    await started.writer?.catch(() => {});
    pulse.kill();
    await modules.close();
  }
}
