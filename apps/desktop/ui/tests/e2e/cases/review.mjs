// The session review page against the stand-in service, signed in (service mode).
import { join } from 'node:path';

const LOAD_ERROR = 'This video could not be loaded. Try an MP4/WebM/MOV file if the linked file is an MKV.';

export default function reviewCases({ open, signIn, service, site, assert, resultsDir }) {
  const serviceOrigin = (process.env.VITE_TARVIO_SERVICE_ORIGIN || 'https://api.tarvio.app').replace(/\/$/, '');

  async function openReview(path) {
    service.control.resetReview();
    const opened = await open();
    const { page, context } = opened;
    const fetched = [];
    context.on('request', (request) => fetched.push(request.url()));
    await signIn(page);
    await page.waitForURL(site.url + '/');
    await page.goto(site.url + path);
    await page.waitForSelector('.review-page');
    return { ...opened, fetched };
  }
  const texts = (page, selector) => page.locator(selector).allTextContents();
  const lastBody = (method, path) => {
    const hit = service.control.requests.filter((r) => r.method === method && r.path === path).at(-1);
    return hit ? JSON.parse(hit.body || 'null') : undefined;
  };

  return {
    async 'the page opens on the last pull; a "local:" key is never fetched in service mode'() {
      const { page, context, fetched, problems } = await openReview('/static/g-1/session/s-1');
      await page.waitForSelector('.pov-chip');
      assert(JSON.stringify(await texts(page, '.crumbs > *')) === JSON.stringify(['Statics', '›', 'Midnight Static', '›', 'Prog night']), 'crumbs');
      assert((await page.locator('.crumbs a').nth(1).getAttribute('href')) === '/static/g-1', 'group crumb link');
      assert(JSON.stringify(await texts(page, '.review-tab')) === '["Video","Timeline","Parse","History"]', 'tabs');
      assert((await page.locator('.review-head .eyebrow').textContent()) === 'Pull #3', 'eyebrow');
      await page.waitForFunction(() => document.querySelector('.review-title')?.textContent === 'FRU · Futures Rewritten · Fatebreaker');
      assert((await page.locator('.review-subtitle').textContent()) === '1:03 · 2 POVs synced via ACT', 'subtitle');

      const src = await page.locator('.stage-video').getAttribute('src');
      assert(src === `${serviceOrigin}/storage/videos/s-1/mira%20pull%203.mp4`, `storage URL ${src}`);
      assert((await page.locator('[data-action=export]').count()) === 1, 'export offered for a ready storage video');
      assert((await page.locator('[data-pov=v-2] .pov-chip-offset').textContent()) === '\u22121 500 ms', 'offset chip');
      await page.screenshot({ path: join(resultsDir, 'review-service.png') });

      await page.click('[data-pov=v-2]');
      await page.waitForSelector('.stage-error');
      assert((await page.locator('.stage-error').textContent()) === LOAD_ERROR, 'the fixed error');
      assert((await page.locator('.stage-video').count()) === 0, 'no video element for a local key');
      assert((await page.locator('[data-action=export]').count()) === 0, 'no export source for a local key');
      await page.waitForTimeout(300);
      const leaks = fetched.filter((url) => /passwd|%2Fetc|\/etc\//i.test(url));
      assert(leaks.length === 0, `requests for the local path: ${leaks}`);
      assert(problems.length === 0, `page errors: ${problems}`);
      await context.close();
    },

    async 'tagging, clearing the note, history, compare and deleting the shown pull'() {
      const { page, context } = await openReview('/static/g-1/session/s-1');
      await page.waitForSelector('.pull-tagger');
      await page.click('.tag-pill[data-status=clear]');
      await page.fill('#tag-note', 'Cleanse missed');
      await page.click('.pull-tagger .btn.primary');
      await page.waitForFunction(() => document.querySelector('.tag-pill.is-chosen')?.dataset.status === 'clear' && document.querySelector('#tag-note').value === 'Cleanse missed');
      const tagged = lastBody('PATCH', '/api/sessions/s-1/pulls/p-3');
      assert(tagged.status === 'clear' && tagged.note === 'Cleanse missed', `tag body ${JSON.stringify(tagged)}`);

      await page.click('[data-tab=history]');
      await page.waitForSelector('.history-row');
      assert(JSON.stringify(await texts(page, '.history-n')) === '["03","02","01"]', 'newest first');
      assert((await page.locator('[data-pull=p-3] .history-result').textContent()) === 'clear', 'history shows the tag');
      assert((await page.locator('.history-bar span').textContent()) === '3 PULLS · 1 CLEAR', 'bar');

      await page.click('[data-pull=p-3]');
      await page.waitForSelector('#tag-note');
      await page.fill('#tag-note', '');
      await page.click('.pull-tagger .btn.primary');
      await page.waitForFunction(() => !document.querySelector('.pull-tagger .btn.primary')?.disabled);
      assert(lastBody('PATCH', '/api/sessions/s-1/pulls/p-3').note === '', 'a blank note clears the stored one');
      assert(service.control.review.pulls.find((p) => p.id === 'p-3').note === null, 'stored note cleared');

      await page.click('[data-tab=history]');
      await page.click('[data-action=compare-two]');
      await page.waitForSelector('.compare-panel');
      const pair = await page.$$eval('.compare-select', (selects) => selects.map((s) => s.value));
      assert(JSON.stringify(pair) === '["p-3","p-1"]', `compare pair ${pair}`);
      assert((await page.locator('[data-side=right] .chip').textContent()) === 'wipe', 'right column status');
      await page.screenshot({ path: join(resultsDir, 'review-compare.png') });
      await page.click('.compare-foot .btn');

      await page.click('[data-pull=p-3] .history-delete');
      await page.waitForSelector('.confirm-panel');
      assert((await page.locator('.confirm-title').textContent()) === 'Delete this pull?', 'confirm title');
      await page.click('.confirm-panel .btn.danger');
      await page.waitForSelector('.toast >> text=Pull #3 removed.');
      assert(JSON.stringify(await texts(page, '.history-n')) === '["02","01"]', 'rows after delete');
      assert((await page.locator('.review-head .eyebrow').textContent()) === 'Pull #2', 'the last remaining pull is shown');
      await context.close();
    },

    async 'a session without pulls shows its empty view; an unknown session the error view'() {
      const { page, context } = await openReview('/static/g-1/session/s-empty');
      await page.waitForSelector('.review-empty');
      assert((await page.locator('.review-empty .empty-title').textContent()) === 'No pulls in this raid night yet', 'empty title');
      const button = page.locator('[data-action=empty-upload-pov]');
      assert(await button.isDisabled(), 'upload disabled');
      assert((await button.getAttribute('title')) === 'Import an ACT log first so POVs can align to pulls.', 'tooltip');
      assert(await page.locator('[data-action=upload-pov]').isDisabled(), 'header upload disabled too');
      await page.goto(site.url + '/static/g-1/session/s-nope');
      await page.waitForSelector('.review-error');
      assert((await page.locator('.review-error .empty-title').textContent()) === 'Couldn’t load this session', 'error title');
      assert((await page.locator('.review-error .empty-body').textContent()) === 'Session not found', 'error body');
      assert((await texts(page, '.crumbs > *')).at(-1) === 'Session', 'crumbs still shown');
      await context.close();
    }
  };
}
