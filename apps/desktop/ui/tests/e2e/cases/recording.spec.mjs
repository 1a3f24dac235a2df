// The recording bar and the "Recording saved" card in the browser, in local mode: the card's
// session-page form links the clip to the open session; a failed save shows on the bar.
import { join } from 'node:path';
import { checkStyles, expect, FakeCore, resultsDir, test } from '../fixtures.mjs';
import { continueLocally, readLocalDocument } from '../local-mode.mjs';

const CLIP = '/videos/tarvio/saved/Boss_20261216_201500/Boss_20261216_201500.mkv';
const KEPT = '/videos/tarvio/saved/Kept_buffer_20261216_201700/Kept_buffer_20261216_201700.mkv';
const SAVE_FAILURE = 'No buffer segments within the last 60s. Try a longer window.';

// Answers the buffer commands like the core: buffering, and one clip per save.
class RecorderCore extends FakeCore {
  constructor() {
    super();
    this.buffering = false;
    this.saveFailure = null;
    this.files = { [CLIP]: { size_bytes: 4096, modified_at_epoch_ms: Date.parse('2026-12-16T20:15:00Z') } };
  }

  invoke(cmd, args = {}) {
    if (cmd === 'start_recording') {
      this.calls.push({ cmd, args });
      this.buffering = true;
      return this.status();
    }
    if (cmd === 'stop_recording') {
      this.calls.push({ cmd, args });
      this.buffering = false;
      return this.status();
    }
    if (cmd === 'get_recording_status') return this.status();
    if (cmd === 'save_buffer') {
      this.calls.push({ cmd, args });
      if (this.saveFailure) throw this.saveFailure;
      return args.label === 'Kept buffer' ? KEPT : CLIP;
    }
    return super.invoke(cmd, args);
  }

  status() {
    const dir = '/videos/tarvio/buffer';
    return {
      recording: this.buffering,
      file_path: `${dir}/segment_001.mkv`,
      session_dir: dir,
      segment_count: 2,
      segmented: true,
      duration_secs: this.buffering ? 75.4 : null,
      backend: 'ffmpeg:x11grab'
    };
  }
}

// Where the bottom-right cards stand: their names from top to bottom, and whether each is 18 px
// in from the window's right edge, the lowest 18 px above its bottom, and 10 px between cards.
function cornerColumn(page) {
  return page.evaluate(() => {
    const cards = [...document.querySelectorAll('.corner-stack > *')].map((card) => {
      const box = card.getBoundingClientRect();
      return { name: card.classList[0], top: box.top, bottom: box.bottom, right: box.right };
    });
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    return {
      names: cards.map((card) => card.name),
      rightEdges: cards.every((card) => Math.abs(width - 18 - card.right) < 1),
      bottomEdge: cards.length > 0 && Math.abs(height - 18 - cards.at(-1).bottom) < 1,
      gaps: cards.every((card, i) => i === 0 || Math.abs(card.top - cards[i - 1].bottom - 10) < 1)
    };
  });
}

async function expectCornerColumn(page, names) {
  await expect.poll(() => cornerColumn(page)).toEqual({ names, rightEdges: true, bottomEdge: true, gaps: true });
}

test.describe('buffering on a session page', () => {
  let page, core, problems, session, hud;
  test.beforeEach(async ({ open, site }) => {
    ({ page, core, problems } = await open(new RecorderCore(), '/login'));
    await continueLocally(page, site.url);
    await expect(page.locator('[data-nav=roster]')).toBeVisible();
    const doc = await readLocalDocument(page);
    session = { group: doc.sessions[0].group_id, id: doc.sessions[0].id };
    await page.goto(`${site.url}/static/${session.group}/session/${session.id}`);
    await page.getByRole('button', { name: 'Record', exact: true }).click();
    hud = page.getByRole('status', { name: 'Recording' });
    // The bar has read the core's status once its time shows the buffer's length.
    await expect(page.getByTestId('rec-time')).toHaveText('01:15');
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });
  const saveButton = () => hud.getByRole('button', { name: /^Save/ });
  const savedCard = () => page.getByRole('region', { name: 'Recording saved' });
  async function saveClip() {
    await saveButton().click();
    await expect(savedCard()).toBeVisible();
  }

  test('the bar shows buffering, the time, the chunks and the back end', async () => {
    await expect(hud.locator('.rec-hud-label')).toHaveText('Buffering');
    await expect(page.getByTestId('rec-time')).toHaveText('01:15');
    await expect(hud.locator('.rec-hud-meta')).toHaveText('2 chunks · ffmpeg:x11grab');
  });

  test('a failed save shows its message above the bar, in the design, until dismissed', async () => {
    core.saveFailure = SAVE_FAILURE;
    await saveButton().click();
    const error = page.locator('.rec-hud-error');
    await expect(error.locator('span')).toHaveText(SAVE_FAILURE);
    await page.mouse.move(600, 300);
    await checkStyles(page, {
      '.corner-stack': { position: 'fixed', right: '18px', bottom: '18px', 'z-index': '50' },
      '.rec-hud': { 'min-width': '240px', 'border-radius': '0px' },
      '.rec-hud-time': { 'font-size': '15px', 'font-weight': '600', color: 'rgb(255, 255, 255)' },
      '.rec-hud-save': { 'background-color': 'rgb(200, 255, 0)' },
      '.rec-hud-stop': { width: '28px', height: '28px' },
      '.rec-hud-stop span': { width: '9px', height: '9px', 'background-color': 'rgb(255, 255, 255)' },
      '.rec-hud-error': { 'max-width': '340px', 'font-size': '12px' }
    });
    await expectCornerColumn(page, ['rec-hud-error', 'rec-hud']);
    await error.getByRole('button', { name: 'Dismiss' }).click();
    await expect(error).toHaveCount(0);
  });

  test('a saved clip is offered by name with the session-page form, above the bar', async () => {
    await saveClip();
    await expect(page.getByTestId('saved-file')).toHaveText('Boss_20261216_201500.mkv');
    await expect(savedCard().locator('.saved-prompt-text')).toHaveText('Upload this clip to the current session?');
    await checkStyles(page, {
      '.saved-prompt': { width: '320px', 'background-color': 'rgb(25, 25, 34)' },
      '.saved-prompt .eyebrow': { color: 'rgb(200, 255, 0)', 'text-transform': 'uppercase' }
    });
    await expectCornerColumn(page, ['saved-prompt', 'rec-hud']);
    await page.screenshot({ path: join(resultsDir, 'recording-card-session.png') });
  });

  test('"Upload now" links the clip to the open session, reading the file through the core', async () => {
    await saveClip();
    await savedCard().getByRole('button', { name: 'Upload now' }).click();
    await expect(savedCard()).toHaveCount(0);
    const linked = (await readLocalDocument(page)).videos ?? [];
    const video = linked.find((v) => v.file_path === CLIP || v.local_path === CLIP || JSON.stringify(v).includes(CLIP));
    expect(JSON.stringify(video ?? null), 'the clip is linked to the session').toContain(session.id);
    expect(core.commands()).toContain('get_file_metadata');
  });

  test('Stop keeps the buffer before it stops and offers the kept buffer', async () => {
    await saveClip();
    await hud.getByRole('button', { name: 'Stop recording' }).click();
    await expect(hud).toHaveCount(0);
    const ends = core.calls.filter((c) => c.cmd === 'save_buffer' || c.cmd === 'stop_recording').slice(-2);
    expect(ends, 'the buffer is kept before it stops').toEqual([
      { cmd: 'save_buffer', args: expect.objectContaining({ label: 'Kept buffer' }) },
      expect.objectContaining({ cmd: 'stop_recording' })
    ]);
    await expect(page.getByTestId('saved-file')).toHaveText('Kept_buffer_20261216_201700.mkv');
    await expect(page.getByTestId('saved-note')).toHaveText('The whole buffer, kept when it stopped.');
  });
});
