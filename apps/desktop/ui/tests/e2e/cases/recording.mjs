// The recording bar and the "Recording saved" card in the browser, in local mode: the card's
// session-page form links the clip to the open session; a failed save shows on the bar.
import { join } from 'node:path';
import { continueLocally, readLocalDocument } from '../local-mode.mjs';

const CLIP = '/videos/tarvio/saved/Boss_20261216_201500/Boss_20261216_201500.mkv';
const KEPT = '/videos/tarvio/saved/Kept_buffer_20261216_201700/Kept_buffer_20261216_201700.mkv';

function recorderCore(FakeCore) {
  // Answers the buffer commands like the core: buffering, and one clip per save.
  return class RecorderCore extends FakeCore {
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
  };
}

// The bottom-right cards stand in one column from the window's corner (18 px in), 10 px apart, so
// none covers another; `names` lists them from top to bottom.
async function checkCornerColumn(page, assert, names) {
  const { cards, width, height } = await page.evaluate(() => ({
    cards: [...document.querySelectorAll('.corner-stack > *')].map((card) => {
      const box = card.getBoundingClientRect();
      return { name: card.classList[0], top: box.top, bottom: box.bottom, right: box.right };
    }),
    width: document.documentElement.clientWidth,
    height: document.documentElement.clientHeight
  }));
  const seen = JSON.stringify(cards);
  assert(JSON.stringify(cards.map((card) => card.name)) === JSON.stringify(names), `the corner's cards: ${seen}`);
  assert(
    cards.every((card) => Math.abs(width - 18 - card.right) < 1),
    `each card 18 px from the right: ${seen}`
  );
  assert(Math.abs(height - 18 - cards.at(-1).bottom) < 1, `the lowest card 18 px from the bottom: ${seen}`);
  assert(
    cards.every((card, i) => i === 0 || Math.abs(card.top - cards[i - 1].bottom - 10) < 1),
    `10 px between cards: ${seen}`
  );
}

export default function recordingCases({ open, site, assert, checkStyles, resultsDir, FakeCore }) {
  const RecorderCore = recorderCore(FakeCore);

  async function localSession(page) {
    await continueLocally(page, site.url);
    await page.waitForSelector('.sidebar [data-nav=roster]');
    const doc = await readLocalDocument(page);
    return { group: doc.sessions[0].group_id, id: doc.sessions[0].id };
  }

  return {
    'the bar and the card look as designed, and the card links a saved clip to the open session': async () => {
      const { context, page, core, problems } = await open(new RecorderCore(), '/login');
      const session = await localSession(page);
      await page.goto(`${site.url}/static/${session.group}/session/${session.id}`);
      await page.waitForSelector('.sidebar');

      await page.locator('.record-button').click();
      await page.waitForSelector('.rec-hud');
      assert((await page.locator('.rec-hud-label').textContent()) === 'Buffering', 'buffering label');
      await page.waitForFunction(() => document.querySelector('[data-testid=rec-time]')?.textContent === '01:15');
      assert((await page.locator('.rec-hud-meta').textContent()) === '2 chunks · ffmpeg:x11grab', 'chunks and back end');

      core.saveFailure = 'No buffer segments within the last 60s. Try a longer window.';
      await page.locator('.rec-hud-save').click();
      await page.waitForSelector('.rec-hud-error');
      assert((await page.locator('.rec-hud-error span').textContent()) === core.saveFailure, 'the save error on the bar');
      await page.mouse.move(600, 300);
      await page.waitForTimeout(300); // the hover's colour transition
      await checkStyles(page, {
        '.corner-stack': { position: 'fixed', right: '18px', bottom: '18px', 'z-index': '50' },
        '.rec-hud': { 'min-width': '240px', 'border-radius': '0px' },
        '.rec-hud-time': { 'font-size': '15px', 'font-weight': '600', color: 'rgb(255, 255, 255)' },
        '.rec-hud-save': { 'background-color': 'rgb(200, 255, 0)' },
        '.rec-hud-stop': { width: '28px', height: '28px' },
        '.rec-hud-stop span': { width: '9px', height: '9px', 'background-color': 'rgb(255, 255, 255)' },
        '.rec-hud-error': { 'max-width': '340px', 'font-size': '12px' }
      });
      await checkCornerColumn(page, assert, ['rec-hud-error', 'rec-hud']);
      await page.locator('.rec-hud-error button').click();
      await page.waitForFunction(() => !document.querySelector('.rec-hud-error'));

      core.saveFailure = null;
      await page.locator('.rec-hud-save').click();
      await page.waitForSelector('.saved-prompt');
      assert((await page.locator('[data-testid=saved-file]').textContent()) === 'Boss_20261216_201500.mkv', 'the clip by name');
      assert((await page.locator('.saved-prompt-text').textContent()) === 'Upload this clip to the current session?', 'session-page form');
      await checkStyles(page, {
        '.saved-prompt': { width: '320px', 'background-color': 'rgb(25, 25, 34)' },
        '.saved-prompt .eyebrow': { color: 'rgb(200, 255, 0)', 'text-transform': 'uppercase' }
      });
      await checkCornerColumn(page, assert, ['saved-prompt', 'rec-hud']);
      await page.screenshot({ path: join(resultsDir, 'recording-card-session.png') });

      await page.locator('.saved-prompt .btn.primary', { hasText: 'Upload now' }).click();
      await page.waitForFunction(() => !document.querySelector('.saved-prompt'));
      const linked = (await readLocalDocument(page)).videos ?? [];
      const video = linked.find((v) => v.file_path === CLIP || v.local_path === CLIP || JSON.stringify(v).includes(CLIP));
      assert(video && JSON.stringify(video).includes(session.id), `the clip is linked to the session: ${JSON.stringify(linked)}`);
      assert(core.commands().includes('get_file_metadata'), 'the link reads the file through the core');

      await page.locator('.rec-hud-stop').click();
      await page.waitForFunction(() => !document.querySelector('.rec-hud'));
      const ends = core.calls.filter((c) => c.cmd === 'save_buffer' || c.cmd === 'stop_recording').slice(-2);
      assert(
        ends[0]?.cmd === 'save_buffer' && ends[0].args.label === 'Kept buffer' && ends[1]?.cmd === 'stop_recording',
        `the buffer is kept before it stops: ${JSON.stringify(ends)}`
      );
      assert(
        (await page.locator('[data-testid=saved-file]').textContent()) === 'Kept_buffer_20261216_201700.mkv' &&
          (await page.locator('[data-testid=saved-note]').textContent()) === 'The whole buffer, kept when it stopped.',
        'the card offers the kept buffer'
      );
      assert(problems.length === 0, problems.join('\n'));
      await context.close();
    }
  };
}
