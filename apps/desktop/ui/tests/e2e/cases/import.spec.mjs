// The combat-log import dialog against the stand-in service (signed in): the duplicate prompt,
// "Import anyway", the upload bodies, and failures that keep the chosen file.
import { join } from 'node:path';
import { loadInterfaceModules } from '../../../scripts/import-log.mjs';
import { IMPORT_SESSION } from '../../service/imports.mjs';
import { nightLog } from '../../import-night.mjs';
import { expect, FakeCore, resultsDir, signIn, test } from '../fixtures.mjs';

const LOG = '/home/raider/Network_30011_20240310.log';

/** The night's text and what the parser makes of it; made once per worker. */
let night = null;
async function nightText() {
  const modules = await loadInterfaceModules();
  try {
    const text = await nightLog(modules);
    const { parseActLog } = await modules.load('/src/lib/actlog/index.ts');
    return { text, parsed: parseActLog(text) };
  } finally {
    await modules.close();
  }
}

let page, core, problems, dialog, firstRequest, service;

/** Signs in, opens the import dialog on the import session and picks LOG, which holds `content`. */
async function openDialog(open, site, content) {
  night ??= await nightText();
  service.control.resetReview();
  service.control.resetImports();
  core = new FakeCore();
  core.files = { [LOG]: { size_bytes: 3 * 1048576 } };
  core.texts = { [LOG]: content ?? night.text };
  core.openAnswer = LOG;
  firstRequest = service.control.requests.length;
  ({ page, problems } = await open(core));
  await signIn(page);
  await expect(page).toHaveURL(site.url + '/');
  await page.goto(`${site.url}/static/g-1/session/${IMPORT_SESSION}`);
  await page.locator('[data-action=import-act]').click();
  dialog = page.getByRole('dialog', { name: 'ACT log import' });
  await pick().click();
  await expect(pick()).toContainText('Network_30011_20240310.log');
}
const pick = () => dialog.getByTestId('act-import-pick');
const start = () => dialog.getByTestId('act-import-start');
const importError = () => dialog.getByTestId('act-import-error');
const uploads = () =>
  service.control.requests
    .slice(firstRequest)
    .filter((r) => r.method === 'POST' && r.path.includes('/act-imports/'))
    .map((r) => ({ leaf: r.path.split('/').pop(), body: JSON.parse(r.body || 'null') }));

test.beforeEach(({ service: worker }) => {
  service = worker;
});

test.describe('a night that already has pulls', () => {
  test.beforeEach(async ({ open, site }) => {
    await openDialog(open, site);
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('the log is picked through the core with the log filters and shown with its size', async () => {
    const call = core.calls.find((c) => c.cmd === 'plugin:dialog|open');
    expect(call.args).toEqual({
      options: {
        title: 'Import ACT log',
        multiple: false,
        fileAccessMode: 'scoped',
        filters: [{ name: 'ACT log', extensions: ['log', 'txt'] }]
      }
    });
    await expect(pick().locator('.drop-size')).toHaveText('3.0 MB');
    await expect(dialog.locator('.import-sub')).toContainText('uploads fights');
  });

  test('asks first, and nothing is uploaded before the answer', async () => {
    service.control.imports.existing = { count: 3, by: 'Mira Vale' };
    await start().click();
    const prompt = dialog.getByTestId('act-import-prompt');
    await expect(prompt.locator('p').nth(0)).toHaveText('Mira Vale imported a log for this night — 3 segments.');
    await expect(prompt.locator('p').nth(1)).toHaveText('Tarvio does not merge two logs yet, so any pull both logs saw will appear twice.');
    await expect(prompt.locator('strong')).toHaveText('twice');
    await expect(start()).toHaveText('Import anyway');
    expect(uploads().map((c) => c.leaf)).toEqual(['initiate']);
    await page.screenshot({ path: join(resultsDir, 'import-duplicate-prompt.png') });
  });

  test('"Import anyway" uploads every list once and opens the pull', async () => {
    service.control.imports.existing = { count: 3, by: 'Mira Vale' };
    await start().click();
    await expect(start()).toHaveText('Import anyway');
    await start().click();
    const { fights, markers: found, encounters } = night.parsed;
    expect([fights.length, encounters.length], 'the night has a dropped encounter').toEqual([2, 3]);
    await expect(page.locator('.toast-title').last()).toHaveText(`Imported 2 pulls · ${found.length} markers.`);
    const sent = uploads();
    expect(sent.map((c) => c.leaf)).toEqual(['initiate', 'initiate', 'fights', 'markers', 'sync-points', 'complete']);
    expect(sent[0].body.source_hash).toMatch(/^[0-9a-f]{64}$/);
    expect(sent[1].body.source_hash, 'one hash').toBe(sent[0].body.source_hash);
    const markers = sent[3].body;
    expect([markers.replace_existing, sent[4].body.replace_existing], 'replace_existing').toEqual([true, true]);
    const byLabel = Object.fromEntries(markers.markers.map((m) => [m.label, m]));
    expect(byLabel['Pull 1'], 'the dropped encounter leaves its index out').not.toHaveProperty('encounter_index');
    expect([byLabel['Pull 2'].encounter_index, byLabel['Pull 3'].encounter_index], 'later encounters reach their own fight').toEqual([
      1, 2
    ]);
    expect(byLabel['Pull 2']).not.toHaveProperty('source_id');
    expect(byLabel['Pull 2'].metadata).toEqual(expect.any(Object));
    expect(sent[5].body.encounter_count, 'every encounter is counted').toBe(3);
    await expect(page.getByTestId('pull-scrubber')).toBeVisible();
    await expect(page.locator('.review-head .eyebrow')).toHaveText('Pull #2');
  });
});

test.describe('a failed upload', () => {
  test.beforeEach(async ({ open, site }) => {
    await openDialog(open, site);
    service.control.imports.failOn = 'markers';
    await start().click();
    await expect(importError()).toBeVisible();
  });

  test('shows the fallback text and keeps the file, ready to try again', async () => {
    await expect(importError()).toHaveText('ACT import failed');
    await expect(pick().locator('.drop-file')).toHaveText('Network_30011_20240310.log');
    await expect(start()).toHaveText('Import log');
  });

  test('a dialog closed after it opens empty', async () => {
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await page.locator('[data-action=import-act]').click();
    await expect(pick().locator('.drop-file')).toHaveText('Click to pick an ACT log file');
    await expect(importError()).toHaveCount(0);
  });
});

test('a file without log times fails before any service call', async ({ open, site }) => {
  await openDialog(open, site, 'not a combat log\n');
  await start().click();
  await expect(importError()).toHaveText('No ACT timestamps were found in the selected log file.');
  expect(uploads()).toEqual([]);
});
