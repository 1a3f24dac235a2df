// The settings page's controls and rules in Chromium, against a stand-in core that keeps the
// game and combat-log settings in memory.
import { join } from 'node:path';
import { checkStyles, expect, FakeCore, resultsDir, signIn, test } from '../fixtures.mjs';

class SettingsCore extends FakeCore {
  constructor(settings = {}) {
    super();
    this.settings = { game_process_path: null, act_log_dir: null, event_source: null, active_game: null, act_ws_url: null, ...settings };
    this.picked = null;
  }
  invoke(cmd, args = {}) {
    const store = (key, value) => {
      this.calls.push({ cmd, args });
      this.settings = { ...this.settings, [key]: value };
      return this.settings;
    };
    switch (cmd) {
      case 'get_settings':
        this.calls.push({ cmd, args });
        return this.settings;
      case 'get_game_process_status':
        this.calls.push({ cmd, args });
        return {
          running: false,
          pid: null,
          configured: !!this.settings.game_process_path,
          process_path: this.settings.game_process_path
        };
      case 'set_game_process_path':
        return store('game_process_path', args.path?.trim() || null);
      case 'set_act_source':
        return store('event_source', args.source);
      case 'set_act_ws_url':
        return store('act_ws_url', args.url || null);
      case 'set_act_log_dir':
        return store('act_log_dir', args.path || null);
      case 'plugin:dialog|open':
        this.calls.push({ cmd, args });
        return this.picked;
      case 'plugin:updater|check':
        this.calls.push({ cmd, args });
        throw 'Could not reach the update server: Connection refused';
      case 'get_act_status':
        if (!this.act) return super.invoke(cmd, args);
        this.calls.push({ cmd, args });
        return { ...this.act };
      default:
        return super.invoke(cmd, args);
    }
  }
}

/** Signs in with `core` and opens the settings page from the sidebar; answers the page. */
async function openSettings(open, core) {
  const { page } = await open(core);
  await signIn(page);
  await page.locator('a[data-nav=settings]').click();
  await expect(page.getByTestId('settings-page')).toBeVisible();
  return page;
}
const sections = (page) => page.getByRole('navigation', { name: 'Settings sections' });
async function tab(page, name, id) {
  await sections(page).getByRole('button', { name }).click();
  await expect(page.locator(`[data-pane=${id}]`)).toBeVisible();
}
const saveBarText = (page) => page.getByTestId('save-bar-text');
const watcher = (page) => page.locator('[data-readout=Watcher]');

test.describe('the tabs', () => {
  let page;
  test.beforeEach(async ({ open }) => {
    page = await openSettings(open, new SettingsCore());
  });

  test('four to choose, six inert below "Not yet" that cannot be chosen', async () => {
    await expect(sections(page).getByRole('button')).toHaveText(['V Video', 'C Content', 'R Recording', 'U Updates']);
    await expect(sections(page).locator('.settings-nav-divider')).toHaveText('Not yet');
    const inert = sections(page).locator('[aria-disabled=true]');
    await expect(inert).toHaveCount(6);
    await page.locator('[data-tab=account]').click();
    await expect(page.locator('[data-pane=video]')).toHaveCount(1);
  });

  test('the save bar stands only under Video and Content', async () => {
    for (const [name, id, bars] of [
      ['Video', 'video', 1],
      ['Content', 'content', 1],
      ['Recording', 'recording', 0],
      ['Updates', 'updates', 0]
    ]) {
      await tab(page, name, id);
      await expect(page.getByTestId('save-bar'), `save bars under ${name}`).toHaveCount(bars);
    }
  });

  test('the Video tab wears the design and numbers its sections', async () => {
    await tab(page, 'Content', 'content');
    await tab(page, 'Video', 'video');
    await checkStyles(page, {
      '.settings-nav': { width: '196px' },
      '.settings-nav-item.is-active': { 'background-color': 'rgb(200, 255, 0)', color: 'rgb(13, 13, 17)' },
      '.settings-row-control': { width: '220px' },
      '.toggle': { width: '38px', height: '22px', 'border-radius': '0px' },
      '.toggle.is-on': { 'background-color': 'rgb(200, 255, 0)' },
      '.settings-section-eyebrow': { color: 'rgb(200, 255, 0)' },
      '.settings-column': { 'max-width': '760px' }
    });
    const headings = page.locator('.settings-section-eyebrow');
    await expect(headings.nth(0)).toHaveText('01 · Resolution');
    await expect(headings.nth(6)).toHaveText('07 · Output');
  });
});

test('auto-record shows off without buffer mode, and a click then stores on while it still shows off', async ({ open }) => {
  const page = await openSettings(open, new SettingsCore());
  const auto = page.getByRole('switch', { name: 'Auto-record when FFXIV is open' });
  await auto.click(); // stored off
  await page.getByRole('switch', { name: 'Buffer mode' }).click(); // buffer off
  await expect(auto, 'shows off').toHaveAttribute('aria-checked', 'false');
  await auto.click();
  await expect(auto, 'still shows off').toHaveAttribute('aria-checked', 'false');
  await page.getByRole('button', { name: 'Save changes' }).click();
  await expect(saveBarText(page)).toHaveText('All changes saved');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvio:recording-defaults')));
  expect(stored).toMatchObject({ bufferMode: false, autoRecordOnFfxiv: true });
});

test.describe('the output folder', () => {
  let page, core, field, row;
  test.beforeEach(async ({ open }) => {
    core = new SettingsCore();
    core.picked = '/data/videos';
    page = await openSettings(open, core);
    field = page.getByRole('textbox', { name: 'Output folder' });
    row = page.locator('[data-row="Output folder"]');
  });

  test('Browse stores the picked folder, chosen in a folder dialog', async () => {
    await expect(field).toHaveAttribute('placeholder', 'Default (~/Videos/tarvio)');
    await expect(row.getByRole('button', { name: 'Reset' }), 'no Reset while empty').toHaveCount(0);
    await row.getByRole('button', { name: 'Browse…' }).click();
    await expect(field).toHaveValue('/data/videos');
    const dialog = core.calls.find((c) => c.cmd === 'plugin:dialog|open');
    expect(dialog?.args?.options).toMatchObject({ title: 'Select output folder for recordings', directory: true });
    await expect(saveBarText(page), 'dirty after Browse').toHaveText('Unsaved changes');
  });

  test('Reset empties it, and the value changed back is clean', async () => {
    await row.getByRole('button', { name: 'Browse…' }).click();
    await expect(field).toHaveValue('/data/videos');
    await row.getByRole('button', { name: 'Reset' }).click();
    await expect(field).toHaveValue('');
    await expect(saveBarText(page)).toHaveText('All changes saved');
  });
});

test('the Watcher readout follows the core: waiting for the game, then the file it tails, also while the automatic source tries the websocket', async ({
  open
}) => {
  const core = new SettingsCore({ act_log_dir: '/logs/act' });
  const log = '/logs/act/Network_30000_20261216.log';
  const idle = {
    active: false,
    using_default: false,
    dir: '/logs/act',
    source_pref: 'auto',
    active_source: 'none',
    ws_url: 'ws://127.0.0.1:10501/ws',
    ws_connected: false,
    game_pref: 'auto',
    active_game: null,
    pending_games: null,
    log_file: null
  };
  core.act = idle;
  const page = await openSettings(open, core);
  await tab(page, 'Recording', 'recording');
  const value = watcher(page).locator('.readout-value');
  await expect(value).toHaveText('Waiting for the game — the log is read while it runs');
  // The game starts: the core tails the newest log, and the page reads it at its next poll.
  core.act = { ...idle, active_game: 'ffxiv', active_source: 'file', active: true, log_file: log };
  await expect(value).toHaveText(`Tailing · ${log}`);
  await expect(watcher(page)).toHaveAttribute('data-tone', 'healthy');
  // Between two windows of the tail the automatic source tries the websocket once more.
  core.act = { ...idle, active_game: 'ffxiv', active_source: 'websocket', active: false, log_file: log };
  // The tab asks every 3 s and the stand-in answers at once: by the second read after the change the first answer is shown.
  const statusReads = () => core.calls.filter((c) => c.cmd === 'get_act_status').length;
  const reads = statusReads();
  await expect.poll(statusReads, { timeout: 20_000 }).toBeGreaterThanOrEqual(reads + 2);
  expect(await value.textContent()).toBe(`Tailing · ${log}`);
  expect(await watcher(page).getAttribute('data-tone')).toBe('healthy');
});

test.describe('the Recording tab', () => {
  let page, core;
  test.beforeEach(async ({ open }) => {
    core = new SettingsCore({ act_log_dir: '/logs/act', event_source: 'file' });
    page = await openSettings(open, core);
    await tab(page, 'Recording', 'recording');
    await expect(page.locator('[data-readout=Detection] .readout-value')).toHaveText('No path configured');
  });
  const clear = () => page.locator('[data-action=clear-game]');
  async function saveGamePath() {
    await page.getByLabel('Path to the game executable').fill('/games/ffxiv_dx11.exe');
    await expect(clear(), 'no Clear while the core stores no path').toHaveCount(0);
    await page.locator('[data-action=save-game]').click();
    await expect(clear()).toBeVisible();
  }

  test('offers Clear only once the core stores a game path', async () => {
    await saveGamePath();
  });

  test('the websocket source hides the log folder, which is saved too, and the status is read after', async () => {
    await saveGamePath();
    const logDir = page.getByLabel('Log file directory');
    await expect(logDir, 'log folder loaded').toHaveValue('/logs/act');
    await page.getByRole('combobox', { name: 'Source', exact: true }).selectOption('websocket');
    await expect(logDir, 'log folder hidden for the websocket source').toHaveCount(0);
    const before = core.calls.length;
    await page.locator('[data-action=save-act]').click();
    await expect(watcher(page).locator('.readout-value')).toHaveText(/^Waiting/);
    // The page's own polls run meanwhile: read the chain's setters in order, then the status read after them.
    const chainCalls = () => core.calls.slice(before).map((c) => `${c.cmd} ${JSON.stringify(Object.values(c.args)[0] ?? null)}`);
    const afterChain = () => {
      const calls = chainCalls();
      return calls.slice(calls.findLastIndex((c) => c.startsWith('set_act_')) + 1).some((c) => c.startsWith('get_act_status'));
    };
    await expect.poll(afterChain, { message: 'the status is read after the chain' }).toBe(true);
    expect(chainCalls().filter((call) => call.startsWith('set_act_'))).toEqual([
      'set_act_source "websocket"',
      'set_act_ws_url ""',
      'set_act_log_dir "/logs/act"'
    ]);
    await page.screenshot({ path: join(resultsDir, 'settings-recording-e2e.png') });
  });
});

test('Updates: a failed launch check shows nothing, a failed check by hand shows its message', async ({ open }) => {
  const page = await openSettings(open, new SettingsCore({ act_log_dir: '/logs/act', event_source: 'file' }));
  await tab(page, 'Updates', 'updates');
  const status = page.getByTestId('update-status');
  await expect(status, 'a failed launch check shows nothing').toHaveText('Not checked yet');
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await expect(status).toContainText('Connection refused');
  await expect(status).toHaveAttribute('data-kind', 'error');
});
