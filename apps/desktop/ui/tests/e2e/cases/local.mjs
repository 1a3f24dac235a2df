// Local mode in the browser: "Continue locally", the restore at start, sign-out, and the
// document in the page's own IndexedDB.
import { join } from 'node:path';
import {
  continueLocally as enterLocalMode,
  LOCAL_DB_KEY as DB_KEY,
  pageKv,
  readLocalDocument,
  writeLocalDocument
} from '../local-mode.mjs';

export default function localCases({ open, site, service, assert, resultsDir }) {
  const kv = (page, ...args) => page.evaluate(pageKv, args);
  const text = (page, selector) => page.locator(selector).first().textContent();

  async function continueLocally(page) {
    await enterLocalMode(page, site.url);
    await page.waitForSelector('.sidebar [data-nav=roster]');
  }

  async function shellState(page) {
    return {
      name: await text(page, '[data-testid=footer-name]'),
      sub: await text(page, '[data-testid=footer-sub]'),
      version: await text(page, '.sidebar-version'),
      roster: await text(page, '[data-nav=roster] .nav-label'),
      games: await page.locator('.game-pill').allTextContents()
    };
  }

  return {
    async 'continue locally signs in as Local Raider from the local document, survives a reload and a sign-out'() {
      const { page, context, problems } = await open(undefined, '/login');
      const serviceCalls = service.control.requests.length;
      await continueLocally(page);
      const first = await shellState(page);
      assert(
        JSON.stringify(first) ===
          JSON.stringify({
            name: 'Local Raider',
            sub: 'Local Raid Mode',
            version: 'v0.4 · local',
            roster: 'Local Static',
            games: ['Final Fantasy XIV']
          }),
        `shell ${JSON.stringify(first)}`
      );
      assert((await page.evaluate(() => localStorage.getItem('tarvio.localRaid.enabled'))) === 'true', 'flag set');
      await page.screenshot({ path: join(resultsDir, 'local-mode.png') });

      // The sidebar shows what the stored document says: rename the group in storage and reload.
      const doc = await readLocalDocument(page);
      assert(doc.version === 1 && doc.sessions[0].title === 'Today Raid Night', 'default document stored');
      assert((await kv(page, 'get', DB_KEY)) === undefined, 'kept as records, not as one entry');
      doc.groups[0].name = 'Renamed Static';
      await writeLocalDocument(page, doc);
      await page.reload();
      await page.waitForSelector('.sidebar [data-nav=roster]');
      await page.waitForFunction(() => document.querySelector('[data-nav=roster] .nav-label')?.textContent === 'Renamed Static');
      assert(page.url() === site.url + '/', 'still on / after the reload');
      assert((await text(page, '[data-testid=footer-sub]')) === 'Local Raid Mode', 'still local');

      await page.locator('.footer-signout').click();
      await page.waitForURL('**/login');
      assert((await page.locator('.sidebar').count()) === 0, 'no sidebar after sign-out');
      assert((await page.evaluate(() => localStorage.getItem('tarvio.localRaid.enabled'))) === null, 'flag removed');
      await page.reload();
      await page.waitForSelector('.login-form');
      assert(page.url().endsWith('/login'), 'a reload after sign-out stays signed out');

      await continueLocally(page);
      assert((await text(page, '[data-nav=roster] .nav-label')) === 'Renamed Static', 'the same document after signing in again');
      const again = await readLocalDocument(page);
      assert(again.user.created_at === doc.user.created_at && again.sessions[0].id === doc.sessions[0].id, 'document kept');
      assert(service.control.requests.length === serviceCalls, 'local mode sent nothing to the service');
      assert(problems.length === 0, problems.join('\n'));
      await context.close();
    },

    async 'a document an earlier build left in local storage is moved into IndexedDB'() {
      const first = await open(undefined, '/login');
      await continueLocally(first.page);
      const doc = await readLocalDocument(first.page);
      await first.context.close();
      doc.groups[0].name = 'Legacy Static';

      const { page, context } = await open(undefined, '/login');
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [DB_KEY, JSON.stringify(doc)]);
      await continueLocally(page);
      assert((await text(page, '[data-nav=roster] .nav-label')) === 'Legacy Static', 'the old document is used');
      assert((await page.evaluate((key) => localStorage.getItem(key), DB_KEY)) === null, 'local-storage copy removed');
      assert((await readLocalDocument(page)).groups[0].name === 'Legacy Static', 'now in IndexedDB');
      assert((await kv(page, 'get', DB_KEY)) === undefined, 'and only as records');
      await context.close();
    },

    async 'an unreadable document is kept aside and the page says so once'() {
      const { page, context } = await open(undefined, '/login');
      await kv(page, 'put', DB_KEY, '{"version":9,"groups":"from a newer build"}');
      await continueLocally(page);
      await page.waitForSelector('.toast');
      assert((await text(page, '.toast-title')) === 'Your local raid data could not be read', 'notice shown');
      assert((await kv(page, 'get', `${DB_KEY}.unreadable`)) === '{"version":9,"groups":"from a newer build"}', 'old text kept aside');
      await page.waitForSelector('.sidebar [data-nav=roster]');
      assert((await text(page, '[data-nav=roster] .nav-label')) === 'Local Static', 'fresh document in use');
      await page.reload();
      await page.waitForSelector('.sidebar [data-nav=roster]');
      await page.waitForTimeout(300);
      assert((await page.locator('.toast').count()) === 0, 'told only once');
      await context.close();
    }
  };
}
