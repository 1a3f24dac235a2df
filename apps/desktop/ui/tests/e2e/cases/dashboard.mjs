// The group dashboard and its add-member dialog against the stand-in service (service mode).
import { join } from 'node:path';
import { waitFor } from '../../window/wait.mjs';

const GROUP = 'g-dash';

export default function dashboardCases({ open, signIn, service, site, assert, resultsDir }) {
  const control = service.control;
  const serviceOrigin = (process.env.VITE_TARVIO_SERVICE_ORIGIN || 'https://api.tarvio.app').replace(/\/$/, '');
  const host = serviceOrigin.replace(/^https?:\/\//, '');
  const texts = (page, selector) => page.locator(selector).allTextContents();
  const text = (page, selector) => page.locator(selector).first().textContent();
  const sent = (method, path) => control.requests.filter((r) => r.method === method && r.path === path);
  const lastBody = (method, path) => JSON.parse(sent(method, path).at(-1)?.body || 'null');

  // Each case starts from the seeded dashboard and a group of its own, and leaves both so.
  async function openDashboard(prepare = () => {}) {
    control.resetGroups();
    control.resetDashboard();
    control.addGroup({ id: GROUP, name: 'Velvet Static', member_count: 4, active_tier_key: 'aac', active_encounter_key: 'm5s' });
    prepare(control.dashboard);
    const opened = await open();
    const { page, context } = opened;
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
    await signIn(page);
    await page.waitForURL(site.url + '/');
    await page.goto(`${site.url}/static/${GROUP}`);
    await page.waitForSelector('.gd-roster');
    return opened;
  }
  const done = async ({ context, problems }) => {
    assert(problems.length === 0, `page errors: ${problems}`);
    await context.close();
    control.resetGroups();
    control.resetDashboard();
  };
  const chip = (page, user) => page.locator(`.gd-chip[data-member="${user}"]`);
  async function until(check, message) {
    assert(await waitFor(check, 3000), message);
  }
  const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

  return {
    async 'roster in order with its counts; promote in one click, demote after "Demote?", remove through its confirmation, revoke an invite'() {
      const opened = await openDashboard();
      const { page } = opened;
      assert((await text(page, '.gd-head .eyebrow')) === 'Static', 'eyebrow is the group label');
      assert((await text(page, '.gd-title')) === 'Velvet Static', 'title');
      assert((await text(page, '.gd-lede')) === 'Everyone who records with this static, and how they get in.', 'lede');
      assert((await text(page, '.gd-roster .gd-card-line')) === '4 members · 2 managers', 'counts');
      assert(
        JSON.stringify(await texts(page, '.gd-chip-name')) === '["Mira Vale","Bo Tank","cy","Dee Heals"]',
        `order ${await texts(page, '.gd-chip-name')}`
      );
      assert((await chip(page, 'u-1').locator('.gd-chip-role').textContent()) === 'You', 'own chip reads You');
      assert((await chip(page, 'u-1').locator('button').count()) === 0, 'no controls on the owner, who is the viewer');
      await page.screenshot({ path: join(resultsDir, 'dashboard-service.png'), fullPage: true });

      // Promote: one click asks for manager at once.
      assert((await chip(page, 'u-4').locator('.gd-role').getAttribute('title')) === 'Make Dee Heals a manager', 'promote tooltip');
      await chip(page, 'u-4').locator('.gd-role').click();
      await page.waitForFunction(() => document.querySelector('[data-member=u-4] .gd-chip-role')?.textContent === 'manager');
      assert(JSON.stringify(lastBody('PATCH', `/api/groups/${GROUP}/members/u-4`)) === '{"role":"manager"}', 'promote body');

      // Demote: the first click only arms; Cancel disarms; "Demote?" sends.
      const bo = chip(page, 'u-2');
      await bo.locator('.gd-role').click();
      assert((await bo.locator('.gd-role').textContent()) === 'Demote?', 'armed');
      assert((await bo.locator('.gd-role').getAttribute('title')) === 'Confirm: demote Bo Tank to member', 'armed tooltip');
      assert(sent('PATCH', `/api/groups/${GROUP}/members/u-2`).length === 0, 'nothing sent on the first click');
      await bo.locator('.gd-cancel').click();
      assert((await bo.locator('.gd-role').textContent()) === '⇅', 'disarmed');
      await bo.locator('.gd-role').click();
      await bo.locator('.gd-role').click();
      await page.waitForFunction(() => document.querySelector('[data-member=u-2] .gd-chip-role')?.textContent === 'member');
      assert(control.dashboard.members.find((m) => m.user_id === 'u-2').role === 'member', 'demoted on the service');

      // Remove: the confirmation first; cancelling keeps the member.
      await chip(page, 'u-3').locator('.gd-remove').click();
      assert((await text(page, '.confirm-title')) === 'Remove cy?', 'confirm title');
      await page.locator('.confirm-foot .btn', { hasText: 'Cancel' }).click();
      assert((await chip(page, 'u-3').count()) === 1 && sent('DELETE', `/api/groups/${GROUP}/members/u-3`).length === 0, 'kept');
      await chip(page, 'u-3').locator('.gd-remove').click();
      await page.locator('.confirm-foot .btn', { hasText: 'Remove' }).click();
      await page.waitForFunction(() => !document.querySelector('[data-member=u-3]'));
      assert(!control.dashboard.members.some((m) => m.user_id === 'u-3'), 'removed on the service');
      assert((await text(page, '.gd-roster .gd-card-line')) === '3 members · 2 managers', 'counts follow');

      // A refused role change keeps the roster and says why.
      control.dashboard.failing.set(`PATCH /api/groups/${GROUP}/members/u-2`, 'Managers cannot be made here');
      await chip(page, 'u-2').locator('.gd-role').click();
      await page.waitForSelector('.toast.tone-error');
      assert((await text(page, '.toast.tone-error .toast-title')) === 'Managers cannot be made here', 'toast');
      assert((await chip(page, 'u-2').locator('.gd-chip-role').textContent()) === 'member', 'old roster kept');

      // Pending invites: bound and unclaimed rows; revoke asks first.
      assert((await text(page, '.gd-pending .gd-card-line')) === '2 outstanding', 'outstanding');
      const bound = page.locator('.gd-invite[data-invite=i-1]');
      assert((await bound.locator('.gd-badge').textContent()) === 'Bound to account', 'bound badge');
      assert(
        /^as manager · sent .+ · waiting for them to accept$/.test((await bound.locator('.gd-invite-line').textContent()).trim()),
        'bound line'
      );
      const unclaimed = page.locator('.gd-invite[data-invite=i-2]');
      assert((await unclaimed.locator('.gd-invite-name').textContent()) === 'later@example.com', 'unclaimed invitee');
      await unclaimed.locator('.gd-copy-invite').click();
      await page.waitForSelector('.toast.tone-success');
      assert((await clipboard(page)) === `${serviceOrigin}/invite/abcd-1234`, 'invite row copies the live link');
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      });
      await unclaimed.locator('.gd-copy-invite').click();
      const refused = page.locator('.toast.tone-error', { hasText: 'Clipboard refused' });
      await refused.waitFor();
      assert((await refused.locator('.toast-body').textContent()) === 'The link is on screen — copy it by hand.', 'refused clipboard body');
      await bound.locator('.gd-revoke').click();
      assert((await bound.locator('.gd-confirm-text').textContent()) === 'Revoke this invite?', 'asks');
      await bound.locator('.btn.danger').click();
      await page.waitForFunction(() => !document.querySelector('[data-invite=i-1]'));
      assert(!control.dashboard.invites.some((i) => i.id === 'i-1'), 'revoked on the service');
      assert((await text(page, '.gd-pending .gd-card-line')) === '1 outstanding', 'outstanding follows');
      await done(opened);
    },

    async 'incoming invitations: accept reloads the page, decline drops the row'() {
      const opened = await openDashboard();
      const { page } = opened;
      assert((await text(page, '.gd-incoming .gd-card-line')) === '2 waiting', 'waiting');
      assert(JSON.stringify(await texts(page, '.gd-game-badge')) === '["XIV","CS2"]', 'game badges');
      const first = page.locator('[data-incoming=mi-1]');
      assert(/^from zed · /.test(await first.locator('.gd-incoming-line').textContent()), 'from line');
      const loadsBefore = sent('GET', `/api/groups/${GROUP}`).length;
      control.delays.set('POST /api/groups/invites/mi-1/accept', 300);
      await first.locator('.gd-accept').click();
      await page.waitForFunction(() => document.querySelector('[data-incoming=mi-1] .gd-decline')?.disabled === true);
      await page.waitForFunction(() => !document.querySelector('[data-incoming=mi-1]'));
      await page.waitForFunction(() => document.querySelectorAll('.gd-incoming-row').length === 1);
      await until(() => sent('GET', `/api/groups/${GROUP}`).length > loadsBefore, 'accepting reloads the group');
      await page.locator('[data-incoming=mi-2] .gd-decline').click();
      await page.waitForFunction(() => !document.querySelector('.gd-incoming'));
      assert(sent('POST', '/api/groups/invites/mi-2/decline').length === 1 && control.dashboard.mine.length === 0, 'declined');
      await done(opened);
    },

    async 'join link: copy shows "Copied" for 1400 ms, the mint form checks its fields, Rotate revokes the old code on the service'() {
      const opened = await openDashboard();
      const { page } = opened;
      const card = page.locator('.gd-join');
      assert((await card.locator('.gd-link').textContent()) === `${host}/invite/abcd-1234`, 'display link');
      assert(
        JSON.stringify(await texts(page, '.gd-facts dd')) === '["member","2","none set","never"]',
        `facts ${await texts(page, '.gd-facts dd')}`
      );
      await card.locator('.gd-copy').click();
      await page.waitForFunction(() => document.querySelector('.gd-copy')?.textContent === 'Copied');
      const copiedAt = Date.now();
      assert((await clipboard(page)) === `${serviceOrigin}/invite/abcd-1234`, 'full link copied');
      await page.waitForFunction(() => document.querySelector('.gd-copy')?.textContent === 'Copy link', null, { timeout: 6000 });
      // Loose bounds: a busy machine polls late, but "Copied" must neither flash nor stick.
      const shown = Date.now() - copiedAt;
      assert(shown > 1000 && shown < 6000, `"Copied" shown for ${shown} ms`);

      await card.locator('.gd-rotate').click();
      assert(
        (await card.locator('.gd-mint-warning').textContent()) ===
          'Rotating issues a new code and kills abcd1234 immediately. Anyone still holding the old link stops being able to join.',
        'rotate warning'
      );
      const units = () => texts(page, '.gd-mint-unit');
      const confirm = card.locator('.gd-mint-confirm');
      for (const [days, cap, errors] of [
        ['0', '', ['At least 1 day', 'uses · blank = unlimited']],
        ['366', '', ['At most 365 days', 'uses · blank = unlimited']],
        ['2.5', '501', ['Whole days only', 'At most 500 uses']],
        ['7', '0', ['days · blank = never', 'At least 1 use']]
      ]) {
        await page.fill('input[name=expires-after]', days);
        await page.fill('input[name=use-cap]', cap);
        assert(JSON.stringify(await units()) === JSON.stringify(errors), `${days}/${cap}: ${await units()}`);
        assert(await confirm.isDisabled(), `confirm disabled for ${days}/${cap}`);
      }
      await page.fill('input[name=use-cap]', '10');
      assert((await confirm.textContent()) === 'Rotate the link' && !(await confirm.isDisabled()), 'confirm enabled');
      await page.waitForTimeout(250); // let the field borders finish their transition
      await page.screenshot({ path: join(resultsDir, 'dashboard-mint-form.png') });
      const listsBefore = sent('GET', `/api/groups/${GROUP}/join-codes`).length;
      await confirm.click();
      await page.waitForFunction((old) => {
        const shown = document.querySelector('.gd-link')?.textContent;
        return shown && !shown.endsWith(old);
      }, 'abcd-1234');
      assert(control.dashboard.joinCodes.find((c) => c.id === 'jc-1').revoked_at, 'the old code is revoked on the service');
      assert(JSON.stringify(lastBody('POST', `/api/groups/${GROUP}/join-codes`)) === '{"expires_in_days":7,"max_uses":10}', 'mint body');
      const fresh = control.dashboard.joinCodes[0];
      assert(
        (await card.locator('.gd-link').textContent()) === `${host}/invite/${fresh.code.slice(0, 4)}-${fresh.code.slice(4)}`,
        'the new code is live'
      );
      await until(() => sent('GET', `/api/groups/${GROUP}/join-codes`).length === listsBefore + 1, 'the list is read again after rotating');

      // Revoke: nothing live afterwards; minting with blank fields sends an empty object.
      await card.locator('.gd-revoke-code').click();
      await card.locator('.gd-revoke-it').click();
      await page.waitForSelector('.gd-join .gd-mint-open');
      assert(
        control.dashboard.joinCodes.every((c) => c.revoked_at),
        'every code revoked on the service'
      );
      assert((await card.locator('.gd-note').textContent()).trim().startsWith('No link is live for this static.'), 'no live link note');
      await card.locator('.gd-mint-open').click();
      await card.locator('.gd-mint-confirm').click();
      await page.waitForSelector('.gd-join .gd-link');
      assert(
        lastBody('POST', `/api/groups/${GROUP}/join-codes`) && JSON.stringify(lastBody('POST', `/api/groups/${GROUP}/join-codes`)) === '{}',
        'empty mint body'
      );
      await done(opened);
    },

    async 'an expired or used-up code is shown with its state, never as the live link; a refused revocation keeps the code'() {
      const opened = await openDashboard((data) => {
        data.joinCodes = [{ ...data.joinCodes[0], expires_at: '2026-01-01T00:00:00.000Z' }];
      });
      const { page } = opened;
      const card = page.locator('.gd-join');
      assert((await card.locator('.gd-code-state').textContent()) === 'Expired', 'state shown');
      assert((await card.locator('.gd-copy').count()) === 0 && (await card.locator('.gd-rotate').count()) === 0, 'no copy or rotate');
      assert((await card.locator('.gd-mint-open').count()) === 1, 'minting offered');
      assert((await page.locator('.gd-copy-invite').count()) === 0, 'unclaimed invites offer no link');
      await page.screenshot({ path: join(resultsDir, 'dashboard-expired-code.png') });

      control.dashboard.failing.set(`DELETE /api/groups/${GROUP}/join-codes/jc-1`, 'Revocation is down');
      await card.locator('.gd-revoke-code').click();
      await card.locator('.gd-revoke-it').click();
      await page.waitForSelector('.toast.tone-error');
      assert((await text(page, '.toast.tone-error .toast-title')) === 'Revocation is down', 'toast');
      assert((await card.locator('.gd-code-state').count()) === 1, 'the code stays');
      await done(opened);

      const usedUp = await openDashboard((data) => {
        data.joinCodes = [{ ...data.joinCodes[0], uses: 5, max_uses: 5 }];
      });
      assert((await usedUp.page.locator('.gd-code-state').textContent()) === 'Use cap reached', 'used up');
      await usedUp.page.click('.gd-add');
      await usedUp.page.click('.am-mode[data-mode=link]');
      assert((await usedUp.page.locator('.am-link').count()) === 0, 'the dialog holds no live link either');
      await done(usedUp);
    },

    async 'add-member dialog: focus trap, lookups, invite as manager, e-mail hold as member, "Copy link & close" mints'() {
      const opened = await openDashboard((data) => {
        data.joinCodes = [];
      });
      const { page } = opened;
      const focused = () =>
        page.evaluate(() => ({
          inDialog: Boolean(document.activeElement?.closest('.am-dialog')),
          name: document.activeElement?.getAttribute('name'),
          text: document.activeElement?.textContent
        }));
      await page.focus('.gd-add');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.am-dialog');
      assert((await text(page, '.am-head .eyebrow')) === 'Velvet Static · FFXIV', 'eyebrow');
      assert((await focused()).name === 'username', 'focus on the first text field');
      for (let i = 0; i < 12; i += 1) {
        await page.keyboard.press('Tab');
        assert((await focused()).inDialog, `Tab ${i + 1} stays inside`);
      }
      // The ends of the cycle: Shift+Tab on the first element goes to the last, Tab on the last to the first.
      await page.focus('.am-close');
      await page.keyboard.press('Shift+Tab');
      assert((await focused()).text === 'Cancel', `Shift+Tab from the first: ${JSON.stringify(await focused())}`);
      await page.keyboard.press('Tab');
      assert((await focused()).text === '✕', `Tab from the last: ${JSON.stringify(await focused())}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      assert(await page.evaluate(() => document.activeElement?.classList.contains('gd-add')), 'focus returns to "+ Add member"');

      await page.click('.gd-add');
      await page.mouse.click(8, 450); // the backdrop, beside the dialog
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      await page.click('.gd-add');
      const badge = () => text(page, '.am-badge');
      assert((await badge()) === 'Enter to check', 'empty badge');
      for (const [name, expected] of [
        ['bo', 'Already in'],
        ['nobody', 'No account'],
        ['newbie', 'Matched']
      ]) {
        await page.fill('input[name=username]', name);
        await page.press('input[name=username]', 'Enter');
        await page.waitForFunction((want) => document.querySelector('.am-badge')?.textContent?.trim() === want, expected);
        if (name === 'bo') {
          assert((await text(page, '.am-account-line')) === 'Member since March', 'member since');
          assert(JSON.stringify(await texts(page, '.am-foot .btn')) === '["Show in roster"]', 'only "Show in roster"');
        }
        if (name === 'nobody') {
          assert(JSON.stringify(await texts(page, '.am-foot .btn')) === '["Try another name","Copy link & close"]', 'not-found footer');
          await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-no-account.png') });
        }
      }
      assert((await text(page, '.am-account-line')) === 'account a1b2c3d4', 'account tag');
      assert((await page.locator('.am-account img').count()) === 0, 'a non-https avatar is never loaded');
      // An https picture is an <img> asked for without a referrer; one that cannot load (the page's
      // policy admits no outside pictures) gives way to the letter.
      control.dashboard.accounts[0].avatar_url = `${serviceOrigin}/storage/avatars/newbie.png`;
      await page.evaluate(() => {
        window.__avatars = [];
        new MutationObserver((changes) => {
          for (const change of changes)
            for (const node of change.addedNodes) {
              const img = node.nodeType === 1 && (node.matches('img') ? node : node.querySelector('img'));
              if (img)
                window.__avatars.push({
                  src: img.getAttribute('src'),
                  policy: img.getAttribute('referrerpolicy'),
                  style: img.getAttribute('style')
                });
            }
        }).observe(document.body, { childList: true, subtree: true });
      });
      await page.press('input[name=username]', 'Enter');
      await page.waitForFunction(() => window.__avatars.length > 0);
      const avatar = await page.evaluate(() => window.__avatars[0]);
      assert(
        avatar.src === `${serviceOrigin}/storage/avatars/newbie.png` && avatar.policy === 'no-referrer' && avatar.style === null,
        `avatar ${JSON.stringify(avatar)}`
      );
      await page.waitForSelector('.am-account .am-avatar.is-plain');
      await page.fill('input[name=username]', 'newbiex');
      assert((await badge()) === 'Enter to check' && (await page.locator('.am-invite').isDisabled()), 'an edit forgets the match');
      await page.fill('input[name=username]', 'newbie');
      await page.press('input[name=username]', 'Enter');
      await page.waitForSelector('.am-role[data-role=manager]');
      await page.click('.am-role[data-role=manager]');
      assert((await text(page, '.am-invite')).trim() === 'Invite newbie as manager', 'invite label');
      await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-matched.png') });
      await page.click('.am-invite');
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      assert(JSON.stringify(lastBody('POST', `/api/groups/${GROUP}/invites`)) === '{"username":"newbie","role":"manager"}', 'invite body');
      assert((await page.locator('.gd-invite').first().locator('.gd-invite-name').textContent()) === 'newbie', 'invite in front');

      // E-mail: the manager role locks back to member; a blank address cannot be held.
      await page.click('.gd-add');
      await page.fill('input[name=username]', 'newbie');
      await page.press('input[name=username]', 'Enter');
      await page.click('.am-role[data-role=manager]');
      await page.click('.am-mode[data-mode=email]');
      assert(await page.locator('.am-role[data-role=manager]').isDisabled(), 'manager locked');
      assert((await text(page, '.am-locked')) === 'Locked', 'locked badge');
      assert((await page.locator('.am-role.is-active').getAttribute('data-role')) === 'member', 'role back to member');
      assert(await page.locator('.am-hold').isDisabled(), 'blank address');
      await page.fill('input[name=email]', '   ');
      assert(await page.locator('.am-hold').isDisabled(), 'spaces are blank');
      await page.fill('input[name=email]', '  pal@example.com ');
      await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-email.png') });
      await page.click('.am-hold');
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      assert(
        JSON.stringify(lastBody('POST', `/api/groups/${GROUP}/invites`)) === '{"email":"pal@example.com","role":"member"}',
        'hold body'
      );

      // Link mode without a live code: "Copy link & close" mints first, then copies and closes.
      await page.click('.gd-add');
      await page.click('.am-mode[data-mode=link]');
      assert((await text(page, '.am-body .am-dim')) === 'No link has been minted for this static yet.', 'no link yet');
      await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-link.png') });
      await page.locator('.am-foot .btn', { hasText: 'Copy link & close' }).click();
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      assert(JSON.stringify(lastBody('POST', `/api/groups/${GROUP}/join-codes`)) === '{}', 'minted with no expiry and no cap');
      const minted = control.dashboard.joinCodes[0];
      assert(
        (await clipboard(page)) === `${serviceOrigin}/invite/${minted.code.slice(0, 4)}-${minted.code.slice(4)}`,
        'the new link copied'
      );
      assert((await page.locator('.gd-join .gd-link').count()) === 1, 'the card shows the new code');

      // A failed mint keeps the dialog open with its own message.
      await page.click('.gd-join .gd-revoke-code');
      await page.click('.gd-join .gd-revoke-it');
      await page.waitForSelector('.gd-join .gd-mint-open');
      control.dashboard.failing.set(`POST /api/groups/${GROUP}/join-codes`, 'Minting is down');
      await page.click('.gd-add');
      await page.click('.am-mode[data-mode=link]');
      await page.locator('.am-foot .btn', { hasText: 'Copy link & close' }).click();
      await page.waitForSelector('.am-error');
      assert((await text(page, '.am-error')) === 'Could not mint a join link.', 'dialog error');
      await page.click('.am-close');
      await page.waitForSelector('.am-dialog', { state: 'detached' });
      await done(opened);
    },

    async 'progression: tier picker, cells and pinning; a failed refresh after a pin still reports the pin'() {
      const opened = await openDashboard();
      const { page } = opened;
      assert((await page.locator('.gd-tier').inputValue()) === 'aac', 'the active tier is shown');
      assert(JSON.stringify(await texts(page, '.gd-tier option:not([hidden])')) === '["Ultimate","AAC Cruiserweight"]', 'tiers in order');
      const cells = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('.gd-cell')].map(
            (c) =>
              `${c.dataset.encounter}:${c.querySelector('.gd-cell-value').textContent}:${c.className.match(/status-(\w+)/)[1]}:${c.classList.contains('is-active')}`
          )
        );
      assert(JSON.stringify(await cells()) === '["m5s:77%:progress:true","m6s:0%:locked:false"]', `cells ${await cells()}`);
      assert(JSON.stringify(await texts(page, '.gd-fight-meta')) === '["14 pulls saved","No pulls saved"]', 'library meta');
      await page.selectOption('.gd-tier', 'ult');
      assert(JSON.stringify(await cells()) === '["fru:100%:clear:false"]', 'ultimate cells');
      assert(JSON.stringify(await texts(page, '.gd-fight-meta')) === '["30 pulls saved · 2 clears"]', 'clears');
      await page.selectOption('.gd-tier', 'aac');
      await page.locator('.gd-closing').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(resultsDir, 'dashboard-progression.png') });

      await page.click('.gd-cell[data-encounter=m6s]');
      await page.waitForSelector('.toast.tone-success');
      assert((await text(page, '.toast.tone-success .toast-title')) === 'Active fight updated', 'pin toast');
      await page.waitForFunction(() => document.querySelector('.gd-cell[data-encounter=m6s]')?.classList.contains('is-active'));
      assert(JSON.stringify(lastBody('PATCH', `/api/groups/${GROUP}`)) === '{"active_encounter_key":"m6s"}', 'pin body');

      control.dashboard.failing.set(`GET /api/groups/${GROUP}/summary`, 'Summary is down');
      await page.evaluate(() => document.querySelectorAll('.toast-dismiss').forEach((b) => b.click()));
      await page.click('.gd-cell[data-encounter=m5s]');
      await page.waitForSelector('.toast.tone-error');
      assert((await text(page, '.toast.tone-success .toast-title')) === 'Active fight updated', 'the pin is reported');
      assert(
        (await text(page, '.toast.tone-error .toast-title')) === 'Could not refresh the dashboard',
        'the refresh failure has its own toast'
      );
      assert((await page.locator('.gd-cell[data-encounter=m6s]').getAttribute('class')).includes('is-active'), 'the old copies stay');
      assert(control.groups.find((g) => g.id === GROUP).active_encounter_key === 'm5s', 'the pin took effect');
      await done(opened);
    },

    async 'a load failure shows the error with "Retry"; a viewer without rights gets no controls'() {
      const opened = await openDashboard();
      const { page } = opened;
      control.dashboard.failing.set(`GET /api/groups/${GROUP}/summary`, 'Summary is down');
      await page.reload();
      await page.waitForSelector('.gd-retry');
      assert((await text(page, '.empty-title')) === 'Couldn’t load this group', 'error title: the nouns of a group not yet loaded');
      assert((await text(page, '.empty-body')) === 'Summary is down', 'error body');
      control.dashboard.failing.clear();
      const group = control.groups.find((g) => g.id === GROUP);
      group.entitlements = { can_manage_members: false, can_manage_sessions: false };
      await page.click('.gd-retry');
      await page.waitForSelector('.gd-roster');
      assert(await page.locator('.gd-add').isDisabled(), 'add member disabled');
      assert((await page.locator('.gd-add').getAttribute('title')) === 'Only owners and managers can invite', 'tooltip');
      assert((await page.locator('.gd-chip button, .gd-revoke, .gd-join').count()) === 0, 'no member, invite or link controls');
      assert((await page.locator('.gd-hint').count()) === 0 && (await page.locator('.gd-cell').first().isDisabled()), 'no pinning');
      await done(opened);
    }
  };
}
