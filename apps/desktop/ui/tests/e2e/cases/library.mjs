// Local mode after importing a log and tagging a clear: the dashboard's progression, fight
// library and pinning, and the library, history, parses and timeline pages, in a page whose
// clock runs in Pacific/Auckland. The log goes in through the review page's import dialog and the
// clear through its tagger, by clicks; the report link and a linked video, which need other
// dialogs, are stored through the local adapter's own routes (run here in Node over the page's
// document).
import { join } from 'node:path';
import { loadInterfaceModules } from '../../../scripts/import-log.mjs';
import { nightLog } from '../../import-night.mjs';
import { continueLocally, LOCAL_DB_KEY as DB_KEY, readLocalDocument, writeLocalDocument } from '../local-mode.mjs';

const ZONE = 'Pacific/Auckland';
const LOG = '/home/raider/Network_30011_20240310.log';
// The night's pulls start shortly after 2024-03-10 01:00 UTC: the 10th in every zone tested here.
const NIGHT = '2024-03-10';

const zoneDay = (at) => new Intl.DateTimeFormat('en-CA', { timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit' }).format(at);
const zoneClock = (at) =>
  new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(at);

export default function libraryCases({ open, site, assert, resultsDir, FakeCore }) {
  const text = (page, selector) => page.locator(selector).first().textContent();
  const texts = (page, selector) => page.locator(selector).allTextContents();

  /** Links the later pull to a parse report and a video to the earlier one, through the adapter. */
  async function linkReportAndVideo(modules, docText, [first, later]) {
    const local = await modules.load('/src/lib/local/index.ts');
    const storage = new local.MemoryKvStorage();
    storage.setItem(DB_KEY, docText);
    const adapter = new local.LocalApiAdapter(storage, { checkFile: async (path) => ({ file_path: path, size_bytes: 1_500_000_000 }) });
    await adapter.request('PATCH', `/api/sessions/${later.session_id}/pulls/${later.id}`, {
      fflogs_report_id: 'aBcD1234',
      fflogs_fight_index: 3
    });
    await adapter.registerLocalVideo({
      sessionId: first.session_id,
      memberUserId: local.LOCAL_USER_ID,
      playerName: 'Local Raider',
      filePath: '/tmp/opener.mp4',
      sizeBytes: 1_500_000_000,
      capturedAt: new Date(Date.parse(first.started_at) + 60_000).toISOString(),
      durationMs: 240_000,
      fightId: first.id,
      exists: true
    });
    return storage.getItem(DB_KEY);
  }

  return {
    async 'local mode: an imported log and a tagged clear fill the progression, pinning toasts, and the archive pages list what is stored and open the right pull'() {
      const modules = await loadInterfaceModules();
      const core = new FakeCore();
      core.files = { [LOG]: { size_bytes: 3 * 1048576 } };
      core.texts = { [LOG]: await nightLog(modules) };
      core.openAnswer = LOG;
      const opened = await open(core, '/login');
      const { page, context, problems } = opened;
      try {
        const cdp = await context.newCDPSession(page);
        await cdp.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
        await continueLocally(page, site.url);
        await page.waitForSelector('.session-row');
        assert((await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)) === ZONE, 'the page runs in the zone');
        const today = zoneDay(new Date());
        const readDoc = () => readLocalDocument(page);
        const session = (await readDoc()).sessions[0];
        const review = (pull) => `${site.url}/static/${session.group_id}/session/${session.id}${pull ? `?pull=${pull}` : ''}`;

        // Import the night's log through the review page's dialog.
        await page.goto(review(null));
        await page.click('[data-action=import-act]');
        await page.click('[data-testid=act-import-pick]');
        await page.waitForFunction(() =>
          document.querySelector('[data-testid=act-import-pick]')?.textContent.includes('Network_30011_20240310.log')
        );
        await page.click('[data-testid=act-import-start]');
        await page.waitForFunction(() =>
          [...document.querySelectorAll('.toast-title')].some((t) => t.textContent.startsWith('Imported 2 pulls'))
        );
        const pulls = (await readDoc()).pulls.filter((p) => p.session_id === session.id).sort((a, b) => a.sort_order - b.sort_order);
        assert(
          pulls.length === 2 && pulls.every((p) => p.encounter_key === 'm5s'),
          `imported ${JSON.stringify(pulls.map((p) => p.encounter_key))}`
        );
        const [opener, second] = pulls;

        // Tag the first pull as a clear, as a user would.
        await page.goto(review(opener.id));
        await page.waitForSelector('.pull-tagger');
        assert((await text(page, '.review-head .eyebrow')) === 'Pull #1', 'the review page shows the chosen pull');
        await page.click('.tag-pill[data-status=clear]');
        await page.click('.pull-tagger .btn.primary');
        await page.waitForFunction(() => document.querySelector('.tag-pill.is-chosen')?.dataset.status === 'clear');
        await page.waitForFunction(() => !document.querySelector('.pull-tagger .btn.primary')?.disabled);

        // The report link and the video; the page then opens afresh on the stored document.
        await writeLocalDocument(page, await linkReportAndVideo(modules, JSON.stringify(await readDoc()), pulls));
        const video = (await readDoc()).videos.at(-1);
        await page.goto(site.url + '/');
        await page.waitForSelector('.session-row');

        // The dashboard: tiers, the encounter's cell at 100 % clear, the library card's counts, pinning.
        await page.click('.sidebar [data-nav=roster]');
        await page.waitForSelector('.gd-progress');
        assert(
          JSON.stringify(await texts(page, '.gd-tier option:not([hidden])')) === '["Ultimate","Arcadion Savage","Arcadion Cruiserweight"]',
          `tiers ${await texts(page, '.gd-tier option')}`
        );
        assert((await page.locator('.gd-tier').inputValue()) === 'aac_savage_s1', 'the active tier is shown');
        const m5s = page.locator('.gd-cell[data-encounter=m5s]');
        assert((await m5s.locator('.gd-cell-value').textContent()) === '100%', 'clear at 100');
        assert((await m5s.getAttribute('class')).includes('status-clear'), 'clear status');
        assert(
          (await page.locator('.gd-fight[data-encounter=m5s] .gd-fight-meta').textContent()) === '2 pulls saved · 1 clear',
          'library card counts the pulls'
        );
        assert((await page.locator('.gd-incoming').count()) === 0, 'no invitations in local mode');
        await page.click('.gd-cell[data-encounter=m6s]');
        await page.waitForSelector('.toast.tone-success');
        assert((await text(page, '.toast.tone-success .toast-title')) === 'Active fight updated', 'pin toast');
        await page.waitForFunction(() => document.querySelector('.gd-cell[data-encounter=m6s]')?.classList.contains('is-active'));
        await page.locator('.gd-progress').scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(resultsDir, 'dashboard-local.png') });

        // Library: the linked video, its decimal size; the row opens the session without a pull.
        await page.click('.sidebar [data-nav=library]');
        await page.waitForSelector('.arc-row');
        assert((await text(page, '.arc-row .arc-tail')) === '1.5 GB', 'size');
        assert((await text(page, '.arc-row .arc-state')) === 'READY', 'state');
        assert((await text(page, '.arc-row .arc-sub')) === 'm5s', 'encounter under the player');
        await page.screenshot({ path: join(resultsDir, 'archive-library.png') });
        await page.click('.arc-row');
        await page.waitForURL(review(null));

        // History: newest first, the dimmed "Where"; a row opens the review page on its pull.
        await page.click('.sidebar [data-nav=history]');
        await page.waitForSelector('.arc-row');
        assert(
          JSON.stringify(await texts(page, '.arc-row .arc-title')) === JSON.stringify([second.title, opener.title]),
          'pulls newest first'
        );
        assert((await page.locator('.arc-row .arc-state').nth(1).textContent()) === 'CLEAR', 'the tagged clear');
        assert(JSON.stringify(await texts(page, '.arc-row .arc-tail')) === '["—","—"]', 'no place yet');
        await page.screenshot({ path: join(resultsDir, 'archive-history.png') });
        await page.locator('.arc-row').nth(1).click();
        await page.waitForURL(review(opener.id));
        await page.waitForSelector('.pull-tagger');
        assert((await text(page, '.review-head .eyebrow')) === 'Pull #1', 'history opens the chosen pull');

        // Parses: only the pull with a report, tagged with its fight.
        await page.click('.sidebar [data-nav=parses]');
        await page.waitForSelector('.arc-row');
        assert(JSON.stringify(await texts(page, '.arc-row .arc-title')) === JSON.stringify([second.title]), 'linked pull only');
        assert((await text(page, '.arc-row .arc-tail')) === '#3', 'fight index tag');
        assert((await page.locator('.arc-row .arc-tail').getAttribute('class')).includes('is-lit'), 'highlighted');
        await page.screenshot({ path: join(resultsDir, 'archive-parses.png') });
        await page.click('.arc-row');
        await page.waitForURL(review(second.id));
        await page.waitForFunction(() => document.querySelector('.review-head .eyebrow')?.textContent === 'Pull #2');

        // Timeline: opens on the zone's today; the night's day holds its entries, newest first.
        await page.click('.sidebar [data-nav=timeline]');
        await page.waitForSelector('.tl-date');
        await page.waitForFunction(() => !document.querySelector('.loading-state'));
        assert(
          (await page.locator('.tl-date').inputValue()) === today,
          `today in the zone: ${await page.locator('.tl-date').inputValue()} vs ${today}`
        );
        assert(await page.locator('.tl-today').isDisabled(), 'Today disabled on today');
        await page.fill('.tl-date', NIGHT);
        await page.waitForSelector('.tl-grid.arc-row');
        assert((await text(page, '.page-header-title')) === 'Sunday · Mar 10', `title ${await text(page, '.page-header-title')}`);
        assert((await text(page, '.page-header-subtitle')) === '3 events on this day', 'subtitle');
        assert(
          JSON.stringify(await texts(page, '.tl-grid.arc-row .arc-title')) ===
            JSON.stringify([second.title, video.player_name, opener.title]),
          `order ${await texts(page, '.tl-grid.arc-row .arc-title')}`
        );
        assert(JSON.stringify(await texts(page, '.tl-badge')) === '["Pull","Upload","Pull"]', 'badges');
        assert((await text(page, '.tl-grid.arc-row .arc-num')) === zoneClock(new Date(second.started_at)), 'local clock of the entry');
        assert(!(await page.locator('.tl-today').isDisabled()), 'Today enabled on another day');
        await page.screenshot({ path: join(resultsDir, 'archive-timeline.png') });
        for (const [button, day, rows] of [
          ['Previous day', '2024-03-09', 0],
          ['Next day', NIGHT, 3],
          ['Next day', '2024-03-11', 0]
        ]) {
          await page.click(`[aria-label="${button}"]`);
          await page.waitForFunction(
            (want) => document.querySelector('.tl-date')?.value === want && !document.querySelector('.loading-state'),
            day
          );
          assert((await page.locator('.tl-grid.arc-row').count()) === rows, `${day}: ${rows} rows`);
        }
        assert((await text(page, '.empty-title')) === 'Nothing on this day', 'empty day');
        await page.click('.tl-today');
        await page.waitForFunction((want) => document.querySelector('.tl-date')?.value === want, today);
        assert(await page.locator('.tl-today').isDisabled(), 'back on today');
        await page.fill('.tl-date', NIGHT);
        await page.waitForSelector('.tl-grid.arc-row');
        await page.locator('.tl-grid.arc-row').first().click();
        await page.waitForURL(review(null));
        assert(problems.length === 0, `page errors: ${problems}`);
      } finally {
        await modules.close();
        await context.close();
      }
    }
  };
}
