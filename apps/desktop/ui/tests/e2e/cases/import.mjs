// The combat-log import dialog against the stand-in service (signed in): the duplicate prompt,
// "Import anyway", the upload bodies, and failures that keep the chosen file.
import { join } from 'node:path';
import { loadInterfaceModules } from '../../../scripts/import-log.mjs';
import { IMPORT_SESSION } from '../../service/imports.mjs';
import { nightLog } from '../../import-night.mjs';

const LOG = '/home/raider/Network_30011_20240310.log';

/** The night's text and what the parser makes of it. */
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

export default function importCases({ open, signIn, service, site, assert, resultsDir, FakeCore }) {
  let night = null;
  let firstRequest = 0;

  async function openDialog(content) {
    night ??= await nightText();
    service.control.resetReview();
    service.control.resetImports();
    const core = new FakeCore();
    core.files = { [LOG]: { size_bytes: 3 * 1048576 } };
    core.texts = { [LOG]: content ?? night.text };
    core.openAnswer = LOG;
    firstRequest = service.control.requests.length;
    const opened = await open(core);
    const { page } = opened;
    await signIn(page);
    await page.waitForURL(site.url + '/');
    await page.goto(`${site.url}/static/g-1/session/${IMPORT_SESSION}`);
    await page.click('[data-action=import-act]');
    await page.click('[data-testid=act-import-pick]');
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=act-import-pick]')?.textContent.includes('Network_30011_20240310.log')
    );
    assert((await page.locator('.drop-size').textContent()) === '3.0 MB', 'size');
    return opened;
  }
  const calls = () =>
    service.control.requests
      .slice(firstRequest)
      .filter((r) => r.method === 'POST' && r.path.includes('/act-imports/'))
      .map((r) => ({ leaf: r.path.split('/').pop(), body: JSON.parse(r.body || 'null') }));

  return {
    async 'a night that already has pulls asks first; "Import anyway" uploads every list once'() {
      const { page, core, problems } = await openDialog();
      assert(
        JSON.stringify(core.calls.find((c) => c.cmd === 'plugin:dialog|open').args) ===
          JSON.stringify({
            options: {
              title: 'Import ACT log',
              multiple: false,
              fileAccessMode: 'scoped',
              filters: [{ name: 'ACT log', extensions: ['log', 'txt'] }]
            }
          }),
        'dialog options'
      );
      assert((await page.locator('.import-sub').textContent()).includes('uploads fights'), 'service-mode subtitle');
      service.control.imports.existing = { count: 3, by: 'Mira Vale' };
      await page.click('[data-testid=act-import-start]');
      await page.waitForSelector('[data-testid=act-import-prompt]');
      const prompt = await page.locator('[data-testid=act-import-prompt] p').allTextContents();
      assert(prompt[0] === 'Mira Vale imported a log for this night — 3 segments.', `lead ${prompt[0]}`);
      assert((await page.locator('[data-testid=act-import-prompt] strong').textContent()) === 'twice', 'the bold word');
      assert(prompt[1] === 'Tarvio does not merge two logs yet, so any pull both logs saw will appear twice.', `middle ${prompt[1]}`);
      assert((await page.locator('[data-testid=act-import-start]').textContent()).trim() === 'Import anyway', 'button turns');
      assert(JSON.stringify(calls().map((c) => c.leaf)) === '["initiate"]', 'nothing uploaded before the answer');
      await page.screenshot({ path: join(resultsDir, 'import-duplicate-prompt.png') });

      await page.click('[data-testid=act-import-start]');
      await page.waitForSelector('.toast-title');
      const { fights, markers: found, encounters } = night.parsed;
      assert(fights.length === 2 && encounters.length === 3, 'the night has a dropped encounter');
      assert(
        (await page.locator('.toast-title').last().textContent()) === `Imported 2 pulls · ${found.length} markers.`,
        await page.locator('.toast-title').last().textContent()
      );
      const sent = calls();
      assert(
        JSON.stringify(sent.map((c) => c.leaf)) === '["initiate","initiate","fights","markers","sync-points","complete"]',
        JSON.stringify(sent.map((c) => c.leaf))
      );
      assert(sent[0].body.source_hash === sent[1].body.source_hash && /^[0-9a-f]{64}$/.test(sent[0].body.source_hash), 'one hash');
      const markers = sent[3].body;
      assert(markers.replace_existing === true && sent[4].body.replace_existing === true, 'replace_existing');
      const byLabel = Object.fromEntries(markers.markers.map((m) => [m.label, m]));
      assert(!('encounter_index' in byLabel['Pull 1']), 'the dropped encounter leaves its index out');
      assert(byLabel['Pull 2'].encounter_index === 1 && byLabel['Pull 3'].encounter_index === 2, 'later encounters reach their own fight');
      assert(
        !('source_id' in byLabel['Pull 2']) && byLabel['Pull 2'].metadata && typeof byLabel['Pull 2'].metadata === 'object',
        'marker omissions'
      );
      assert(sent[5].body.encounter_count === 3, 'every encounter is counted');
      await page.waitForSelector('[data-testid=pull-scrubber]');
      await page.waitForFunction(() => document.querySelector('.review-head .eyebrow')?.textContent === 'Pull #2');
      assert(problems.length === 0, problems.join('\n'));
    },

    async 'a failed upload shows the fallback text, keeps the file, and a closed dialog opens empty'() {
      const { page } = await openDialog();
      service.control.imports.failOn = 'markers';
      await page.click('[data-testid=act-import-start]');
      await page.waitForSelector('[data-testid=act-import-error]');
      assert((await page.locator('[data-testid=act-import-error]').textContent()) === 'ACT import failed', 'fallback');
      assert((await page.locator('[data-testid=act-import-pick] .drop-file').textContent()) === 'Network_30011_20240310.log', 'file kept');
      assert((await page.locator('[data-testid=act-import-start]').textContent()).trim() === 'Import log', 'ready again');
      await page.click('.import-foot >> text=Close');
      await page.click('[data-action=import-act]');
      assert(
        (await page.locator('[data-testid=act-import-pick] .drop-file').textContent()) === 'Click to pick an ACT log file',
        'empty again'
      );
      assert((await page.locator('[data-testid=act-import-error]').count()) === 0, 'no error');
    },

    async 'a file without log times fails before any service call'() {
      const { page } = await openDialog('not a combat log\n');
      await page.click('[data-testid=act-import-start]');
      await page.waitForSelector('[data-testid=act-import-error]');
      assert(
        (await page.locator('[data-testid=act-import-error]').textContent()) === 'No ACT timestamps were found in the selected log file.',
        'parser text'
      );
      assert(calls().length === 0, 'no service call');
    }
  };
}
