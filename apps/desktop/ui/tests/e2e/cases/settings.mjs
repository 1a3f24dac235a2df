// The settings page's controls and rules in Chromium, against a stand-in core that keeps the
// game and combat-log settings in memory.
import { join } from 'node:path';
import { waitFor as waitForCondition } from '../../window/wait.mjs';

export default function settingsCases({ open, signIn, assert, checkStyles, resultsDir, FakeCore }) {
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

  async function openSettings(core) {
    const opened = await open(core);
    await signIn(opened.page);
    await opened.page.click('a[data-nav=settings]');
    await opened.page.waitForSelector('[data-testid=settings-page]');
    return opened;
  }
  const tab = async (page, id) => {
    await page.click(`[data-tab=${id}]`);
    await page.waitForSelector(`[data-pane=${id}]`);
  };
  const switchIn = (page, label) => page.locator(`[data-row="${label}"] [role=switch]`);
  const saveBarText = (page) => page.locator('[data-testid=save-bar-text]').textContent();

  return {
    async 'the tabs: four to choose, the rest inert below "Not yet", the save bar only under Video and Content'() {
      const { page, context } = await openSettings(new SettingsCore());
      const choosable = await page.locator('button.settings-nav-item').allTextContents();
      assert(
        JSON.stringify(choosable.map((t) => t.replace(/\s+/g, ' ').trim())) ===
          JSON.stringify(['V Video', 'C Content', 'R Recording', 'U Updates']),
        `tabs ${choosable}`
      );
      assert((await page.locator('.settings-nav-divider').textContent()) === 'Not yet', 'divider');
      assert((await page.locator('.settings-nav-item.is-inert').count()) === 6, 'six inert entries');
      await page.click('[data-tab=account]');
      assert((await page.locator('[data-pane=video]').count()) === 1, 'an inert entry cannot be chosen');
      const bars = {};
      for (const id of ['video', 'content', 'recording', 'updates']) {
        await tab(page, id);
        bars[id] = await page.locator('[data-testid=save-bar]').count();
      }
      assert(
        JSON.stringify(bars) === JSON.stringify({ video: 1, content: 1, recording: 0, updates: 0 }),
        `save bars ${JSON.stringify(bars)}`
      );
      await tab(page, 'video');
      await page.waitForTimeout(300); // colour transitions end
      await checkStyles(page, {
        '.settings-nav': { width: '196px' },
        '.settings-nav-item.is-active': { 'background-color': 'rgb(200, 255, 0)', color: 'rgb(13, 13, 17)' },
        '.settings-row-control': { width: '220px' },
        '.toggle': { width: '38px', height: '22px', 'border-radius': '0px' },
        '.toggle.is-on': { 'background-color': 'rgb(200, 255, 0)' },
        '.settings-section-eyebrow': { color: 'rgb(200, 255, 0)' },
        '.settings-column': { 'max-width': '760px' }
      });
      const headings = await page.locator('.settings-section-eyebrow').allTextContents();
      assert(headings[0] === '01 · Resolution' && headings[6] === '07 · Output', `headings ${headings}`);
      await context.close();
    },

    async 'auto-record shows off without buffer mode, and a click then stores on while it still shows off'() {
      const { page, context } = await openSettings(new SettingsCore());
      await switchIn(page, 'Auto-record when FFXIV is open').click(); // stored off
      await switchIn(page, 'Buffer mode').click(); // buffer off
      const auto = switchIn(page, 'Auto-record when FFXIV is open');
      assert((await auto.getAttribute('aria-checked')) === 'false', 'shows off');
      await auto.click();
      assert((await auto.getAttribute('aria-checked')) === 'false', 'still shows off');
      await page.click('text=Save changes');
      await page.waitForFunction(() => document.querySelector('[data-testid=save-bar-text]')?.textContent === 'All changes saved');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvio:recording-defaults')));
      assert(stored.bufferMode === false && stored.autoRecordOnFfxiv === true, `stored ${JSON.stringify(stored)}`);
      await context.close();
    },

    async 'the output folder: Browse stores the picked folder, Reset empties it, and a value changed back is clean'() {
      const core = new SettingsCore();
      core.picked = '/data/videos';
      const { page, context } = await openSettings(core);
      const field = page.locator('[data-row="Output folder"] input');
      assert((await field.getAttribute('placeholder')) === 'Default (~/Videos/tarvio)', 'placeholder');
      assert((await page.locator('[data-row="Output folder"] >> text=Reset').count()) === 0, 'no Reset while empty');
      await page.click('[data-row="Output folder"] >> text=Browse…');
      await page.waitForFunction(() => document.querySelector('[data-row="Output folder"] input').value === '/data/videos');
      const dialog = core.calls.find((c) => c.cmd === 'plugin:dialog|open');
      assert(
        dialog?.args?.options?.title === 'Select output folder for recordings' && dialog.args.options.directory === true,
        JSON.stringify(dialog)
      );
      assert((await saveBarText(page)) === 'Unsaved changes', 'dirty after Browse');
      await page.click('[data-row="Output folder"] >> text=Reset');
      assert(
        (await field.inputValue()) === '' && (await saveBarText(page)) === 'All changes saved',
        'Reset brings back the saved empty value'
      );
      await context.close();
    },

    async 'the Watcher readout follows the core: waiting for the game, then the file it tails, also while the automatic source tries the websocket'() {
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
      const { page, context } = await openSettings(core);
      await tab(page, 'recording');
      const readout = () =>
        page.evaluate(() => {
          const shown = document.querySelector('[data-readout=Watcher]');
          return { text: shown?.querySelector('.readout-value')?.textContent, tone: shown?.dataset.tone };
        });
      const waitFor = (text) =>
        page.waitForFunction((t) => document.querySelector('[data-readout=Watcher] .readout-value')?.textContent === t, text, {
          timeout: 10000
        });
      await waitFor('Waiting for the game — the log is read while it runs');
      // The game starts: the core tails the newest log, and the page reads it at its next poll.
      core.act = { ...idle, active_game: 'ffxiv', active_source: 'file', active: true, log_file: log };
      await waitFor(`Tailing · ${log}`);
      const tailing = await readout();
      // Between two windows of the tail the automatic source tries the websocket once more.
      core.act = { ...idle, active_game: 'ffxiv', active_source: 'websocket', active: false, log_file: log };
      // The tab asks every 3 s and the stand-in answers at once: by the second read after the change the first answer is shown.
      const reads = core.calls.filter((c) => c.cmd === 'get_act_status').length;
      await waitForCondition(() => core.calls.filter((c) => c.cmd === 'get_act_status').length >= reads + 2, 20000);
      const trying = await readout();
      assert(
        tailing.tone === 'healthy' && trying.text === `Tailing · ${log}` && trying.tone === 'healthy',
        `readouts ${JSON.stringify({ tailing, trying })}`
      );
      await context.close();
    },

    async 'Recording tab: no Clear without a stored path, the hidden log folder is saved too, a failed check shows its message'() {
      const core = new SettingsCore({ act_log_dir: '/logs/act', event_source: 'file' });
      const { page, context } = await openSettings(core);
      await tab(page, 'recording');
      await page.waitForFunction(
        () => document.querySelector('[data-readout=Detection] .readout-value')?.textContent === 'No path configured'
      );
      await page.fill('[data-field=game-path]', '/games/ffxiv_dx11.exe');
      assert((await page.locator('[data-action=clear-game]').count()) === 0, 'no Clear while the core stores no path');
      await page.click('[data-action=save-game]');
      await page.waitForSelector('[data-action=clear-game]');
      assert((await page.locator('[data-field=log-dir]').inputValue()) === '/logs/act', 'log folder loaded');
      await page.selectOption('[data-row=Source] select', 'websocket');
      assert((await page.locator('[data-field=log-dir]').count()) === 0, 'log folder hidden for the websocket source');
      const before = core.calls.length;
      await page.click('[data-action=save-act]');
      await page.waitForFunction(() => document.querySelector('[data-readout=Watcher] .readout-value')?.textContent?.startsWith('Waiting'));
      // The page's own polls run meanwhile: read the chain's setters in order, then the status read after them.
      const chainCalls = () => core.calls.slice(before).map((c) => `${c.cmd} ${JSON.stringify(Object.values(c.args)[0] ?? null)}`);
      await waitForCondition(
        () =>
          chainCalls()
            .slice(chainCalls().findLastIndex((c) => c.startsWith('set_act_')) + 1)
            .some((c) => c.startsWith('get_act_status')),
        5000
      );
      const saved = chainCalls();
      const setters = saved.filter((call) => call.startsWith('set_act_'));
      const lastSetter = saved.findLastIndex((call) => call.startsWith('set_act_'));
      assert(
        JSON.stringify(setters) === JSON.stringify(['set_act_source "websocket"', 'set_act_ws_url ""', 'set_act_log_dir "/logs/act"']),
        `chain ${saved}`
      );
      assert(
        saved.slice(lastSetter + 1).some((call) => call.startsWith('get_act_status')),
        `status read after the chain: ${saved}`
      );
      await page.screenshot({ path: join(resultsDir, 'settings-recording-e2e.png') });

      await tab(page, 'updates');
      assert(
        (await page.locator('[data-testid=update-status]').textContent()).trim() === 'Not checked yet',
        'a failed launch check shows nothing'
      );
      await page.click('text=Check for updates');
      await page.waitForFunction(() => document.querySelector('[data-testid=update-status]')?.textContent?.includes('Connection refused'));
      assert((await page.locator('[data-testid=update-status]').getAttribute('data-kind')) === 'error', 'error state');
      await context.close();
    }
  };
}
