// The home page's recent local captures in the real window, in local mode: a recording made with
// the Record button, with a private PulseAudio playing a sine tone, is listed after it stops.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';
import { waitFor } from '../wait.mjs';

const RECORD_AND_LIST = (home, serviceUrl) => `${HELPERS}
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
await until(() => document.querySelector('.local-block .btn'), 'the Continue locally button');
localStorage.setItem('tarvio:recording-defaults', JSON.stringify({ outputDir: '${home}/videos', bufferMode: false }));
document.querySelector('.local-block .btn').click();
await until(() => location.pathname === '/' && text('.recent-note') === 'No local captures yet. Hit Record to grab your first POV.', 'the empty captures line');
const seen = { before: text('.recent-note') };
document.querySelector('.record-button').click();
await until(() => document.querySelector('.rec-hud'), 'the recording bar', 20000);
// A few seconds of footage on disk, however long the capture program took to start.
const status = await window.__TARVIO__.invoke('get_recording_status', {});
const recording = status.file_path ?? status.session_dir + '/segment_000.mkv';
let size = 0;
for (let footage = 0, end = Date.now() + 40000; footage < 4; ) {
  if (Date.now() > end) throw new Error('no footage in ' + recording + ': ' + size);
  size = await window.__TARVIO__.invoke('get_file_metadata', { filePath: recording }).then((m) => m.size_bytes, (e) => String(e));
  footage = size > 64 * 1024 ? footage + 1 : 0;
  await letTimePass(1000, 'four seconds of footage, counted a second apart');
}
document.querySelector('.record-button').click();
await until(() => !document.querySelector('.rec-hud') && text('.record-button') === 'Record', 'the stopped recording', 20000);
// The stop answers before the capture program has written its last bytes: wait for them.
await waitFor(async () => (await window.__TARVIO__.invoke('get_recent_recordings', {}))[0]?.size_bytes > 0, 20000, 200);
// The list is read when the page opens: leave it and come back.
document.querySelector('[data-nav=library]').click();
await until(() => location.pathname === '/library', 'the library');
document.querySelector('[data-nav=sessions]').click();
await until(() => document.querySelector('.capture-row'), 'a listed capture');
seen.rows = [...document.querySelectorAll('.capture-row')].map((row) => [...row.children].map((c) => c.textContent));
seen.recent = await window.__TARVIO__.invoke('get_recent_recordings', {});
seen.expectedTime = (() => {
  const d = new Date(seen.recent[0].modified_at_epoch_ms);
  return d.toLocaleDateString(undefined, { weekday: 'short' }) + ' · ' + d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
})();
// Ask the test for a screenshot of the window (it watches the stand-in service for this path).
await fetch('${serviceUrl}/test-mark/captures').catch(() => undefined);
await letTimePass(2500, 'for the picture only: the test takes it meanwhile');
return seen;`;

export async function startPulse(env) {
  const pulse = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--load=module-native-protocol-unix',
      '--load=module-null-sink sink_name=spk',
      '--load=module-sine-source source_name=sine'
    ],
    { env, stdio: 'ignore' }
  );
  const sourceSet = () => {
    try {
      execFileSync('pactl', ['set-default-source', 'sine'], { env, stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  };
  return { pulse, ready: Boolean(await waitFor(sourceSet, 5000, 100)) };
}

// Takes a screenshot of the whole screen when the page asks the stand-in service for /test-mark/captures.
function screenshotOnMark(service, display, file) {
  const from = service.control.requests.length;
  const timer = setInterval(() => {
    if (!service.control.requests.slice(from).some((r) => r.path === '/test-mark/captures')) return;
    clearInterval(timer);
    spawn('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  }, 100);
  return () => clearInterval(timer);
}

export default async function captureCases({ runApp, script, check, env, home, service, display, resultsDir }) {
  const { pulse, ready } = await startPulse({ ...env, HOME: home, XDG_RUNTIME_DIR: home });
  try {
    check('a private PulseAudio with a sine source answers', ready, {});
    const stopWatching = screenshotOnMark(service, display, join(resultsDir, 'window-captures.png'));
    const run = await runApp(env, await script('captures', RECORD_AND_LIST(home, service.url)), { quit: true });
    stopWatching();
    const seen = run.result ?? {};
    const [first] = seen.rows ?? [];
    const file = seen.recent?.[0];
    const extension = file?.file_name.split('.').pop().toUpperCase();
    check(
      'a recording made with Record is listed with its extension, day and time and size',
      Boolean(first && file) &&
        first[0] === extension &&
        ['MKV', 'MP4'].includes(extension) &&
        first[1] === file.file_name &&
        first[2] === seen.expectedTime &&
        /^\d+\.\d (KB|MB)$/.test(first[3]) &&
        file.file_path.startsWith(join(home, 'videos')),
      { seen, err: run.err?.slice(-800), line: run.line }
    );
  } finally {
    pulse.kill();
  }
}
