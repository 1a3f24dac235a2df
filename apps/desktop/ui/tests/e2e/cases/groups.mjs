// Groups, the home page's sessions dashboard and presence, against the stand-in service.
import { join } from 'node:path';
import { continueLocally as enterLocalMode } from '../local-mode.mjs';

export default function groupsCases({ open, signIn, service, site, assert, resultsDir, FakeCore }) {
  async function continueLocally() {
    const opened = await open(new FakeCore(), '/login');
    await enterLocalMode(opened.page, site.url);
    await opened.page.waitForSelector('.session-row');
    return opened;
  }

  const control = service.control;
  const sinceNow = () => {
    const from = control.requests.length;
    return () => control.requests.slice(from);
  };
  const text = (page, selector) => page.locator(selector).first().textContent();
  const rowTitles = (page) => page.locator('.session-row .session-title').allTextContents();

  async function signedIn(core = new FakeCore()) {
    const opened = await open(core);
    await signIn(opened.page);
    await opened.page.waitForURL(site.url + '/');
    await opened.page.waitForSelector('.dash-summary');
    return opened;
  }

  // Each case starts from the seeded groups and leaves them so for the other areas' cases.
  const fresh = (run) => async () => {
    control.resetGroups();
    try {
      await run();
    } finally {
      control.resetGroups();
    }
  };

  return {
    'in local mode the home page shows the local group, refuses a blank title, files tomorrow under UPCOMING and deletes': async () => {
      const before = control.requests.length;
      const { page, context, problems } = await continueLocally();
      assert((await text(page, '.dash-title')) === 'Local Static', 'title');
      assert((await text(page, '.dash-meta')) === "1 member · you're the owner", 'meta');
      const eyebrow = await text(page, '.dash-head .eyebrow');
      assert(eyebrow.startsWith('Static · '), `eyebrow ${eyebrow}`);
      assert((await text(page, '.dash-summary')) === '1 raid night · 1 in progress', `summary ${await text(page, '.dash-summary')}`);
      const today = page.locator('.session-row', { hasText: 'Today Raid Night' });
      assert((await today.locator('.progress-chip').textContent()) === 'IN PROGRESS', 'in progress chip');
      assert((await page.locator('.switcher, .switcher-trigger').count()) === 0, 'no switcher in local mode');
      await page.screenshot({ path: join(resultsDir, 'groups-local-home.png') });

      await page.click('.dash-new');
      await page.fill('input[name=session-title]', '  ');
      await page.click('.sheet-submit');
      await page.waitForSelector('.sheet-error');
      assert((await text(page, '.sheet-error')) === 'Title is required', 'required');
      assert(JSON.stringify(await rowTitles(page)) === '["Today Raid Night"]', 'nothing created');
      await page.screenshot({ path: join(resultsDir, 'groups-new-session.png') });

      const tomorrow = new Date(Date.now() + 86_400_000);
      const pad = (n) => String(n).padStart(2, '0');
      await page.fill('input[name=session-title]', 'Tomorrow prog');
      await page.fill(
        'input[name=session-starts]',
        `${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())}T20:30`
      );
      await page.click('.sheet-submit');
      await page.waitForURL(/\/static\/[^/]+\/session\//);
      await page.goto(site.url + '/');
      await page.waitForSelector('.session-row');
      await page.locator('.filter-button', { hasText: 'UPCOMING' }).click();
      assert(JSON.stringify(await rowTitles(page)) === '["Tomorrow prog"]', `upcoming ${await rowTitles(page)}`);
      await page.locator('.filter-button', { hasText: 'ALL' }).click();

      const row = page.locator('.session-row', { hasText: 'Tomorrow prog' });
      await row.hover();
      await row.locator('.session-delete').click();
      await page.click('.sheet-confirm');
      await page.waitForFunction(() => !document.querySelector('.delete-session-sheet'));
      assert(JSON.stringify(await rowTitles(page)) === '["Today Raid Night"]', 'row removed');
      await page.reload();
      await page.waitForSelector('.session-row');
      assert(JSON.stringify(await rowTitles(page)) === '["Today Raid Night"]', 'removed for good');
      assert(control.requests.length === before, 'local mode sent nothing to the service');
      assert(problems.length === 0, `page errors: ${problems}`);
      await context.close();
    },

    'the switcher shows the first group, lists the others and switches by the URL': fresh(async () => {
      const team = control.addGroup({ name: 'Thursday Team', game_key: 'cs2', role: 'manager', member_count: 5 });
      control.addSession({ group_id: team.id, title: 'Scrim vs Ash' });
      const { page, context, problems } = await signedIn();
      assert((await text(page, '.switcher-trigger .switcher-name')) === 'Midnight Static', 'first group in the switcher');
      assert((await text(page, '.switcher-trigger .switcher-kind')) === 'Static · FFXIV', 'kind line');
      assert((await text(page, '.dash-title')) === 'Midnight Static', 'dashboard title');
      assert((await text(page, '.dash-meta')) === "8 members · you're the owner", 'meta line');
      assert((await text(page, '.dash-head .eyebrow')) === 'Static · FFXIV', 'eyebrow');
      assert((await page.evaluate(() => localStorage.getItem('tarvio:active-group'))) === 'g-1', 'first group remembered');

      await page.click('.switcher-trigger');
      const head = await page.locator('.switcher-head').textContent();
      assert(head.includes('Switch rosters') && head.includes('2'), `menu head ${head}`);
      const rows = await page.locator('.switcher-row:not(.switcher-new) .switcher-name').allTextContents();
      assert(JSON.stringify(rows) === '["Midnight Static","Thursday Team"]', `rows ${rows}`);
      const checked = await page.locator('.switcher-row[aria-checked=true] .switcher-name').allTextContents();
      assert(
        JSON.stringify(checked) === '["Midnight Static"]' && (await page.locator('.switcher-check').count()) === 1,
        'active row checked'
      );
      const roles = await page.locator('.switcher-row:not(.switcher-new) .switcher-kind').allTextContents();
      assert(JSON.stringify(roles) === '["Static · Owner","Team · Manager"]', `role lines ${roles}`);
      await page.screenshot({ path: join(resultsDir, 'groups-switcher.png') });
      await page.keyboard.press('Escape');
      assert((await page.locator('.switcher-menu').count()) === 0, 'Escape closes the menu');

      await page.click('.switcher-trigger');
      await page.locator('.switcher-row', { hasText: 'Thursday Team' }).click();
      await page.waitForURL(`${site.url}/?group=${team.id}`);
      await page.waitForFunction(() => document.querySelector('.dash-title')?.textContent === 'Thursday Team');
      assert((await page.evaluate(() => localStorage.getItem('tarvio:active-group'))) === team.id, 'switch remembered');
      await page.waitForSelector('.session-row');
      assert(JSON.stringify(await rowTitles(page)) === '["Scrim vs Ash"]', 'the new group sessions');
      assert((await text(page, '.switcher-trigger .switcher-name')) === 'Thursday Team', 'switcher follows');
      assert(problems.length === 0, `page errors: ${problems}`);
      await context.close();
    }),

    '"+ New roster" refuses a blank name, shows the service refusal and lands on the new group': fresh(async () => {
      const { page, context } = await signedIn();
      await page.click('.switcher-trigger');
      await page.click('.switcher-new');
      await page.waitForSelector('.ng-dialog');
      assert(await page.locator('.ng-submit').isDisabled(), 'blank name cannot submit');
      await page.fill('input[name=group-name]', '   ');
      assert(await page.locator('.ng-submit').isDisabled(), 'a name of spaces cannot submit');
      assert((await text(page, '.ng-submit')).trim() === 'Create static', 'first game picked');
      await page.locator('.ng-game', { hasText: 'CS2' }).click();
      assert((await text(page, '.ng-submit')).trim() === 'Create team', 'label follows the game');
      const hints = await page.locator('.ng-game-hint').allTextContents();
      assert(JSON.stringify(hints) === '["calls it a static","calls it a team","calls it a group"]', `hints ${hints}`);

      await page.fill('input[name=group-name]', 'Midnight Static');
      await page.click('.ng-submit');
      await page.waitForSelector('.ng-error');
      assert((await text(page, '.ng-error')) === 'You already have a group with that name', 'service message shown');
      assert((await page.inputValue('input[name=group-name]')) === 'Midnight Static', 'fields kept');
      await page.screenshot({ path: join(resultsDir, 'groups-new-roster.png') });

      const seen = sinceNow();
      await page.fill('input[name=group-name]', '  Velmora  ');
      await page.fill('input[name=group-description]', '   ');
      await page.press('input[name=group-name]', 'Enter');
      await page.waitForURL(/\/\?group=g-/);
      const made = control.groups.find((g) => g.name === 'Velmora');
      assert(made && page.url().endsWith(`/?group=${made.id}`), `landed on ${page.url()}`);
      const post = seen().find((r) => r.method === 'POST' && r.path === '/api/groups');
      assert(post && post.body === JSON.stringify({ name: 'Velmora', game_key: 'cs2' }), `sent ${post?.body}`);
      await page.waitForFunction(() => document.querySelector('.dash-title')?.textContent === 'Velmora');
      assert((await page.locator('.ng-dialog').count()) === 0, 'dialog closed');
      assert((await page.evaluate(() => localStorage.getItem('tarvio:active-group'))) === made.id, 'new group remembered');
      assert((await text(page, '.session-none')) === 'No matches yet — start one for this team.', 'empty new group');
      await context.close();
    }),

    'the new roster dialog opens again without the refusal of its last try': fresh(async () => {
      const { page, context } = await signedIn();
      const openDialog = async () => {
        await page.click('.switcher-trigger');
        await page.click('.switcher-new');
        await page.waitForSelector('.ng-dialog');
      };
      await openDialog();
      await page.fill('input[name=group-name]', 'Midnight Static');
      await page.click('.ng-submit');
      await page.waitForSelector('.ng-error');
      await page.click('.ng-cancel');
      await page.waitForFunction(() => !document.querySelector('.ng-dialog'));

      await openDialog();
      assert((await page.locator('.ng-error').count()) === 0, 'the old refusal is gone');
      assert((await page.inputValue('input[name=group-name]')) === '', 'name emptied');
      assert((await text(page, '.ng-submit')).trim() === 'Create static' && !(await page.locator('.ng-cancel').isDisabled()), 'not busy');
      await context.close();
    }),

    'without groups the home page shows the first-run block and the switcher offers a new roster': fresh(async () => {
      control.groups.splice(0);
      const { page, context } = await open();
      await signIn(page);
      await page.waitForSelector('.first-run');
      assert((await text(page, '.first-run-title')) === 'Sessions live inside a roster', 'first-run title');
      assert((await text(page, '.first-run-hint')) === 'Use the switcher above the nav to make one', 'hint');
      assert(
        (await text(page, '.dash-title')) === 'Sessions' && (await text(page, '.dash-head .eyebrow')) === 'Tarvio',
        'head without a group'
      );
      assert((await text(page, '.switcher-empty-label')) === 'No rosters yet', 'switcher label');
      assert((await page.evaluate(() => localStorage.getItem('tarvio:active-group'))) === null, 'nothing stored');
      await page.click('.switcher-empty-create');
      await page.waitForSelector('.ng-dialog');
      await page.click('.ng-backdrop', { position: { x: 5, y: 5 } });
      await page.waitForFunction(() => !document.querySelector('.ng-dialog'));
      await context.close();
    }),

    'a member without manage rights sees "+ New" disabled with "Needs manage rights" and no delete buttons': fresh(async () => {
      const guest = control.addGroup({
        name: 'Guest Static',
        role: 'member',
        member_count: 1,
        entitlements: { can_manage_members: false }
      });
      control.addSession({ group_id: guest.id, title: 'Their night' });
      const { page, context } = await open(new FakeCore(), `/login`);
      await signIn(page);
      await page.waitForURL(site.url + '/');
      await page.goto(`${site.url}/?group=${guest.id}`);
      await page.waitForSelector('.session-row');
      const button = page.locator('.dash-new');
      assert((await button.textContent()).trim() === '+ New raid night', 'button text');
      assert(await button.isDisabled(), 'disabled');
      assert((await button.getAttribute('title')) === 'Needs manage rights', 'title');
      assert((await page.locator('.session-delete').count()) === 0, 'no delete buttons');
      assert((await text(page, '.dash-meta')) === "1 member · you're a member", 'member meta');
      await context.close();
    }),

    'two recorders give "REC 2" with both names; the summary counts them': fresh(async () => {
      control.addSession({ group_id: 'g-1', title: 'Later night', scheduled_for: new Date(Date.now() + 86_400_000).toISOString() });
      control.setPresence('g-1', [
        { session_id: 's-1', character_name: 'Alisaie Leveilleur', username: 'ali' },
        { session_id: 's-1', character_name: null, username: 'thancred' }
      ]);
      const { page, context } = await signedIn();
      await page.waitForSelector('.rec-chip');
      const chip = page.locator('.session-row', { hasText: 'Prog night' }).locator('.rec-chip');
      assert((await chip.textContent()).trim() === 'REC 2', 'chip');
      assert((await chip.getAttribute('title')) === 'Alisaie Leveilleur, thancred', 'tooltip');
      assert((await page.locator('.progress-chip').count()) === 0, 'no IN PROGRESS beside REC');
      const summary = await text(page, '.dash-summary');
      assert(summary === '2 raid nights · 1 in progress · 2 recording now · 1 upcoming', `summary ${summary}`);
      await page.screenshot({ path: join(resultsDir, 'groups-dashboard.png') });
      await context.close();
    }),

    'a slow answer for the previous group does not replace the new group sessions': fresh(async () => {
      const team = control.addGroup({ name: 'Thursday Team', game_key: 'cs2' });
      control.addSession({ group_id: team.id, title: 'Scrim vs Ash' });
      control.delays.set('GET /api/groups/g-1/sessions', 1500);
      const { page, context } = await open();
      await signIn(page);
      await page.waitForSelector('.switcher-trigger');
      await page.waitForSelector('.dash-skeleton');
      await page.click('.switcher-trigger');
      await page.locator('.switcher-row', { hasText: 'Thursday Team' }).click();
      await page.waitForSelector('.session-row');
      await page.waitForTimeout(2000);
      const seen = control.requests.filter((r) => r.path === '/api/groups/g-1/sessions').length;
      assert(seen >= 1, 'the first group was asked');
      assert(JSON.stringify(await rowTitles(page)) === '["Scrim vs Ash"]', `rows ${await rowTitles(page)}`);
      assert((await text(page, '.dash-title')) === 'Thursday Team', 'title');
      await context.close();
    }),

    'a blank title is refused, a session for tomorrow is upcoming, and the delete sheet removes it': fresh(async () => {
      const { page, context } = await signedIn();
      await page.click('.dash-new');
      await page.waitForSelector('.new-session-sheet');
      const title = await page.inputValue('input[name=session-title]');
      assert(/^[A-Z][a-z]+day · [A-Z][a-z]{2} \d{1,2}$/.test(title), `default title ${title}`);
      const seen = sinceNow();
      await page.fill('input[name=session-title]', '');
      assert(await page.locator('.sheet-submit').isDisabled(), 'empty title disables Create');
      await page.fill('input[name=session-title]', '   ');
      await page.click('.sheet-submit');
      await page.waitForSelector('.sheet-error');
      assert((await text(page, '.sheet-error')) === 'Title is required', 'required');
      assert(!seen().some((r) => r.method === 'POST'), 'nothing sent');

      const tomorrow = new Date(Date.now() + 86_400_000);
      const pad = (n) => String(n).padStart(2, '0');
      const local = `${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())}T20:30`;
      await page.fill('input[name=session-title]', '  Tomorrow prog  ');
      await page.fill('input[name=session-starts]', local);
      await page.click('.sheet-submit');
      await page.waitForURL(/\/static\/g-1\/session\/s-/);
      const post = seen().find((r) => r.method === 'POST');
      const body = JSON.parse(post.body);
      const expected = await page.evaluate((value) => new Date(value).toISOString(), local);
      assert(body.title === 'Tomorrow prog' && body.scheduled_for === expected && !('description' in body), `sent ${post.body}`);

      await page.goto(site.url + '/');
      await page.waitForSelector('.session-row');
      await page.locator('.filter-button', { hasText: 'UPCOMING' }).click();
      assert(JSON.stringify(await rowTitles(page)) === '["Tomorrow prog"]', `upcoming rows ${await rowTitles(page)}`);
      await page.locator('.filter-button', { hasText: 'NEEDS SYNC' }).click();
      assert(JSON.stringify(await rowTitles(page)) === '["Tomorrow prog"]', 'pending needs sync');
      await page.locator('.filter-button', { hasText: 'ALL' }).click();
      assert(JSON.stringify(await rowTitles(page)) === '["Prog night","Tomorrow prog"]', 'in progress first');

      const row = page.locator('.session-row', { hasText: 'Tomorrow prog' });
      await row.hover();
      await row.locator('.session-delete').click();
      await page.waitForSelector('.delete-session-sheet');
      assert((await text(page, '.delete-session-sheet .sheet-title')) === '“Tomorrow prog”', 'quoted title');
      assert((await text(page, '.sheet-text')).includes('removes the raid night for everyone in Midnight Static'), 'body');
      assert(page.url() === site.url + '/', 'the delete button does not open the row');
      await page.click('.sheet-confirm');
      await page.waitForFunction(() => !document.querySelector('.delete-session-sheet'));
      assert(JSON.stringify(await rowTitles(page)) === '["Prog night"]', 'row removed');
      assert(!control.sessions.some((s) => s.title === 'Tomorrow prog'), 'gone on the service');
      await context.close();
    }),

    'recent local captures show their extension, day and time and size; none reads the empty line': fresh(async () => {
      const core = new FakeCore();
      const at = Date.parse('2026-03-05T19:04:00.000Z');
      core.recent = [
        { file_path: '/r/a.mp4', file_name: 'raid-2026-03-05.mp4', size_bytes: 5_368_709_120, modified_at_epoch_ms: at },
        { file_path: '/r/b.mkv', file_name: 'old.mkv', size_bytes: 1023, modified_at_epoch_ms: at - 86_400_000 }
      ];
      const { page, context } = await signedIn(core);
      await page.waitForSelector('.capture-row');
      const rows = await page.locator('.capture-row').evaluateAll((els) => els.map((el) => [...el.children].map((c) => c.textContent)));
      const time = await page.evaluate((ms) => {
        const d = new Date(ms);
        return `${d.toLocaleDateString(undefined, { weekday: 'short' })} · ${d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
      }, at);
      assert(JSON.stringify(rows[0]) === JSON.stringify(['MP4', 'raid-2026-03-05.mp4', time, '5.0 GB']), `first ${rows[0]}`);
      assert(rows[1][0] === 'MKV' && rows[1][3] === '1023 B', `second ${rows[1]}`);
      assert(
        await page
          .locator('.capture-row')
          .first()
          .evaluate((el) => el.classList.contains('is-newest')),
        'newest raised'
      );
      await context.close();

      const empty = await signedIn(new FakeCore());
      await empty.page.waitForSelector('.recent-note');
      assert((await text(empty.page, '.recent-note')) === 'No local captures yet. Hit Record to grab your first POV.', 'empty line');
      await empty.context.close();
    }),

    'a recording user beats every period with the open session, and stops with the recording': fresh(async () => {
      control.heartbeatSeconds = 1;
      const core = new FakeCore();
      core.recorder = true;
      const { page, context } = await signedIn(core);
      // The dashboard's list answer sets the period before the heartbeat starts.
      await page.locator('.session-row', { hasText: 'Prog night' }).click();
      await page.waitForURL(`${site.url}/static/g-1/session/s-1`);
      const seen = sinceNow();
      await page.click('.record-button');
      await page.waitForFunction(() => document.querySelector('.record-button')?.textContent.includes('Stop'));
      await page.waitForSelector('.rec-hud-presence');
      const line = await text(page, '.rec-hud-presence');
      assert(line === 'Into Prog night', `recording bar line ${line}`);
      await page.waitForTimeout(3000);
      await page.click('.record-button');
      await page.waitForFunction(() => document.querySelector('.record-button')?.textContent.includes('Record'));
      await page.waitForTimeout(1500);
      const presence = seen().filter((r) => r.path === '/api/groups/g-1/presence' && r.method !== 'GET');
      const beats = presence.filter((r) => r.method === 'POST');
      assert(beats.length >= 3 && beats.length <= 5, `beats ${beats.length}`);
      assert(
        beats.every((b) => JSON.parse(b.body).session_id === 's-1'),
        `beat bodies ${beats.map((b) => b.body)}`
      );
      assert(presence.at(-1).method === 'DELETE', `last call ${presence.at(-1)?.method}`);
      assert(presence.filter((r) => r.method === 'DELETE').length === 1, 'one stop');
      await context.close();
    })
  };
}
