// The settings page and the self-update in the real window: stored values, the save bar, the
// core's game settings with a running stand-in game, and an update from a local HTTPS server
// whose certificate and signing key this test makes and only this test trusts.
import { execFileSync, spawn } from 'node:child_process';
import { copyFile, chmod, mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { createReadStream, existsSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { HELPERS } from '../run.mjs';

const PAGE_HELPERS = `${HELPERS}
const click = (selector) => {
  const element = document.querySelector(selector);
  if (!element) throw new Error('nothing matches ' + selector);
  element.click();
};
const text = (selector) => document.querySelector(selector)?.textContent?.trim() ?? null;
const row = (label) => document.querySelector('[data-row="' + label + '"]');
const active = (label) => row(label)?.querySelector('.segmented-option.is-active')?.textContent?.trim() ?? null;
const buttonNamed = (name, root = document) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const pick = (label, value) => {
  const select = row(label).querySelector('select');
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
const saveBar = () => text('[data-testid=save-bar-text]');
const readout = (label) => text('[data-readout="' + label + '"] .readout-value');
const openTab = async (id) => {
  click('[data-tab=' + id + ']');
  await until(() => document.querySelector('[data-pane=' + id + ']'), 'the ' + id + ' tab');
};
async function openSettings() {
  await until(() => footer() === 'mira', 'the restored sign-in');
  click('a[data-nav=settings]');
  await until(() => document.querySelector('[data-testid=settings-page]'), 'the settings page');
}
// Holds the tab on screen until ms after the load, for the picture the test takes then.
const holdUntil = (ms) => letTimePass(Math.max(0, ms - performance.now()), 'for the picture only: the test takes it at a set time after the load');
`;

// Signs in and turns buffering with the game off, so the stand-in game starts no capture.
const SIGN_IN = `${PAGE_HELPERS}
await signIn();
await openSettings();
row('Auto-record when FFXIV is open').querySelector('[role=switch]').click();
await until(() => saveBar() === 'Unsaved changes', 'the unsaved mark');
buttonNamed('Save changes').click();
await until(() => saveBar() === 'All changes saved', 'the saved switch');
return JSON.parse(localStorage.getItem('tarvio:recording-defaults')).autoRecordOnFfxiv;`;

const EDIT_AND_SAVE = (logDir) => `${PAGE_HELPERS}
await openSettings();
const seen = { first: { framerate: active('Frame rate'), resolution: row('Resolution').querySelector('select').value, bar: saveBar() } };
buttonNamed('120 FPS').click();
await until(() => saveBar() === 'Unsaved changes', 'the unsaved mark');
seen.edited = { bar: saveBar(), saveEnabled: !buttonNamed('Save changes').disabled };
pick('Resolution', 'r720');
buttonNamed('Save changes').click();
await until(() => saveBar() === 'All changes saved', 'the saved mark');
seen.stored = JSON.parse(localStorage.getItem('tarvio:recording-defaults'));
pick('Quality preset', 'storage');
await until(() => saveBar() === 'Unsaved changes', 'the unsaved mark again');
buttonNamed('Discard').click();
await until(() => saveBar() === 'All changes saved', 'the discarded change');
seen.discarded = { quality: row('Quality preset').querySelector('select').value, stored: JSON.parse(localStorage.getItem('tarvio:recording-defaults')).quality };

await openTab('recording');
await until(() => readout('Detection') !== 'Checking…' && readout('Watcher') !== 'Checking…', 'the first readouts');
seen.recording = {
  detection: readout('Detection'),
  tone: document.querySelector('[data-readout=Detection]').dataset.tone,
  gamePath: document.querySelector('[data-field=game-path]').value,
  logDir: document.querySelector('[data-field=log-dir]').value,
  wsShown: !!document.querySelector('[data-field=ws-url]'),
  saveBar: !!document.querySelector('[data-testid=save-bar]')
};
type('[data-field=log-dir]', ${JSON.stringify(logDir)});
click('[data-action=save-act]');
await until(() => text('[data-action=save-act]') !== 'Save', 'the combat-log section saving', 2000).catch(() => undefined);
await until(() => text('[data-action=save-act]') === 'Save', 'the saved combat-log section');
seen.actError = text('.section-error');
return seen;`;

// Each tab is on screen while its picture is taken (3.5 s, 7 s, 10.5 s and 14 s after load).
const TABS_FOR_PICTURES = `${PAGE_HELPERS}
await openSettings();
const seen = { framerate: active('Frame rate'), resolution: row('Resolution').querySelector('select').value };
buttonNamed('30 FPS').click();  // the picture shows the unsaved mark
await holdUntil(5000);
buttonNamed('Discard').click();
await openTab('content');
seen.content = text('[data-pane=content] .settings-section-title') ?? text('[data-pane=content] h2');
await holdUntil(8500);
await openTab('recording');
await until(() => readout('Detection')?.startsWith('Attached'), 'the attached game');
seen.detection = readout('Detection');
seen.logDir = document.querySelector('[data-field=log-dir]').value;
await holdUntil(12000);
await openTab('updates');
await until(() => text('[data-testid=update-status]')?.startsWith('Version'), 'the offered update');
seen.update = text('[data-testid=update-status]');
seen.notes = text('[data-testid=update-notes]');
seen.badge = !!document.querySelector('a[data-nav=settings] .nav-badge');
await holdUntil(15500);
return seen;`;

// Runs in the first start and again after the restart into the new version. "Restart now" is
// pressed while Tarvio buffers: it asks first (Cancel keeps the buffer), and "Restart anyway"
// stops the capture before the restart. \`serviceUrl\` takes the picture of the question.
const UPDATE = (serviceUrl) => `${PAGE_HELPERS}
const version = await window.__TARVIO__.invoke('plugin:app|version');
if (version !== '0.1.6') {
  await openSettings();
  await openTab('updates');
  await until(() => text('[data-testid=update-status]') !== 'Checking for updates…', 'the launch check');
  return { version, status: text('[data-testid=update-status]'), before: JSON.parse(localStorage.getItem('update-test-before') ?? 'null'),
    recording: (await window.__TARVIO__.invoke('get_recording_status', {})).recording };
}
await openSettings();
await openTab('updates');
await until(() => text('[data-testid=update-status]') === 'Version 0.1.7 is available', 'the offered update');
const progress = new Set();
const watch = new MutationObserver(() => {
  const shown = text('[data-testid=update-progress-text]');
  if (shown) progress.add(shown);
});
watch.observe(document.querySelector('[data-testid=updates-pane]'), { subtree: true, childList: true, characterData: true });
buttonNamed('Download and install').click();
await until(() => buttonNamed('Restart now'), 'the installed update', 60000);
watch.disconnect();
const before = { status: text('[data-testid=update-status]'), progress: [...progress], checkDisabled: buttonNamed('Check for updates').disabled };
const hud = () => document.querySelector('.rec-hud');
const question = () => document.querySelector('.confirm-backdrop[aria-label="Restart now?"]');
click('.record-button');
await until(() => hud() && text('[data-testid=rec-time]') >= '00:03', 'three seconds of buffer', 30000);
buttonNamed('Restart now').click();
await until(() => question(), 'the question before the restart');
before.question = { text: text('.confirm-description'), buttons: [...question().querySelectorAll('button')].map((b) => b.textContent.trim()) };
await frames();
await fetch('${serviceUrl}/__test/mark?name=settings-restart-question.png');
buttonNamed('Cancel', question()).click();
await until(() => !question(), 'the question gone');
await letTimePass(1500, 'a quiet spell: Cancel keeps the buffer running');
before.afterCancel = { buffering: text('.rec-hud-label'), status: (await window.__TARVIO__.invoke('get_recording_status', {})).recording };
buttonNamed('Restart now').click();
await until(() => question(), 'the question again');
localStorage.setItem('update-test-before', JSON.stringify(before));
buttonNamed('Restart anyway', question()).click();
await letTimePass(30000, 'a deadline: the restart ends this page long before');
return { version, error: 'the restart did not happen', before };`;

// The platform the updater names this machine by, as the release's trusted comment names it too.
const PLATFORM = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`;

function openssl(dir) {
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      join(dir, 'key.pem'),
      '-out',
      join(dir, 'cert.pem')
    ],
    { stdio: 'ignore' }
  );
}

async function signedRelease(dir, bundle) {
  execFileSync('minisign', ['-G', '-W', '-f', '-p', join(dir, 'update.pub'), '-s', join(dir, 'update.key')], { stdio: 'ignore' });
  execFileSync(
    'minisign',
    ['-S', '-s', join(dir, 'update.key'), '-m', bundle, '-x', join(dir, 'bundle.minisig'), '-t', `tarvio 0.1.7 ${PLATFORM}`],
    { stdio: 'ignore' }
  );
  return {
    pubkey: (await readFile(join(dir, 'update.pub'))).toString('base64'),
    signature: (await readFile(join(dir, 'bundle.minisig'))).toString('base64')
  };
}

// The update host: "/latest.json" and the bundle, over HTTPS with the test's certificate.
async function startUpdateServer(dir, bundle, signature) {
  const size = (await stat(bundle)).size;
  const server = createServer({ key: await readFile(join(dir, 'key.pem')), cert: await readFile(join(dir, 'cert.pem')) }, (req, res) => {
    const base = `https://127.0.0.1:${server.address().port}`;
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          version: '0.1.7',
          notes: '  Faster clip saving.\nA steadier replay buffer.\n',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: { [PLATFORM]: { url: `${base}/tarvio-0.1.7`, signature } }
        })
      );
    } else if (req.url === '/tarvio-0.1.7') {
      // About 16 MB a second, so the download is on screen for its picture.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
      const source = createReadStream(bundle, { highWaterMark: 1024 * 1024 });
      source.on('data', (chunk) => {
        res.write(chunk);
        source.pause();
        setTimeout(() => source.resume(), 60);
      });
      source.on('end', () => res.end());
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `https://127.0.0.1:${server.address().port}/latest.json`, close: () => new Promise((r) => server.close(r)) };
}

/** Version 0.1.7 (the build `next`) offered by an update server of the test's own, and the
 * environment that points the application at it and trusts its certificate and key. */
export async function offerUpdate(home, env, next) {
  const updateDir = join(home, 'update');
  await mkdir(updateDir, { recursive: true });
  openssl(updateDir);
  const release = await signedRelease(updateDir, next);
  const server = await startUpdateServer(updateDir, next, release.signature);
  const updateEnv = {
    ...env,
    TARVIO_TEST_UPDATE_ENDPOINT: server.url,
    TARVIO_TEST_UPDATE_PUBKEY: release.pubkey,
    TARVIO_TEST_UPDATE_CA_FILE: join(updateDir, 'cert.pem')
  };
  return { server, updateEnv };
}

// The length of a Matroska file as it states it; null when it states none (a capture cut off).
function statedDuration(file) {
  try {
    const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], {
      encoding: 'utf8'
    }).trim();
    return Number.isFinite(Number(out)) && out !== '' ? Number(out) : null;
  } catch {
    return null;
  }
}

export default async function settingsCases({ runApp, script, check, env, home, resultsDir, binary, service }) {
  const next = `${binary}-next`;
  if (!existsSync(next)) {
    check('the newer test build exists beside the window test build', false, next);
    return;
  }
  // A stand-in game: a copy of sleep under the game's name, which the core finds by its path.
  const gameDir = join(home, 'game');
  await mkdir(gameDir, { recursive: true });
  const gamePath = join(gameDir, 'ffxiv_dx11.exe');
  await copyFile('/usr/bin/sleep', gamePath);
  await chmod(gamePath, 0o755);
  let game = null;
  const configDir = join(env.XDG_CONFIG_HOME, 'com.kovena.tarvio');
  await mkdir(configDir, { recursive: true });
  await writeFile(
    join(configDir, 'settings.json'),
    JSON.stringify({
      game_process_path: gamePath,
      act_log_dir: join(home, 'logs'),
      event_source: 'file',
      active_game: 'ffxiv',
      act_ws_url: null
    })
  );

  const { server, updateEnv } = await offerUpdate(home, env, next);
  try {
    const signIn = await runApp(env, await script('settings-sign-in', SIGN_IN), { quit: true });
    check('settings: signed in, with buffering with the game switched off', signIn.result === false, signIn);
    game = spawn(gamePath, ['600'], { stdio: 'ignore' });

    const newLogDir = join(home, 'act-logs');
    const edit = await runApp(env, await script('settings-edit', EDIT_AND_SAVE(newLogDir)), { quit: true });
    const seen = edit.result ?? {};
    check(
      'settings: the video tab opens on the stored defaults, clean',
      seen.first?.framerate === '60 FPS' && seen.first?.resolution === 'source' && seen.first?.bar === 'All changes saved',
      edit
    );
    check(
      'settings: a changed value shows "Unsaved changes" and enables saving',
      seen.edited?.bar === 'Unsaved changes' && seen.edited?.saveEnabled === true,
      seen
    );
    check(
      'settings: "Save changes" stores the recording defaults in local storage',
      seen.stored?.framerate === 120 && seen.stored?.resolution === 'r720' && seen.stored?.bufferMode === true,
      seen.stored
    );
    check(
      'settings: "Discard" restores the saved value and stores nothing',
      seen.discarded?.quality === 'balanced' && seen.discarded?.stored === 'balanced',
      seen.discarded
    );
    const recording = seen.recording ?? {};
    check(
      'settings: the recording tab loads the core settings and shows the running game',
      recording.gamePath === gamePath &&
        recording.logDir === join(home, 'logs') &&
        recording.wsShown === false &&
        recording.detection === `Attached · pid ${game.pid}` &&
        recording.tone === 'healthy',
      recording
    );
    check('settings: no save bar on the recording tab', recording.saveBar === false, recording);
    const stored = JSON.parse(await readFile(join(configDir, 'settings.json'), 'utf8').catch(() => '{}'));
    check(
      'settings: saving the combat-log section writes the core settings file',
      !seen.actError && stored.act_log_dir === newLogDir && stored.event_source === 'file' && stored.game_process_path === gamePath,
      { stored, actError: seen.actError }
    );

    const pictures = ['video', 'content', 'recording', 'updates'].map((tab, i) => ({
      file: join(resultsDir, `settings-${tab}.png`),
      afterMs: 3500 * (i + 1)
    }));
    let shown = await runApp(updateEnv, await script('settings-pictures', TABS_FOR_PICTURES), { quit: true, screenshots: pictures });
    // Once in a full run the web view dropped this read-only script's context ("Unsupported result
    // type", no check reached); read again rather than fail on the harness.
    if (shown.line === 'TEST-ERROR Unsupported result type') {
      console.log('     the page lost the script context; reading the tabs again');
      shown = await runApp(updateEnv, await script('settings-pictures', TABS_FOR_PICTURES), { quit: true, screenshots: pictures });
    }
    const tabs = shown.result ?? {};
    check(
      'settings: a restart loads the saved values',
      tabs.framerate === '120 FPS' && tabs.resolution === 'r720' && tabs.logDir === newLogDir,
      shown
    );
    check(
      'settings: the launch check offers the update with its notes and marks the sidebar',
      tabs.update === 'Version 0.1.7 is available' &&
        tabs.notes === 'Faster clip saving.\nA steadier replay buffer.' &&
        tabs.badge === true,
      tabs
    );

    // The update replaces a copy of the executable, so the build stays as it is.
    const appDir = join(home, 'app');
    await mkdir(appDir, { recursive: true });
    const installed = join(appDir, 'tarvio');
    await copyFile(binary, installed);
    await chmod(installed, 0o755);
    service.control.onMark = (name) =>
      new Promise((resolve) => {
        // The window paints late (seconds under load) while the capture keeps the machine busy.
        setTimeout(() => spawn('import', ['-window', 'root', join(resultsDir, name)], { env, stdio: 'ignore' }).on('exit', resolve), 3000);
      });
    const update = await runApp(updateEnv, await script('settings-update', UPDATE(service.url)), {
      quit: true,
      program: installed,
      screenshots: [{ file: join(resultsDir, 'settings-updates-downloading.png'), afterMs: 4500 }]
    });
    const after = update.result ?? {};
    const before = after.before ?? {};
    check(
      'update: "Download and install" shows progress, then "Restart now"',
      before.status === 'Version 0.1.7 is ready — restart to finish' &&
        before.checkDisabled === true &&
        before.progress?.some((t) => / of .* · \d+%$/.test(t)),
      before
    );
    const bufferDir = join(home, 'Videos', 'tarvio', 'buffer');
    const segments = (await readdir(bufferDir).catch(() => [])).filter((f) => f.endsWith('.mkv')).sort();
    const lengths = segments.map((f) => statedDuration(join(bufferDir, f)));
    check(
      'update: "Restart now" while Tarvio buffers asks first, and Cancel keeps the buffer running',
      before.question?.text === 'Tarvio is buffering: the restart stops it, and footage not saved as a clip is lost.' &&
        before.question.buttons.join('|') === 'Cancel|Restart anyway' &&
        before.afterCancel?.buffering === 'Buffering' &&
        before.afterCancel.status === true,
      { question: before.question, afterCancel: before.afterCancel }
    );
    check(
      'update: "Restart anyway" stops the capture cleanly (its segments state their length) before the restart',
      after.version === '0.1.7' && after.recording === false && segments.length >= 1 && lengths.every((l) => l !== null && l >= 2),
      { segments, lengths, recording: after.recording }
    );
    check('update: after the restart the application reports the new version', after.version === '0.1.7' && after.status === 'Up to date', {
      ...after,
      err: update.err?.slice(-600)
    });
    const replaced = (await readFile(installed)).equals(await readFile(next));
    check(
      'update: the new executable is in place and the kept previous one is gone once its page has started',
      replaced && !existsSync(`${installed}.previous`),
      { replaced }
    );
  } finally {
    service.control.onMark = null;
    game?.kill();
    await server.close();
  }
}
