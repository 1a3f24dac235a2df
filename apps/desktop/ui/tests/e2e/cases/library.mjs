// Local mode with stored pulls: the dashboard's progression, fight library and pinning, and the
// library, history, parses and timeline pages, in a page whose clock runs in Pacific/Auckland.
// The pulls are put in through the local adapter's own import routes (run here in Node over a
// copy of the page's document); the clear is tagged with real clicks on the review page.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const DB_KEY = 'tarvio.localRaid.db.v1';
const ZONE = 'Pacific/Auckland';
const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// Runs in the page: reads or writes one entry of the local store "kv".
function pageKv([mode, key, value]) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('tarvio.localRaid', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('kv', mode === 'get' ? 'readonly' : 'readwrite');
      const request = mode === 'get' ? tx.objectStore('kv').get(key) : tx.objectStore('kv').put(value, key);
      tx.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

/** The local adapter's modules, loaded through Vite as the import script does. */
async function localModules() {
  const server = await createServer({
    configFile: false,
    root: ui,
    logLevel: 'silent',
    appType: 'custom',
    plugins: [svelte({ configFile: false })],
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  try {
    return await server.ssrLoadModule('/src/lib/local/index.ts');
  } finally {
    await server.close();
  }
}

const zoneDay = (at) => new Intl.DateTimeFormat('en-CA', { timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit' }).format(at);
const zoneClock = (at) => new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(at);

export default function libraryCases({ open, site, assert, resultsDir }) {
  const text = (page, selector) => page.locator(selector).first().textContent();
  const texts = (page, selector) => page.locator(selector).allTextContents();

  /** Two imported pulls of today's session (one linked to a report) and a linked video. */
  async function storePulls(docText, today) {
    const local = await localModules();
    const storage = new local.MemoryKvStorage();
    storage.setItem(DB_KEY, docText);
    const adapter = new local.LocalApiAdapter(storage, { checkFile: async (path) => ({ file_path: path, size_bytes: 1_500_000_000 }) });
    const doc = await adapter.readDb();
    const session = doc.sessions[0];
    const base = `/api/sessions/${session.id}/act-imports`;
    const { import: made } = await adapter.request('POST', `${base}/initiate`, { filename: 'night.log', source_type: 'manual', source_hash: 'dash-1' });
    // Midnight UTC of the zone's today is its early afternoon, well inside the zone's day.
    const at = (minutes) => new Date(Date.parse(`${today}T00:00:00.000Z`) + minutes * 60_000).toISOString();
    await adapter.request('POST', `${base}/${made.id}/fights`, {
      fights: [
        { title: 'Opener', started_at: at(0), ended_at: at(5) },
        { title: 'Second go', started_at: at(30), ended_at: at(36) }
      ]
    });
    const { fights } = await adapter.request('POST', `${base}/${made.id}/complete`, { encounter_count: 2 });
    await adapter.request('PATCH', `/api/sessions/${session.id}/pulls/${fights[1].id}`, { fflogs_report_id: 'aBcD1234', fflogs_fight_index: 3 });
    await adapter.registerLocalVideo({
      sessionId: session.id, memberUserId: local.LOCAL_USER_ID, playerName: 'Local Raider', filePath: '/tmp/opener.mp4',
      sizeBytes: 1_500_000_000, capturedAt: at(1), durationMs: 240_000, fightId: fights[0].id, exists: true
    });
    return { text: storage.getItem(DB_KEY), session, group: session.group_id, pulls: fights.map((f) => f.id), at };
  }

  return {
    async 'local mode: a tagged clear fills the progression, pinning toasts, and the archive pages list what is stored and open the right pull'() {
      const opened = await open(undefined, '/login');
      const { page, context, problems } = opened;
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
      await page.waitForSelector('.login-form');
      await page.locator('.local-block .btn', { hasText: 'Continue locally' }).click();
      await page.waitForURL(site.url + '/');
      await page.waitForSelector('.session-row');

      const today = zoneDay(new Date());
      assert((await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)) === ZONE, 'the page runs in the zone');
      const stored = await storePulls(await page.evaluate(pageKv, ['get', DB_KEY]), today);
      await page.evaluate(pageKv, ['put', DB_KEY, stored.text]);
      const [opener, second] = stored.pulls;
      const review = (pull) => `${site.url}/static/${stored.group}/session/${stored.session.id}${pull ? `?pull=${pull}` : ''}`;

      // Tag the opener as a clear on the review page, as a user would.
      await page.goto(review(opener));
      await page.waitForSelector('.pull-tagger');
      assert((await text(page, '.review-head .eyebrow')) === 'Pull #1', 'the review page shows the chosen pull');
      await page.click('.tag-pill[data-status=clear]');
      await page.click('.pull-tagger .btn.primary');
      await page.waitForFunction(() => document.querySelector('.tag-pill.is-chosen')?.dataset.status === 'clear');

      // The dashboard: tiers, the encounter's cell at 100 % clear, the library card's counts, pinning.
      await page.click('.sidebar [data-nav=roster]');
      await page.waitForSelector('.gd-progress');
      assert(JSON.stringify(await texts(page, '.gd-tier option:not([hidden])')) === '["Ultimate","Arcadion Savage","Arcadion Cruiserweight"]', `tiers ${await texts(page, '.gd-tier option')}`);
      assert((await page.locator('.gd-tier').inputValue()) === 'aac_savage_s1', 'the active tier is shown');
      const m5s = page.locator('.gd-cell[data-encounter=m5s]');
      assert((await m5s.locator('.gd-cell-value').textContent()) === '100%', 'clear at 100');
      assert((await m5s.getAttribute('class')).includes('status-clear'), 'clear status');
      assert((await page.locator('.gd-fight[data-encounter=m5s] .gd-fight-meta').textContent()) === '2 pulls saved · 1 clear', 'library card counts the pulls');
      assert((await page.locator('.gd-join').count()) === 1 && (await page.locator('.gd-incoming').count()) === 0, 'no invitations in local mode');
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
      assert(JSON.stringify(await texts(page, '.arc-row .arc-title')) === '["Second go","Opener"]', 'pulls newest first');
      assert(JSON.stringify(await texts(page, '.arc-row .arc-state')) === '["—","CLEAR"]', 'results');
      assert(JSON.stringify(await texts(page, '.arc-row .arc-tail')) === '["—","—"]', 'no place yet');
      await page.screenshot({ path: join(resultsDir, 'archive-history.png') });
      await page.locator('.arc-row', { hasText: 'Opener' }).click();
      await page.waitForURL(review(opener));
      await page.waitForSelector('.pull-tagger');
      assert((await text(page, '.review-head .eyebrow')) === 'Pull #1', 'history opens the chosen pull');

      // Parses: only the pull with a report, tagged with its fight.
      await page.click('.sidebar [data-nav=parses]');
      await page.waitForSelector('.arc-row');
      assert(JSON.stringify(await texts(page, '.arc-row .arc-title')) === '["Second go"]', 'linked pull only');
      assert((await text(page, '.arc-row .arc-tail')) === '#3', 'fight index tag');
      assert((await page.locator('.arc-row .arc-tail').getAttribute('class')).includes('is-lit'), 'highlighted');
      await page.screenshot({ path: join(resultsDir, 'archive-parses.png') });
      await page.click('.arc-row');
      await page.waitForURL(review(second));
      await page.waitForFunction(() => document.querySelector('.review-head .eyebrow')?.textContent === 'Pull #2');

      // Timeline: the zone's today, its entries newest first; stepping by days and back.
      await page.click('.sidebar [data-nav=timeline]');
      await page.waitForSelector('.tl-grid.arc-row');
      assert((await page.locator('.tl-date').inputValue()) === today, `today in the zone: ${await page.locator('.tl-date').inputValue()} vs ${today}`);
      assert(await page.locator('.tl-today').isDisabled(), 'Today disabled on today');
      assert((await text(page, '.page-header-subtitle')) === '3 events on this day', 'subtitle');
      assert(JSON.stringify(await texts(page, '.tl-grid.arc-row .arc-title')) === '["Second go","Local Raider","Opener"]', `order ${await texts(page, '.tl-grid.arc-row .arc-title')}`);
      assert(JSON.stringify(await texts(page, '.tl-badge')) === '["Pull","Upload","Pull"]', 'badges');
      assert((await text(page, '.tl-grid.arc-row .arc-num')) === zoneClock(new Date(stored.at(30))), 'local clock of the entry');
      await page.screenshot({ path: join(resultsDir, 'archive-timeline.png') });
      await page.click('[aria-label="Previous day"]');
      await page.waitForSelector('.empty-title');
      const yesterday = new Date(Date.parse(`${today}T00:00:00.000Z`) - 86_400_000).toISOString().slice(0, 10);
      assert((await page.locator('.tl-date').inputValue()) === yesterday, 'one day back');
      assert((await text(page, '.empty-title')) === 'Nothing on this day', 'empty day');
      assert(!(await page.locator('.tl-today').isDisabled()), 'Today enabled on another day');
      await page.click('[aria-label="Next day"]');
      await page.click('[aria-label="Next day"]');
      await page.waitForSelector('.empty-title');
      assert((await page.locator('.tl-date').inputValue()) !== today, 'a day ahead');
      await page.click('.tl-today');
      await page.waitForSelector('.tl-grid.arc-row');
      assert((await page.locator('.tl-date').inputValue()) === today, 'back to today');
      await page.locator('.tl-grid.arc-row').first().click();
      await page.waitForURL(review(null));
      assert(problems.length === 0, `page errors: ${problems}`);
      await context.close();
    }
  };
}
