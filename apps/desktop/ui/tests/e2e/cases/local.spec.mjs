// Local mode in the browser: "Continue locally", the restore at start, sign-out, and the
// document in the page's own IndexedDB.
import { join } from 'node:path';
import { expect, resultsDir, test } from '../fixtures.mjs';
import {
  continueLocally as enterLocalMode,
  LOCAL_DB_KEY as DB_KEY,
  pageKv,
  readLocalDocument,
  writeLocalDocument
} from '../local-mode.mjs';

const kv = (page, ...args) => page.evaluate(pageKv, args);
const sidebar = (page) => page.getByRole('complementary', { name: 'Navigation' });
const rosterLabel = (page) => page.locator('[data-nav=roster] .nav-label');
const localFlag = (page) => page.evaluate(() => localStorage.getItem('tarvio.localRaid.enabled'));

// The stored document's static renamed behind the page's back, then the page loaded again.
async function renameStaticAndReload(page) {
  const doc = await readLocalDocument(page);
  doc.groups[0].name = 'Renamed Static';
  await writeLocalDocument(page, doc);
  await page.reload();
  await expect(rosterLabel(page)).toHaveText('Renamed Static');
  return doc;
}

async function continueLocally(page, site) {
  await enterLocalMode(page, site.url);
  await expect(rosterLabel(page)).toBeVisible();
}

test.describe('continue locally', () => {
  let page, problems, serviceCalls;
  test.beforeEach(async ({ open, service, site }) => {
    ({ page, problems } = await open(undefined, '/login'));
    serviceCalls = service.control.requests.length;
    await continueLocally(page, site);
  });
  test.afterEach(({ service }) => {
    expect(service.control.requests.length, 'local mode sent nothing to the service').toBe(serviceCalls);
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('signs in as Local Raider from a fresh local document kept as records', async () => {
    await expect(page.getByTestId('footer-name')).toHaveText('Local Raider');
    await expect(page.getByTestId('footer-sub')).toHaveText('Local Raid Mode');
    await expect(page.locator('.sidebar-version')).toHaveText('v0.4 · local');
    await expect(rosterLabel(page)).toHaveText('Local Static');
    await expect(page.getByRole('group', { name: 'Recorder game' }).getByRole('button')).toHaveText(['Final Fantasy XIV']);
    expect(await localFlag(page)).toBe('true');
    await page.screenshot({ path: join(resultsDir, 'local-mode.png') });
    const doc = await readLocalDocument(page);
    expect(doc.version).toBe(1);
    expect(doc.sessions[0].title).toBe('Today Raid Night');
    expect(await kv(page, 'get', DB_KEY), 'kept as records, not as one entry').toBeUndefined();
  });

  test('after a reload the sidebar shows what the stored document says, still local on /', async ({ site }) => {
    await renameStaticAndReload(page);
    await expect(page).toHaveURL(site.url + '/');
    await expect(page.getByTestId('footer-sub')).toHaveText('Local Raid Mode');
  });

  test('signing out leaves local mode, and a reload stays signed out', async () => {
    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page).toHaveURL(/\/login$/);
    await expect(sidebar(page)).toHaveCount(0);
    expect(await localFlag(page), 'flag removed').toBeNull();
    await page.reload();
    await expect(page.getByRole('button', { name: 'Continue locally' })).toBeVisible();
    await expect(page).toHaveURL(/\/login$/);
  });

  test('continuing locally after a sign-out finds the same document', async ({ site }) => {
    const doc = await renameStaticAndReload(page);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page).toHaveURL(/\/login$/);
    await continueLocally(page, site);
    await expect(rosterLabel(page)).toHaveText('Renamed Static');
    const again = await readLocalDocument(page);
    expect(again.user.created_at).toBe(doc.user.created_at);
    expect(again.sessions[0].id).toBe(doc.sessions[0].id);
  });
});

test('a document an earlier build left in local storage is moved into IndexedDB', async ({ open, site }) => {
  const first = await open(undefined, '/login');
  await continueLocally(first.page, site);
  const doc = await readLocalDocument(first.page);
  await first.context.close();
  doc.groups[0].name = 'Legacy Static';

  const { page } = await open(undefined, '/login');
  await page.evaluate(([key, value]) => localStorage.setItem(key, value), [DB_KEY, JSON.stringify(doc)]);
  await continueLocally(page, site);
  await expect(rosterLabel(page), 'the old document is used').toHaveText('Legacy Static');
  expect(await page.evaluate((key) => localStorage.getItem(key), DB_KEY), 'local-storage copy removed').toBeNull();
  expect((await readLocalDocument(page)).groups[0].name, 'now in IndexedDB').toBe('Legacy Static');
  expect(await kv(page, 'get', DB_KEY), 'and only as records').toBeUndefined();
});

test.describe('an unreadable document', () => {
  const UNREADABLE = '{"version":9,"groups":"from a newer build"}';
  let page;
  test.beforeEach(async ({ open, site }) => {
    ({ page } = await open(undefined, '/login'));
    await kv(page, 'put', DB_KEY, UNREADABLE);
    await continueLocally(page, site);
  });

  test('is kept aside, the page says so, and a fresh document is used', async () => {
    await expect(page.locator('.toast .toast-title')).toHaveText('Your local raid data could not be read');
    expect(await kv(page, 'get', `${DB_KEY}.unreadable`), 'old text kept aside').toBe(UNREADABLE);
    await expect(rosterLabel(page)).toHaveText('Local Static');
  });

  test('is told of only once', async () => {
    await expect(page.locator('.toast')).toHaveCount(1);
    await page.reload();
    // The notice would come from reading the document, which is done once the sidebar shows its group.
    await expect(rosterLabel(page)).toHaveText('Local Static');
    await expect(page.locator('.toast')).toHaveCount(0);
  });
});
