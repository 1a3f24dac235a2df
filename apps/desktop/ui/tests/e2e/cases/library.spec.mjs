// Local mode after importing a log and tagging a clear: the dashboard's progression, fight
// library and pinning, and the library, history, parses and timeline pages, in a page whose
// clock runs in Pacific/Auckland. The log goes in through the review page's import dialog and the
// clear through its tagger, by clicks; the report link and a linked video, which need other
// dialogs, are stored through the local adapter's own routes (run here in Node over the page's
// document).
import { join } from 'node:path';
import { loadInterfaceModules } from '../../../scripts/import-log.mjs';
import { nightLog } from '../../import-night.mjs';
import { expect, FakeCore, resultsDir, test } from '../fixtures.mjs';
import { continueLocally, LOCAL_DB_KEY as DB_KEY, readLocalDocument, writeLocalDocument } from '../local-mode.mjs';

const ZONE = 'Pacific/Auckland';
const LOG = '/home/raider/Network_30011_20240310.log';
// The night's pulls start shortly after 2024-03-10 01:00 UTC: the 10th in every zone tested here.
const NIGHT = '2024-03-10';

const zoneDay = (at) => new Intl.DateTimeFormat('en-CA', { timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit' }).format(at);
const zoneClock = (at) =>
  new Intl.DateTimeFormat('en-GB', { timeZone: ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(at);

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

const nav = (page, item) => page.locator(`.sidebar [data-nav=${item}]`);
const eyebrow = (page) => page.locator('.review-head .eyebrow');
/** The rows of the archive list a page shows (each a button that opens what it lists). */
const rows = (page) => page.getByRole('list').getByRole('button');
const cells = (page, cell) => rows(page).locator(cell);

test.describe('local mode after importing a night and tagging a clear', () => {
  // Each case imports and tags a night first: room for that on a loaded machine.
  test.describe.configure({ timeout: 120_000 });

  // The interface's own modules (through Vite, in Node) and the night's log, made once per worker.
  let modules, log;
  test.beforeAll(async () => {
    modules = await loadInterfaceModules();
    log = await nightLog(modules);
  });
  test.afterAll(async () => {
    await modules?.close();
  });

  let page, problems, site, session, pulls, opener, second, video, review;

  // Each case starts in local mode in the zone, the night's log imported through the review page's
  // dialog and the first pull tagged a clear through its tagger, by clicks; then the report link
  // and the video are stored and the page opens afresh at / on the stored document.
  test.beforeEach(async ({ open, site: served }) => {
    site = served;
    const core = new FakeCore();
    core.files = { [LOG]: { size_bytes: 3 * 1048576 } };
    core.texts = { [LOG]: log };
    core.openAnswer = LOG;
    let context;
    ({ page, context, problems } = await open(core, '/login'));
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
    await continueLocally(page, site.url);
    await expect(page.locator('.session-row').first()).toBeVisible();
    expect(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), 'the page runs in the zone').toBe(ZONE);
    session = (await readLocalDocument(page)).sessions[0];
    review = (pull) => `${site.url}/static/${session.group_id}/session/${session.id}${pull ? `?pull=${pull}` : ''}`;

    await page.goto(review(null));
    await page.getByRole('button', { name: '+ ACT log' }).first().click();
    const pick = page.getByTestId('act-import-pick');
    await pick.click();
    await expect(pick).toContainText('Network_30011_20240310.log');
    await page.getByTestId('act-import-start').click();
    await expect(page.locator('.toast-title').filter({ hasText: /^Imported 2 pulls/ })).toBeVisible();
    pulls = (await readLocalDocument(page)).pulls.filter((p) => p.session_id === session.id).sort((a, b) => a.sort_order - b.sort_order);
    [opener, second] = pulls;

    await page.goto(review(opener.id));
    await expect(eyebrow(page), 'the review page shows the chosen pull').toHaveText('Pull #1');
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    const save = page.getByRole('button', { name: 'Save tag' });
    await save.click();
    await expect(page.locator('.tag-pill.is-chosen')).toHaveAttribute('data-status', 'clear');
    await expect.poll(async () => (await readLocalDocument(page)).pulls.find((p) => p.id === opener.id)?.status).toBe('clear');
    await expect(save).toBeEnabled();

    await writeLocalDocument(page, await linkReportAndVideo(modules, JSON.stringify(await readLocalDocument(page)), pulls));
    video = (await readLocalDocument(page)).videos.at(-1);
    await page.goto(site.url + '/');
    await expect(page.locator('.session-row').first()).toBeVisible();
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('the log imported through the review page stores its two pulls of one fight', async () => {
    expect(pulls.map((p) => p.encounter_key)).toEqual(['m5s', 'm5s']);
  });

  test.describe('the static dashboard', () => {
    test.beforeEach(async () => {
      await nav(page, 'roster').click();
      await expect(page.locator('.gd-progress')).toBeVisible();
    });

    test('offers the tiers the static plays, the active one chosen', async () => {
      await expect(page.getByLabel('Tier').locator('option:not([hidden])')).toHaveText([
        'Ultimate',
        'Arcadion Savage',
        'Arcadion Cruiserweight'
      ]);
      await expect(page.getByLabel('Tier')).toHaveValue('aac_savage_s1');
    });

    test('shows the tagged fight 100 % clear, the library card counting its pulls, and no invitations', async () => {
      const m5s = page.locator('.gd-cell[data-encounter=m5s]');
      await expect(m5s.locator('.gd-cell-value')).toHaveText('100%');
      await expect(m5s).toHaveClass(/\bstatus-clear\b/);
      await expect(page.locator('.gd-fight[data-encounter=m5s] .gd-fight-meta')).toHaveText('2 pulls saved · 1 clear');
      await expect(page.locator('.gd-incoming')).toHaveCount(0);
    });

    test('a fight clicked in the progression is pinned active, with a toast', async () => {
      const m6s = page.locator('.gd-cell[data-encounter=m6s]');
      await m6s.click();
      await expect(page.locator('.toast.tone-success .toast-title')).toHaveText('Active fight updated');
      await expect(m6s).toHaveClass(/\bis-active\b/);
      await page.locator('.gd-progress').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(resultsDir, 'dashboard-local.png') });
    });
  });

  test('the library lists the linked video with its decimal size and opens its session without a pull', async () => {
    await nav(page, 'library').click();
    await expect(rows(page)).toHaveCount(1);
    await expect(cells(page, '.arc-tail')).toHaveText('1.5 GB');
    await expect(cells(page, '.arc-state')).toHaveText('READY');
    await expect(cells(page, '.arc-sub')).toHaveText('m5s');
    await page.screenshot({ path: join(resultsDir, 'archive-library.png') });
    await rows(page).click();
    await expect(page).toHaveURL(review(null));
  });

  test.describe('the history', () => {
    test.beforeEach(async () => {
      await nav(page, 'history').click();
    });

    test('lists the pulls newest first, the clear tagged and no place yet', async () => {
      await expect(cells(page, '.arc-title')).toHaveText([second.title, opener.title]);
      await expect(cells(page, '.arc-state').nth(1)).toHaveText('CLEAR');
      await expect(cells(page, '.arc-tail')).toHaveText(['—', '—']);
      await page.screenshot({ path: join(resultsDir, 'archive-history.png') });
    });

    test('a row opens the review page on its pull', async () => {
      await expect(rows(page)).toHaveCount(2);
      await rows(page).nth(1).click();
      await expect(page).toHaveURL(review(opener.id));
      await expect(page.getByRole('button', { name: 'Save tag' })).toBeVisible();
      await expect(eyebrow(page), 'history opens the chosen pull').toHaveText('Pull #1');
    });
  });

  test.describe('the parses', () => {
    test.beforeEach(async () => {
      await nav(page, 'parses').click();
    });

    test('list only the pull with a report, tagged with its fight', async () => {
      await expect(cells(page, '.arc-title')).toHaveText([second.title]);
      await expect(cells(page, '.arc-tail')).toHaveText('#3');
      await expect(cells(page, '.arc-tail')).toHaveClass(/\bis-lit\b/);
      await page.screenshot({ path: join(resultsDir, 'archive-parses.png') });
    });

    test('a row opens the review page on its pull', async () => {
      await expect(rows(page)).toHaveCount(1);
      await rows(page).click();
      await expect(page).toHaveURL(review(second.id));
      await expect(eyebrow(page)).toHaveText('Pull #2');
    });
  });

  test.describe('the timeline', () => {
    const day = () => page.getByLabel('Day', { exact: true });
    const todayButton = () => page.getByRole('button', { name: 'Today' });
    const loading = () => page.getByRole('status').filter({ hasText: 'Loading timeline' });
    let today;
    test.beforeEach(async () => {
      today = zoneDay(new Date());
      await nav(page, 'timeline').click();
      await expect(day()).toBeVisible();
      await expect(loading()).toHaveCount(0);
    });

    test('opens on today in the page zone, "Today" disabled', async () => {
      await expect(day(), 'today in the zone').toHaveValue(today);
      await expect(todayButton()).toBeDisabled();
    });

    test('the night lists its pulls and the upload newest first at the zone clock', async () => {
      await day().fill(NIGHT);
      await expect(page.getByRole('heading', { level: 1 })).toHaveText('Sunday · Mar 10');
      await expect(page.locator('.page-header-subtitle')).toHaveText('3 events on this day');
      await expect(cells(page, '.arc-title')).toHaveText([second.title, video.player_name, opener.title]);
      await expect(cells(page, '.tl-badge')).toHaveText(['Pull', 'Upload', 'Pull']);
      await expect(cells(page, '.arc-num').first(), 'local clock of the entry').toHaveText(zoneClock(new Date(second.started_at)));
      await expect(todayButton(), 'Today enabled on another day').toBeEnabled();
      await page.screenshot({ path: join(resultsDir, 'archive-timeline.png') });
    });

    test('the day buttons step a day back and forth, an empty day saying so', async () => {
      await day().fill(NIGHT);
      await expect(rows(page)).toHaveCount(3);
      for (const [button, shown, count] of [
        ['Previous day', '2024-03-09', 0],
        ['Next day', NIGHT, 3],
        ['Next day', '2024-03-11', 0]
      ]) {
        await page.getByRole('button', { name: button }).click();
        await expect(day()).toHaveValue(shown);
        await expect(loading()).toHaveCount(0);
        // An empty day says so once it has loaded (a day still loading shows no rows either).
        if (count === 0) await expect(page.getByRole('heading', { name: 'Nothing on this day' }), `${shown} is empty`).toBeVisible();
        await expect(rows(page), `${shown}: ${count} rows`).toHaveCount(count);
      }
    });

    test('"Today" goes back to today from another day', async () => {
      await day().fill('2024-03-11');
      await expect(todayButton()).toBeEnabled();
      await todayButton().click();
      await expect(day()).toHaveValue(today);
      await expect(todayButton(), 'back on today').toBeDisabled();
    });

    test('an entry opens its session', async () => {
      await day().fill(NIGHT);
      await rows(page).first().click();
      await expect(page).toHaveURL(review(null));
    });
  });
});
