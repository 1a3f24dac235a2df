// The session review page against the stand-in service, signed in (service mode).
import { join } from 'node:path';
import { expect, FakeCore, resultsDir, serviceOrigin, signIn, test } from '../fixtures.mjs';

const LOAD_ERROR = 'This video could not be loaded. Try an MP4/WebM/MOV file if the linked file is an MKV.';
const SESSION = '/static/g-1/session/s-1';

const PICKED = '/home/mira/Videos/raid pov.mkv';
const COPY = '/tmp/raid pov-review.mp4';

// The host's side of "Upload POV": the native dialog, the file's metadata, the transcode and
// the host's own upload of the file, sent to the stand-in service as a real multipart request.
class UploadingCore extends FakeCore {
  constructor(serviceUrl) {
    super();
    this.serviceUrl = serviceUrl;
  }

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

  /** The arguments of the first call of `cmd`. */
  argsOf(cmd) {
    return this.calls.find((c) => c.cmd === cmd)?.args;
  }

  async #send({ url, fileName, mimeType, authorization }) {
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('twelve bytes')], { type: mimeType }), fileName);
    const answer = await fetch(url.replace(serviceOrigin, this.serviceUrl), {
      method: 'POST',
      headers: authorization ? { Authorization: authorization } : {},
      body: form
    });
    return { status: answer.status, status_text: answer.statusText, body: await answer.text() };
  }
}

/**
 * Signs in on a fresh page over `core` and opens the review page at `path`, the service's review
 * routes back at their seeds; `fetched` collects every URL the page asks for from then on.
 */
async function openReview({ open, service, site }, path, core = new FakeCore()) {
  service.control.resetReview();
  const opened = await open(core);
  const { page, context } = opened;
  const fetched = [];
  context.on('request', (request) => fetched.push(request.url()));
  await signIn(page);
  await expect(page).toHaveURL(site.url + '/');
  await page.goto(site.url + path);
  await expect(page.locator('.review-page')).toBeVisible();
  return { ...opened, fetched };
}

/** The body of the last `method` request to `path` the service was sent, parsed. */
const lastBody = (service, method, path) => {
  const hit = service.control.requests.filter((r) => r.method === method && r.path === path).at(-1);
  return hit ? JSON.parse(hit.body || 'null') : undefined;
};

const eyebrow = (page) => page.locator('.review-head .eyebrow');
const povChip = (page, key) => page.locator(`[data-pov=${key}]`);
const crumbs = (page) => page.getByRole('navigation', { name: 'Breadcrumbs' }).locator(':scope > *');
const uploadDialog = (page) => page.getByRole('dialog', { name: 'Upload POV' });
const pickFile = (page) => uploadDialog(page).locator('[data-action=pick-file]');
const pickedName = (page) => uploadDialog(page).locator('.upload-name');

test.describe('the review page of a session with pulls', () => {
  let page, fetched, problems;
  test.beforeEach(async ({ open, service, site }) => {
    ({ page, fetched, problems } = await openReview({ open, service, site }, SESSION));
    await expect(povChip(page, 'v-1')).toBeVisible();
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('opens on the last pull, with the crumbs, the tabs and the pull in the header', async () => {
    await expect(crumbs(page)).toHaveText(['Statics', '›', 'Midnight Static', '›', 'Prog night']);
    await expect(page.getByRole('navigation', { name: 'Breadcrumbs' }).getByRole('link', { name: 'Midnight Static' })).toHaveAttribute(
      'href',
      '/static/g-1'
    );
    await expect(page.getByRole('tab')).toHaveText(['Video', 'Timeline', 'Parse', 'History']);
    await expect(eyebrow(page)).toHaveText('Pull #3');
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('FRU · Futures Rewritten · Fatebreaker');
    await expect(page.locator('.review-subtitle')).toHaveText('1:03 · 2 POVs synced via ACT');
  });

  test('a ready video plays from the service storage, offers an export and shows the other POV offset', async () => {
    await expect(page.locator('.stage-video')).toHaveAttribute('src', `${serviceOrigin}/storage/videos/s-1/mira%20pull%203.mp4`);
    await expect(page.getByRole('button', { name: 'Export clip' })).toHaveCount(1);
    await expect(povChip(page, 'v-2').locator('.pov-chip-offset')).toHaveText('\u22121 500 ms');
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('FRU · Futures Rewritten · Fatebreaker');
    await page.screenshot({ path: join(resultsDir, 'review-service.png') });
  });

  test('a "local:" POV shows the fixed error and its path is never fetched in service mode', async () => {
    await povChip(page, 'v-2').click();
    await expect(page.locator('.stage-error')).toHaveText(LOAD_ERROR);
    await expect(page.locator('.stage-video')).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Export clip' })).toHaveCount(0);
    // Nothing in the page names the local path as a source, so nothing can ask for it; a rendered
    // frame later, nothing has.
    const localPath = /passwd|%2Fetc|\/etc\//i;
    const sources = await page.evaluate(() => [...document.querySelectorAll('[src]')].map((e) => e.getAttribute('src')));
    expect(
      sources.filter((src) => localPath.test(src)),
      'sources naming the local path'
    ).toEqual([]);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(
      fetched.filter((url) => localPath.test(url)),
      'requests for the local path'
    ).toEqual([]);
  });
});

test.describe('tagging the shown pull and its history', () => {
  let page, service;
  const saveTag = () => page.getByRole('button', { name: 'Save tag' });
  const historyRow = (pull) => page.locator(`[data-pull=${pull}]`);

  // Every case starts from the shown pull (#3) tagged a clear with a note, by clicks.
  test.beforeEach(async ({ open, service: stand, site }) => {
    service = stand;
    ({ page } = await openReview({ open, service, site }, SESSION));
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await page.getByLabel('Wipe cause / note').fill('Cleanse missed');
    await saveTag().click();
    await expect.poll(() => lastBody(service, 'PATCH', '/api/sessions/s-1/pulls/p-3')).toBeDefined();
    await expect(saveTag()).toBeEnabled();
  });

  test('a saved tag sends the status and the note and keeps them chosen', async () => {
    expect(lastBody(service, 'PATCH', '/api/sessions/s-1/pulls/p-3')).toMatchObject({ status: 'clear', note: 'Cleanse missed' });
    await expect(page.locator('.tag-pill.is-chosen')).toHaveAttribute('data-status', 'clear');
    await expect(page.getByLabel('Wipe cause / note')).toHaveValue('Cleanse missed');
  });

  test('the history lists the pulls newest first with the tag and the count of clears', async () => {
    await page.getByRole('tab', { name: 'History' }).click();
    await expect(page.locator('[data-pull] .history-n')).toHaveText(['03', '02', '01']);
    await expect(historyRow('p-3').locator('.history-result')).toHaveText('clear');
    await expect(page.locator('.history-bar span')).toHaveText('3 PULLS · 1 CLEAR');
  });

  test('a blank note saved on the pull a history row opens clears the stored note', async () => {
    await page.getByRole('tab', { name: 'History' }).click();
    await historyRow('p-3').click();
    await page.getByLabel('Wipe cause / note').fill('');
    await saveTag().click();
    await expect.poll(() => lastBody(service, 'PATCH', '/api/sessions/s-1/pulls/p-3').note).toBe('');
    await expect(saveTag()).toBeEnabled();
    expect(service.control.review.pulls.find((p) => p.id === 'p-3').note, 'stored note').toBeNull();
  });

  test('"Compare two" sets the shown pull beside the first one', async () => {
    await page.getByRole('tab', { name: 'History' }).click();
    await page.getByRole('button', { name: 'Compare two' }).click();
    const compare = page.getByRole('dialog', { name: 'Compare' });
    await expect(compare.getByLabel('Left pull')).toHaveValue('p-3');
    await expect(compare.getByLabel('Right pull')).toHaveValue('p-1');
    await expect(compare.locator('[data-side=right] .chip')).toHaveText('wipe');
    await page.screenshot({ path: join(resultsDir, 'review-compare.png') });
    await compare.getByRole('button', { name: 'Close' }).click();
    await expect(compare).toHaveCount(0);
  });

  test('deleting the shown pull after its confirmation shows the last remaining one', async () => {
    await page.getByRole('tab', { name: 'History' }).click();
    await historyRow('p-3').getByRole('button', { name: 'Delete pull' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete this pull?' });
    await expect(confirm.getByRole('heading')).toHaveText('Delete this pull?');
    await confirm.getByRole('button', { name: 'Delete pull' }).click();
    await expect(page.getByText('Pull #3 removed.')).toBeVisible();
    await expect(page.locator('[data-pull] .history-n')).toHaveText(['02', '01']);
    await expect(eyebrow(page)).toHaveText('Pull #2');
  });
});

test.describe('"+ Upload POV" signed in', () => {
  let page, core, problems, service;
  test.beforeEach(async ({ open, service: stand, site }) => {
    service = stand;
    ({ page, core, problems } = await openReview({ open, service, site }, SESSION, new UploadingCore(service.url)));
    await expect(povChip(page, 'v-1')).toBeVisible();
    await page.getByRole('button', { name: '+ Upload POV' }).click();
    await expect(uploadDialog(page)).toBeVisible();
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('the dialog says the upload runs in the background', async () => {
    await expect(uploadDialog(page).locator('.review-dialog-sub')).toHaveText(
      'Uploads in the background. You can keep working while it runs.'
    );
  });

  test('picking a file asks the native dialog for one video and shows its name and size', async () => {
    await pickFile(page).click();
    await expect(pickedName(page)).toHaveText('raid pov.mkv');
    await expect(uploadDialog(page).locator('.upload-size')).toHaveText('3.0 MB');
    const options = core.argsOf('plugin:dialog|open').options;
    expect(options).toMatchObject({ title: 'Select POV video to upload', multiple: false });
    expect(options.filters[0].extensions).toEqual(['mkv', 'mp4', 'mov', 'avi', 'webm']);
  });

  test('the pull can be left to the capture time or picked from every pull', async () => {
    await expect(uploadDialog(page).getByLabel('Pull (optional)').locator('option')).toHaveText([
      'Auto-assign by capture time',
      '#1 · wipe',
      '#2',
      '#3'
    ]);
  });

  test('"Start upload" sends a transcoded copy of the picked file to the chosen pull, removes the copy and shows the pull', async () => {
    await pickFile(page).click();
    await expect(pickedName(page)).toHaveText('raid pov.mkv');
    await uploadDialog(page).getByLabel('Pull (optional)').selectOption('p-2');
    await page.screenshot({ path: join(resultsDir, 'review-upload-service.png') });
    await uploadDialog(page).getByRole('button', { name: 'Start upload' }).click();
    await expect(uploadDialog(page)).toHaveCount(0, { timeout: 15_000 });
    await expect(eyebrow(page)).toHaveText('Pull #2', { timeout: 15_000 });
    expect(lastBody(service, 'POST', '/api/sessions/s-1/videos/initiate')).toMatchObject({
      member_user_id: 'u-1',
      filename: 'raid pov.mkv',
      file_size: 12,
      fight_id: 'p-2',
      captured_at: null
    });
    expect(core.argsOf('plugin:upload|send')).toMatchObject({
      filePath: COPY,
      fileName: 'raid pov.mkv',
      mimeType: 'video/x-matroska',
      source: 'file'
    });
    expect(core.argsOf('transcode_for_upload').inputPath, 'the file transcoded').toBe(PICKED);
    expect(core.calls, 'the transcoded copy is removed').toContainEqual({
      cmd: 'delete_file',
      args: expect.objectContaining({ filePath: COPY })
    });
  });

  test('a second "+ Upload POV" opened while the page reads the session again stays open', async () => {
    await pickFile(page).click();
    await expect(pickedName(page)).toHaveText('raid pov.mkv');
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
    await uploadDialog(page).getByRole('button', { name: 'Start upload' }).click();
    await expect(uploadDialog(page)).toHaveCount(0);
    await page.getByRole('button', { name: '+ Upload POV' }).click();
    await expect(pickFile(page)).toBeEnabled();
    expect(reads, 'the session reads while the dialog opened').toBe(1);
    // The read ends with the static's roster; the page has then done all it does after an upload.
    const rosterRead = page.waitForResponse((answer) => new URL(answer.url()).pathname === '/api/groups/g-1');
    release();
    await rosterRead;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await uploadDialog(page).isVisible(), 'the second dialog is still open after the read').toBe(true);
    await pickFile(page).click();
    await expect(pickedName(page)).toHaveText('raid pov.mkv');
  });
});

test.describe('a session that cannot be reviewed', () => {
  test('a session without pulls shows its empty view, its uploads disabled until a log is imported', async ({ open, service, site }) => {
    const { page } = await openReview({ open, service, site }, '/static/g-1/session/s-empty');
    const empty = page.locator('.review-empty');
    await expect(empty.getByRole('heading')).toHaveText('No pulls in this raid night yet');
    const button = page.locator('[data-action=empty-upload-pov]');
    await expect(button).toBeDisabled();
    await expect(button).toHaveAttribute('title', 'Import an ACT log first so POVs can align to pulls.');
    await expect(page.locator('[data-action=upload-pov]')).toBeDisabled();
  });

  test('an unknown session shows the error view and the crumbs', async ({ open, service, site }) => {
    const { page } = await openReview({ open, service, site }, '/static/g-1/session/s-nope');
    const error = page.locator('.review-error');
    await expect(error.getByRole('heading')).toHaveText('Couldn’t load this session');
    await expect(error.locator('.empty-body')).toHaveText('Session not found');
    await expect(crumbs(page).last()).toHaveText('Session');
  });
});
