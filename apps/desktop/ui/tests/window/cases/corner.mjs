// The bottom-right column (the recording bar and the "Recording saved" card) in the real window
// at its default size, 1400×900, while a buffer runs: every page keeps its controls clear of it
// ("Save changes" on the settings page is clicked with the mouse where it is drawn), a stopped
// buffer is offered whole on the card, and the dot's endless animation stands still while the
// window is covered by another one.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { mainWindow, mainWindowOrigin } from '../file-dialog.mjs';
import { HELPERS } from '../run.mjs';
import { letTimePass, waitFor } from '../wait.mjs';
import { PRESS_CONTINUE_LOCALLY } from '../local-mode.mjs';

// The page asks the test to act (a click where an element is drawn, a picture, covering the
// window) and waits until it has: each request is one awaited mark.
const CORNER = (serviceUrl, home) => `${HELPERS}
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const q = (selector) => document.querySelector(selector);
const ask = (name, data = {}) => fetch('${serviceUrl}/__test/mark?name=' + encodeURIComponent(name + ' ' + JSON.stringify(data)));
const rectOf = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
const clickAt = (el) => ask('click', rectOf(el));
const shot = async (name) => { await frames(); await ask('shot', { name }); };
const buttonNamed = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const stack = () => q('.corner-stack');
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
// The part of an element that shows: its box cut by every scrolling box around it.
function shownRect(el) {
  let { left, top, right, bottom } = el.getBoundingClientRect();
  for (let box = el.parentElement; box; box = box.parentElement) {
    if (getComputedStyle(box).overflowY === 'visible') continue;
    const clip = box.getBoundingClientRect();
    [left, top, right, bottom] = [Math.max(left, clip.left), Math.max(top, clip.top), Math.min(right, clip.right), Math.min(bottom, clip.bottom)];
  }
  return right > left && bottom > top ? { x: left, y: top, w: right - left, h: bottom - top } : null;
}
// The controls of the page that the column stands on, with the page and its scrolling parts at their ends.
async function coveredControls() {
  const main = q('.shell-main');
  for (const box of [main, ...main.querySelectorAll('*')]) {
    if (box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY !== 'visible') box.scrollTop = box.scrollHeight;
  }
  await frames();
  const column = rectOf(stack());
  return [...main.querySelectorAll('button, a[href], input, select, textarea, [role=button], [role=switch], [tabindex="0"]')]
    .filter((el) => { const shown = shownRect(el); return shown && overlaps(shown, column); })
    .map((el) => el.outerHTML.slice(0, 100));
}
const secs = () => { const [m, s] = (text('[data-testid=rec-time]') ?? '0:0').split(':').map(Number); return m * 60 + s; };
const dot = () => q('.rec-hud .live-dot');
// Drop-downs whose longest choice does not fit: its text in the field's font, with the field's
// padding and the arrow's room, against the field's width.
function cutDropDowns() {
  const canvas = document.createElement('canvas').getContext('2d');
  return [...document.querySelectorAll('.settings-pane select')].flatMap((select) => {
    const style = getComputedStyle(select);
    canvas.font = style.font;
    const widest = Math.max(...[...select.options].map((o) => canvas.measureText(o.textContent).width));
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
    return widest > room ? [select.getAttribute('aria-label') + ': ' + Math.round(widest) + ' > ' + Math.round(room)] : [];
  });
}
const dotAnimation = () => getComputedStyle(dot()).animationName;
// The page has drawn what it loaded: nothing shows as loading, and the page's height and number
// of elements stood the same over three frames in a row.
async function pageDrawn(what) {
  const main = q('.shell-main');
  let last = null;
  let same = 0;
  await until(async () => {
    await frames();
    const loading = q('.loading-state, [aria-busy=true]') || text('.recent-note') === 'Reading local recordings…';
    const shape = main.scrollHeight + ' ' + main.getElementsByTagName('*').length;
    same = !loading && shape === last ? same + 1 : 0;
    last = shape;
    return same >= 3;
  }, what + ' drawn', 20000);
}

${PRESS_CONTINUE_LOCALLY}
await until(() => footer() === 'Local Raider', 'the local shell');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '${home}/videos' }));
const seen = { window: [innerWidth, innerHeight], compositing: document.documentElement.dataset.compositing ?? 'on' };
q('.record-button').click();
await until(() => q('.rec-hud'), 'the recording bar', 30000);
await until(() => secs() >= 8, 'eight seconds of buffer', 60000);
q('.rec-hud-save').click();
await until(() => q('.saved-prompt [data-testid=saved-file]'), 'the Recording saved card', 60000);
seen.clip = q('.saved-prompt [data-testid=saved-file]').title;

// The settings page's save bar stands clear of the column, and the mouse saves with it.
q('[data-nav=settings]').click();
await until(() => q('[data-testid=save-bar]'), 'the settings page');
buttonNamed('30 FPS').click();
await until(() => text('[data-testid=save-bar-text]') === 'Unsaved changes', 'the unsaved mark');
await frames();
const save = buttonNamed('Save changes');
const middle = rectOf(save);
seen.saveBar = {
  button: middle, column: rectOf(stack()), room: q('.shell-main').dataset.cornerRoom,
  clear: !overlaps(middle, rectOf(stack())),
  onTop: document.elementFromPoint(middle.x + middle.w / 2, middle.y + middle.h / 2) === save
};
await shot('corner-settings-unsaved');
await clickAt(save);
await until(() => text('[data-testid=save-bar-text]') === 'All changes saved', 'the save by the mouse', 10000).catch(() => undefined);
seen.saved = { bar: text('[data-testid=save-bar-text]'), framerate: JSON.parse(localStorage.getItem('tarvio:recording-defaults')).framerate,
  recording: Boolean(q('.rec-hud')) };
await shot('corner-settings-saved');
seen.panes = {};
for (const tab of ['video', 'content', 'recording', 'updates']) {
  q('[data-tab=' + tab + ']').click();
  await until(() => q('[data-pane=' + tab + ']'), 'the ' + tab + ' tab');
  if (tab === 'recording') {
    await until(() => text('[data-readout=Watcher] .readout-value') !== 'Checking…', 'the Watcher readout');
    seen.placeholders = [...document.querySelectorAll('[data-pane=recording] input')].map((i) => i.placeholder);
  }
  seen.cut = [...(seen.cut ?? []), ...cutDropDowns()];
  if (tab === 'video') {
    q('[data-row="When to upload"]').scrollIntoView({ block: 'center' });
    await shot('corner-settings-drop-downs');
  }
  seen.panes[tab] = await coveredControls();
  await shot('corner-settings-' + tab);
}
q('[data-tab=video]').click();
await until(() => q('[data-row="Output folder"] input'), 'the video tab');
seen.placeholders.push(q('[data-row="Output folder"] input').placeholder);

// Every other page, scrolled to its end.
seen.pages = {};
for (const [nav, path] of [['sessions', '/'], ['library', '/library'], ['timeline', '/timeline'], ['parses', '/parses'], ['history', '/history'], ['roster', '/static/']]) {
  q('[data-nav=' + nav + ']').click();
  await until(() => location.pathname.startsWith(path) && !q('.loading-state'), 'the ' + nav + ' page');
  await pageDrawn('the ' + nav + ' page');
  seen.pages[nav] = await coveredControls();
}
// A session's review page, made as a player makes it.
q('[data-nav=sessions]').click();
await until(() => q('.dash-new:not(:disabled)'), 'the New session button');
q('.dash-new').click();
await until(() => q('input[name=session-title]'), 'the new session sheet');
q('.sheet-submit').click();
await until(() => location.pathname.includes('/session/'), 'the review page', 20000);
await until(() => q('.review-empty, .review-error, .review-content .pov-stage'), 'the new session on the review page', 20000);
await pageDrawn('the review page');
seen.pages.review = await coveredControls();
await shot('corner-review');

// Covered by another window the dot stands still; shown again it blinks again.
seen.idleAtFirst = 'windowIdle' in document.documentElement.dataset;
await ask('focus');
await until(() => !('windowIdle' in document.documentElement.dataset), 'the focused window', 10000).catch(() => undefined);
seen.dotShown = dotAnimation();
await ask('cover');
await until(() => 'windowIdle' in document.documentElement.dataset, 'the idle mark while covered', 10000).catch(() => undefined);
seen.covered = { idle: 'windowIdle' in document.documentElement.dataset, dot: dotAnimation() };
await ask('uncover');
await until(() => !('windowIdle' in document.documentElement.dataset), 'the window shown again', 10000).catch(() => undefined);
seen.uncovered = { idle: 'windowIdle' in document.documentElement.dataset, dot: dotAnimation() };

// Stop keeps the buffer: the card offers all of it.
seen.bufferSecs = secs();
await clickAt(q('.rec-hud-stop'));
await until(() => !q('.rec-hud') && q('.saved-prompt [data-testid=saved-file]')?.title !== seen.clip, 'the kept buffer on the card', 90000);
seen.kept = { path: q('.saved-prompt [data-testid=saved-file]').title, file: text('.saved-prompt [data-testid=saved-file]'),
  note: text('[data-testid=saved-note]'), status: await window.__TARVIO__.invoke('get_recording_status', {}) };
await shot('corner-kept-buffer');
return seen;`;

function probeSeconds(path) {
  try {
    return Number(
      execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', path], { encoding: 'utf8' }).trim()
    );
  } catch {
    return null;
  }
}

function decodeErrors(path) {
  try {
    execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] });
    return '';
  } catch (error) {
    return String(error.stderr || error).slice(0, 600);
  }
}

const xdotool = (env, args) => execFileSync('/usr/bin/xdotool', args, { env, encoding: 'utf8' }).trim();

/** The id of a window whose name matches, or null (xdotool fails when it finds none). */
function windowNamed(env, pattern) {
  try {
    return xdotool(env, ['search', '--name', pattern]) || null;
  } catch {
    return null;
  }
}

export default async function cornerCases({ runApp, script, check, env, home, service, resultsDir }) {
  const xenv = { ...process.env, DISPLAY: env.DISPLAY };
  let cover = null;
  service.control.onMark = async (mark) => {
    const [name, json] = [mark.slice(0, mark.indexOf(' ')), mark.slice(mark.indexOf(' ') + 1)];
    const data = JSON.parse(json || '{}');
    if (name === 'click') {
      const origin = await mainWindowOrigin(xenv);
      const x = Math.round(origin.x + data.x + data.w / 2);
      const y = Math.round(origin.y + data.y + data.h / 2);
      xdotool(xenv, ['mousemove', '--sync', String(x), String(y), 'click', '1']);
    } else if (name === 'shot') {
      // The window paints late (seconds under load) while the capture keeps the machine busy.
      await letTimePass(1200, 'for the picture only: the window paints late under load');
      await new Promise((r) =>
        spawn('import', ['-window', 'root', join(resultsDir, `${data.name}.png`)], { env: xenv, stdio: 'ignore' }).on('exit', r)
      );
    } else if (name === 'cover') {
      // Another program's window over the whole screen, as the game's would be.
      cover = spawn('xmessage', ['-geometry', '1600x1000+0+0', 'covering Tarvio'], { env: xenv, stdio: 'ignore' });
      await waitFor(() => windowNamed(xenv, '^xmessage$'), 10000, 100);
    } else if (name === 'uncover') {
      const gone = new Promise((r) => cover.on('exit', r));
      cover.kill();
      await gone;
      cover = null;
    }
    if (name === 'focus' || name === 'uncover') xdotool(xenv, ['windowactivate', '--sync', await mainWindow(xenv)]);
  };
  try {
    const run = await runApp(env, await script('corner', CORNER(service.url, home)), { quit: true, timeoutMs: 240000 });
    const seen = run.result ?? {};
    check(
      'corner: the window is 1400×900 and a buffer with a saved clip fills the column',
      seen.window?.join('×') === '1400×900' && seen.clip?.endsWith('.mkv'),
      { window: seen.window, clip: seen.clip, line: run.line, err: run.err?.slice(-800) }
    );
    check(
      'corner: "Save changes" stands clear of the bar and the card, on top where it is drawn',
      seen.saveBar?.clear === true && seen.saveBar.onTop === true,
      seen.saveBar
    );
    check(
      'corner: a mouse click on "Save changes" saves while the buffer runs',
      seen.saved?.bar === 'All changes saved' && seen.saved.framerate === 30 && seen.saved.recording === true,
      seen.saved
    );
    check(
      'corner: no pane of the settings page has a control under the column',
      Object.values(seen.panes ?? {}).length === 4 && Object.values(seen.panes).every((covered) => covered.length === 0),
      seen.panes
    );
    check(
      'corner: no page has a control under the column at its end (home, library, timeline, parses, history, roster, review)',
      Object.keys(seen.pages ?? {}).length === 7 && Object.values(seen.pages).every((covered) => covered.length === 0),
      seen.pages
    );
    check('corner: every drop-down of the settings page is wide enough for its longest choice', seen.cut?.length === 0, seen.cut);
    check(
      "corner: the path fields show this system's paths",
      JSON.stringify(seen.placeholders) ===
        JSON.stringify([
          '~/.wine/drive_c/path/to/the/game/game.exe',
          'ws://127.0.0.1:10501/ws',
          '…/pfx/drive_c/users/steamuser/AppData/Roaming/Advanced Combat Tracker/FFXIVLogs',
          'Default (~/Videos/tarvio)'
        ]),
      seen.placeholders
    );
    check(
      'corner: the dot blinks in steps without compositing, stands still while another window covers Tarvio, and blinks again when shown',
      seen.dotShown === (seen.compositing === 'off' ? 'live-blink' : 'live-pulse') &&
        seen.covered?.idle === true &&
        seen.covered.dot === 'none' &&
        seen.uncovered?.idle === false &&
        seen.uncovered.dot === seen.dotShown,
      {
        compositing: seen.compositing,
        idleAtFirst: seen.idleAtFirst,
        shown: seen.dotShown,
        covered: seen.covered,
        uncovered: seen.uncovered
      }
    );
    const kept = seen.kept ?? {};
    const length = kept.path ? probeSeconds(kept.path) : null;
    const errors = kept.path ? decodeErrors(kept.path) : 'no clip';
    check(
      'corner: the stop button keeps the whole buffer: the card offers it as one clip that decodes cleanly',
      /^Kept_buffer_\d{8}_\d{6}(_\d+)?\.mkv$/.test(kept.file ?? '') &&
        kept.path.startsWith(join(home, 'videos', 'saved')) &&
        kept.note === 'The whole buffer, kept when it stopped.' &&
        kept.status?.recording === false &&
        length >= Math.min(seen.bufferSecs, 300) - 6 &&
        errors === '',
      { kept, length, bufferSecs: seen.bufferSecs, errors }
    );
  } finally {
    service.control.onMark = null;
    cover?.kill();
  }
}
