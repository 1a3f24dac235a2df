// The session review page against the stand-in service, signed in (service mode).
import { join } from 'node:path';

const LOAD_ERROR = 'This video could not be loaded. Try an MP4/WebM/MOV file if the linked file is an MKV.';

const PICKED = '/home/mira/Videos/raid pov.mkv';
const COPY = '/tmp/raid pov-review.mp4';

export default function reviewCases({ open, signIn, service, site, assert, resultsDir, FakeCore }) {
  const serviceOrigin = (process.env.VITE_TARVIO_SERVICE_ORIGIN || 'https://api.tarvio.app').replace(/\/$/, '');

  // The host's side of "Upload POV": the native dialog, the file's metadata, the transcode and
  // the host's own upload of the file, sent here as a real multipart request to the service.
  class UploadingCore extends FakeCore {
    invoke(cmd, args = {}) {
      switch (cmd) {
        case 'plugin:dialog|open':
          this.calls.push({ cmd, args });
          return PICKED;
        case 'get_file_metadata':
          this.calls.push({ cmd, args });
          return {
            file_path: args.filePath,
            file_name: 'raid pov.mkv',
            size_bytes: 3145728,
            modified_at_epoch_ms: Date.parse('2026-01-05T20:10:00Z')
          };
        case 'transcode_for_upload':
          this.calls.push({ cmd, args });
          return { output_path: COPY, output_size_bytes: 12, transcoded: true };
        case 'plugin:upload|check':
          this.calls.push({ cmd, args });
          return { size_bytes: 12 };
        case 'delete_file':
          this.calls.push({ cmd, args });
          return null;
        case 'plugin:upload|send':
          this.calls.push({ cmd, args });
          return this.#send(args);
        default:
          return super.invoke(cmd, args);
      }
    }

    async #send({ url, fileName, mimeType, authorization }) {
      const form = new FormData();
      form.append('file', new Blob([Buffer.from('twelve bytes')], { type: mimeType }), fileName);
      const answer = await fetch(url.replace(serviceOrigin, service.url), {
        method: 'POST',
        headers: authorization ? { Authorization: authorization } : {},
        body: form
      });
      return { status: answer.status, status_text: answer.statusText, body: await answer.text() };
    }
  }

  async function openReview(path, core = new FakeCore()) {
    service.control.resetReview();
    const opened = await open(core);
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
      assert(
        JSON.stringify(await texts(page, '.crumbs > *')) === JSON.stringify(['Statics', '›', 'Midnight Static', '›', 'Prog night']),
        'crumbs'
      );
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
      await page.waitForFunction(
        () =>
          document.querySelector('.tag-pill.is-chosen')?.dataset.status === 'clear' &&
          document.querySelector('#tag-note').value === 'Cleanse missed'
      );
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

    async '"+ Upload POV" signed in hands the picked file to the upload pipeline and shows the pull it went to'() {
      const { page, context, core, problems } = await openReview('/static/g-1/session/s-1', new UploadingCore());
      await page.waitForSelector('.pov-chip');
      await page.click('[data-action=upload-pov]');
      await page.waitForSelector('.review-dialog');
      assert(
        (await page.locator('.review-dialog-sub').textContent()) === 'Uploads in the background. You can keep working while it runs.',
        'service subtitle'
      );
      await page.click('[data-action=pick-file]');
      await page.waitForFunction(() => document.querySelector('.upload-name')?.textContent === 'raid pov.mkv');
      assert((await page.locator('.upload-size').textContent()) === '3.0 MB', 'size');
      const opened = core.calls.find((c) => c.cmd === 'plugin:dialog|open').args.options;
      assert(
        opened.title === 'Select POV video to upload' &&
          opened.multiple === false &&
          opened.filters[0].extensions.join() === 'mkv,mp4,mov,avi,webm',
        `dialog ${JSON.stringify(opened)}`
      );
      assert(
        JSON.stringify(await page.$$eval('select[name=pull] option', (o) => o.map((x) => x.textContent))) ===
          '["Auto-assign by capture time","#1 · wipe","#2","#3"]',
        'pull options'
      );
      await page.selectOption('select[name=pull]', 'p-2');
      await page.screenshot({ path: join(resultsDir, 'review-upload-service.png') });
      await page.click('[data-action=submit-upload]');
      await page.waitForFunction(
        () => !document.querySelector('.review-dialog') && document.querySelector('.review-head .eyebrow')?.textContent === 'Pull #2',
        null,
        { timeout: 15000 }
      );
      const initiate = lastBody('POST', '/api/sessions/s-1/videos/initiate');
      assert(
        initiate.member_user_id === 'u-1' &&
          initiate.filename === 'raid pov.mkv' &&
          initiate.file_size === 12 &&
          initiate.fight_id === 'p-2' &&
          initiate.captured_at === null,
        `initiate ${JSON.stringify(initiate)}`
      );
      const sent = core.calls.find((c) => c.cmd === 'plugin:upload|send').args;
      assert(
        sent.filePath === COPY && sent.fileName === 'raid pov.mkv' && sent.mimeType === 'video/x-matroska' && sent.source === 'file',
        `sent ${JSON.stringify(sent)}`
      );
      assert(core.calls.find((c) => c.cmd === 'transcode_for_upload').args.inputPath === PICKED, 'transcoded the picked file');
      assert(
        core.calls.some((c) => c.cmd === 'delete_file' && c.args.filePath === COPY),
        'the transcoded copy is removed'
      );
      assert(problems.length === 0, `page errors: ${problems}`);
      await context.close();
    },

    async 'a second "+ Upload POV" opened while the page reads the session again stays open'() {
      const { page, context, problems } = await openReview('/static/g-1/session/s-1', new UploadingCore());
      await page.waitForSelector('.pov-chip');
      await page.click('[data-action=upload-pov]');
      await page.click('[data-action=pick-file]');
      await page.waitForFunction(() => document.querySelector('.upload-name')?.textContent === 'raid pov.mkv');
      // The session's read after the upload is held, as a slow service or a loaded machine holds it.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let reads = 0;
      await page.route(
        (url) => url.pathname === '/api/sessions/s-1',
        async (route) => {
          reads += 1;
          await held;
          await route.fallback();
        }
      );
      await page.click('[data-action=submit-upload]');
      await page.waitForFunction(() => !document.querySelector('.review-dialog'));
      await page.click('[data-action=upload-pov]');
      await page.waitForSelector('.review-dialog [data-action=pick-file]:not([disabled])');
      assert(reads === 1, `the session read again while the dialog opened (${reads})`);
      // The read ends with the static's roster; the page has then done all it does after an upload.
      const rosterRead = page.waitForResponse((answer) => new URL(answer.url()).pathname === '/api/groups/g-1');
      release();
      await rosterRead;
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert(await page.locator('.review-dialog').isVisible(), 'the second dialog is still open after the read');
      await page.click('[data-action=pick-file]');
      await page.waitForFunction(() => document.querySelector('.upload-name')?.textContent === 'raid pov.mkv');
      assert(problems.length === 0, `page errors: ${problems}`);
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
