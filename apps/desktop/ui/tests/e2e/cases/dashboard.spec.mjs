// The group dashboard and its add-member dialog against the stand-in service (service mode).
import { join } from 'node:path';
import { expect, resultsDir, serviceOrigin, signIn, test } from '../fixtures.mjs';

const GROUP = 'g-dash';
const host = serviceOrigin.replace(/^https?:\/\//, '');
const liveLink = (code) => `${serviceOrigin}/invite/${code.slice(0, 4)}-${code.slice(4)}`;

// The dashboard's cards are sections named by their heading.
const card = (page, title) => page.getByRole('heading', { name: title, exact: true }).locator('xpath=ancestor::section[1]');
const cardLine = (page, title) => card(page, title).locator('.gd-card-line');
const chip = (page, user) => page.locator(`.gd-chip[data-member="${user}"]`);
const chipRole = (page, user) => chip(page, user).locator('.gd-chip-role');
const addMember = (page) => page.getByRole('button', { name: '+ Add member' });
const dialog = (page) => page.getByRole('dialog', { name: 'Add a member' });
const toastTitle = (page, role) => page.locator('.toast-host').getByRole(role).locator('.toast-title');
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

/**
 * Each test starts from the seeded dashboard and a group of its own, changed by `prepare`, signs in
 * and opens the group's dashboard; afterwards the page must have thrown nothing, and the service
 * is left seeded for the other files' tests.
 */
function dashboardTests(prepare = () => {}) {
  const state = {};
  test.beforeEach(async ({ open, service, site }) => {
    const control = service.control;
    control.resetGroups();
    control.resetDashboard();
    control.addGroup({ id: GROUP, name: 'Velvet Static', member_count: 4, active_tier_key: 'aac', active_encounter_key: 'm5s' });
    prepare(control);
    const opened = await open();
    await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
    await signIn(opened.page);
    await expect(opened.page).toHaveURL(site.url + '/');
    await opened.page.goto(`${site.url}/static/${GROUP}`);
    await expect(card(opened.page, 'Roster')).toBeVisible();
    Object.assign(state, opened, { control });
  });
  test.afterEach(({ service }) => {
    expect(state.problems, 'errors in the page').toEqual([]);
    service.control.resetGroups();
    service.control.resetDashboard();
  });
  return state;
}

const sent = (control, method, path) => control.requests.filter((r) => r.method === method && r.path === path);
const lastBody = (control, method, path) => JSON.parse(sent(control, method, path).at(-1)?.body || 'null');

test.describe('the roster', () => {
  const s = dashboardTests();

  test('heads the page and lists the members in order with the counts; the viewer gets no controls', async () => {
    const { page } = s;
    await expect(page.locator('.gd-head .eyebrow')).toHaveText('Static');
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Velvet Static');
    await expect(page.getByText('Everyone who records with this static, and how they get in.', { exact: true })).toBeVisible();
    await expect(cardLine(page, 'Roster')).toHaveText('4 members · 2 managers');
    await expect(card(page, 'Roster').locator('.gd-chip-name')).toHaveText(['Mira Vale', 'Bo Tank', 'cy', 'Dee Heals']);
    await expect(chipRole(page, 'u-1')).toHaveText('You');
    await expect(chip(page, 'u-1').getByRole('button')).toHaveCount(0);
    await page.screenshot({ path: join(resultsDir, 'dashboard-service.png'), fullPage: true });
  });

  test('promoting a member takes one click', async () => {
    const { page, control } = s;
    await chip(page, 'u-4').getByTitle('Make Dee Heals a manager', { exact: true }).click();
    await expect(chipRole(page, 'u-4')).toHaveText('manager');
    expect(lastBody(control, 'PATCH', `/api/groups/${GROUP}/members/u-4`)).toEqual({ role: 'manager' });
  });

  test('demoting a manager asks "Demote?" first, and Cancel disarms', async () => {
    const { page, control } = s;
    const bo = chip(page, 'u-2');
    await bo.getByTitle('Demote Bo Tank to member', { exact: true }).click();
    const armed = bo.getByRole('button', { name: 'Demote?' });
    await expect(armed).toHaveAttribute('title', 'Confirm: demote Bo Tank to member');
    expect(sent(control, 'PATCH', `/api/groups/${GROUP}/members/u-2`)).toHaveLength(0);
    await bo.getByRole('button', { name: 'Cancel' }).click();
    await expect(bo.getByTitle('Demote Bo Tank to member', { exact: true })).toHaveText('⇅');
    await bo.getByTitle('Demote Bo Tank to member', { exact: true }).click();
    await armed.click();
    await expect(chipRole(page, 'u-2')).toHaveText('member');
    expect(control.dashboard.members.find((m) => m.user_id === 'u-2').role).toBe('member');
  });

  test('removing a member goes through its confirmation; Cancel keeps them', async () => {
    const { page, control } = s;
    const confirm = page.getByRole('dialog', { name: 'Remove cy?' });
    await chip(page, 'u-3').getByTitle('Remove cy', { exact: true }).click();
    await expect(confirm.getByRole('heading')).toHaveText('Remove cy?');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await expect(confirm).toHaveCount(0);
    await expect(chip(page, 'u-3')).toHaveCount(1);
    expect(sent(control, 'DELETE', `/api/groups/${GROUP}/members/u-3`)).toHaveLength(0);
    await chip(page, 'u-3').getByTitle('Remove cy', { exact: true }).click();
    await confirm.getByRole('button', { name: 'Remove' }).click();
    await expect(chip(page, 'u-3')).toHaveCount(0);
    expect(control.dashboard.members.some((m) => m.user_id === 'u-3')).toBe(false);
    await expect(cardLine(page, 'Roster')).toHaveText('3 members · 2 managers');
  });

  test('a refused role change keeps the roster and says why', async () => {
    const { page, control } = s;
    control.dashboard.failing.set(`PATCH /api/groups/${GROUP}/members/u-4`, 'Managers cannot be made here');
    await chip(page, 'u-4').getByTitle('Make Dee Heals a manager', { exact: true }).click();
    await expect(toastTitle(page, 'alert')).toHaveText('Managers cannot be made here');
    await expect(chipRole(page, 'u-4')).toHaveText('member');
  });
});

test.describe('pending invites', () => {
  const s = dashboardTests();
  const invite = (page, id) => page.locator(`.gd-invite[data-invite="${id}"]`);

  test('list the bound and the unclaimed invites with their lines', async () => {
    const { page } = s;
    await expect(cardLine(page, 'Pending invites')).toHaveText('2 outstanding');
    await expect(invite(page, 'i-1').locator('.gd-badge')).toHaveText('Bound to account');
    await expect(invite(page, 'i-1').locator('.gd-invite-line')).toHaveText(/^as manager · sent .+ · waiting for them to accept$/);
    await expect(invite(page, 'i-2').locator('.gd-invite-name')).toHaveText('later@example.com');
  });

  test('an unclaimed invite copies the live link, and a refused clipboard says so', async () => {
    const { page } = s;
    const copy = invite(page, 'i-2').getByRole('button', { name: 'Copy link' });
    await copy.click();
    await expect(toastTitle(page, 'status')).toHaveText('Join link copied');
    expect(await clipboard(page)).toBe(`${serviceOrigin}/invite/abcd-1234`);
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    await copy.click();
    const refused = page.locator('.toast-host').getByRole('alert').filter({ hasText: 'Clipboard refused' });
    await expect(refused.locator('.toast-body')).toHaveText('The link is on screen — copy it by hand.');
  });

  test('revoking an invite asks first', async () => {
    const { page, control } = s;
    const bound = invite(page, 'i-1');
    await bound.getByRole('button', { name: 'Revoke' }).click();
    await expect(bound.locator('.gd-confirm-text')).toHaveText('Revoke this invite?');
    expect(control.dashboard.invites.some((i) => i.id === 'i-1')).toBe(true);
    await bound.getByRole('button', { name: 'Revoke' }).click();
    await expect(bound).toHaveCount(0);
    expect(control.dashboard.invites.some((i) => i.id === 'i-1')).toBe(false);
    await expect(cardLine(page, 'Pending invites')).toHaveText('1 outstanding');
  });
});

test.describe('incoming invitations', () => {
  const s = dashboardTests();
  const row = (page, id) => page.locator(`[data-incoming="${id}"]`);

  test('are listed with their game and sender', async () => {
    const { page } = s;
    await expect(cardLine(page, 'Invitations for you')).toHaveText('2 waiting');
    await expect(page.locator('.gd-game-badge')).toHaveText(['XIV', 'CS2']);
    await expect(row(page, 'mi-1').locator('.gd-incoming-line')).toHaveText(/^from zed · /);
  });

  test('accepting one holds its buttons while it runs, drops the row and reloads the group', async () => {
    const { page, control } = s;
    const loadsBefore = sent(control, 'GET', `/api/groups/${GROUP}`).length;
    control.delays.set('POST /api/groups/invites/mi-1/accept', 300);
    await row(page, 'mi-1').getByRole('button', { name: 'Accept' }).click();
    await expect(row(page, 'mi-1').getByRole('button', { name: 'Decline' })).toBeDisabled();
    await expect(row(page, 'mi-1')).toHaveCount(0);
    await expect(page.locator('.gd-incoming-row')).toHaveCount(1);
    await expect
      .poll(() => sent(control, 'GET', `/api/groups/${GROUP}`).length, 'accepting reloads the group')
      .toBeGreaterThan(loadsBefore);
  });

  test('declining drops the row, and the card goes with the last one', async () => {
    const { page, control } = s;
    await row(page, 'mi-2').getByRole('button', { name: 'Decline' }).click();
    await expect(row(page, 'mi-2')).toHaveCount(0);
    expect(sent(control, 'POST', '/api/groups/invites/mi-2/decline')).toHaveLength(1);
    await row(page, 'mi-1').getByRole('button', { name: 'Decline' }).click();
    await expect(card(page, 'Invitations for you')).toHaveCount(0);
    expect(control.dashboard.mine).toEqual([]);
  });
});

test.describe('the join link', () => {
  const s = dashboardTests();
  const join_ = (page) => card(page, 'Join link');

  test('shows the live link and its facts', async () => {
    const { page } = s;
    await expect(join_(page).locator('.gd-link')).toHaveText(`${host}/invite/abcd-1234`);
    await expect(join_(page).getByRole('definition')).toHaveText(['member', '2', 'none set', 'never']);
  });

  test('Copy link copies the full link and reads "Copied" for a moment', async () => {
    const { page } = s;
    const copy = join_(page).getByRole('button', { name: /^(Copy link|Copied)$/ });
    // The page notes when the label changes, so a late look from here cannot stretch or shrink it.
    await copy.evaluate((button) => {
      window.__labels = [];
      new MutationObserver(() => window.__labels.push([button.textContent, performance.now()])).observe(button, {
        childList: true,
        characterData: true,
        subtree: true
      });
    });
    await copy.click();
    await expect(copy).toHaveText('Copied');
    expect(await clipboard(page)).toBe(`${serviceOrigin}/invite/abcd-1234`);
    await expect(copy).toHaveText('Copy link', { timeout: 6000 });
    const labels = await page.evaluate(() => window.__labels);
    expect(labels.map(([label]) => label)).toEqual(['Copied', 'Copy link']);
    // Loose bounds: a busy machine fires the timer late, but "Copied" must neither flash nor stick.
    const shown = labels[1][1] - labels[0][1];
    expect(shown, '"Copied" shown for this many ms').toBeGreaterThan(1000);
    expect(shown, '"Copied" shown for this many ms').toBeLessThan(6000);
  });

  test('the rotate form checks its fields', async () => {
    const { page } = s;
    const panel = join_(page);
    await panel.getByRole('button', { name: 'Rotate' }).click();
    await expect(panel.locator('.gd-mint-warning')).toHaveText(
      'Rotating issues a new code and kills abcd1234 immediately. Anyone still holding the old link stops being able to join.'
    );
    const confirm = panel.getByRole('button', { name: 'Rotate the link' });
    for (const [days, cap, errors] of [
      ['0', '', ['At least 1 day', 'uses · blank = unlimited']],
      ['366', '', ['At most 365 days', 'uses · blank = unlimited']],
      ['2.5', '501', ['Whole days only', 'At most 500 uses']],
      ['7', '0', ['days · blank = never', 'At least 1 use']]
    ]) {
      await panel.getByLabel('Expires after').fill(days);
      await panel.getByLabel('Use cap').fill(cap);
      await expect(panel.locator('.gd-mint-unit'), `${days}/${cap}`).toHaveText(errors);
      await expect(confirm, `${days}/${cap}`).toBeDisabled();
    }
    await panel.getByLabel('Use cap').fill('10');
    await expect(confirm).toBeEnabled();
    // The field borders finish their transition before the picture is taken.
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    await page.screenshot({ path: join(resultsDir, 'dashboard-mint-form.png') });
  });

  test('Rotate revokes the old code on the service and shows the new one', async () => {
    const { page, control } = s;
    const panel = join_(page);
    const listsBefore = sent(control, 'GET', `/api/groups/${GROUP}/join-codes`).length;
    await panel.getByRole('button', { name: 'Rotate' }).click();
    await panel.getByLabel('Expires after').fill('7');
    await panel.getByLabel('Use cap').fill('10');
    await panel.getByRole('button', { name: 'Rotate the link' }).click();
    await expect(panel.locator('.gd-link')).not.toHaveText(/abcd-1234$/);
    expect(control.dashboard.joinCodes.find((c) => c.id === 'jc-1').revoked_at).toBeTruthy();
    expect(lastBody(control, 'POST', `/api/groups/${GROUP}/join-codes`)).toEqual({ expires_in_days: 7, max_uses: 10 });
    const fresh = control.dashboard.joinCodes[0];
    await expect(panel.locator('.gd-link')).toHaveText(liveLink(fresh.code).replace(/^https?:\/\//, ''));
    await expect
      .poll(() => sent(control, 'GET', `/api/groups/${GROUP}/join-codes`).length, 'the list is read again after rotating')
      .toBe(listsBefore + 1);
  });

  test('Revoke leaves no live link, and a mint with blank fields sends an empty object', async () => {
    const { page, control } = s;
    const panel = join_(page);
    await panel.getByRole('button', { name: 'Revoke', exact: true }).click();
    await panel.getByRole('button', { name: 'Revoke it' }).click();
    const mintOpen = panel.getByRole('button', { name: 'Mint a link' });
    await expect(mintOpen).toBeVisible();
    expect(control.dashboard.joinCodes.every((c) => c.revoked_at)).toBe(true);
    await expect(panel.locator('.gd-note')).toHaveText(/^No link is live for this static\./);
    await mintOpen.click();
    await panel.getByRole('button', { name: 'Mint the link' }).click();
    await expect(panel.locator('.gd-link')).toBeVisible();
    expect(lastBody(control, 'POST', `/api/groups/${GROUP}/join-codes`)).toEqual({});
  });
});

test.describe('an expired join code', () => {
  const s = dashboardTests((control) => {
    const data = control.dashboard;
    data.joinCodes = [{ ...data.joinCodes[0], expires_at: '2026-01-01T00:00:00.000Z' }];
  });

  test('is shown with its state, never as the live link', async () => {
    const { page } = s;
    const panel = card(page, 'Join link');
    await expect(panel.locator('.gd-code-state')).toHaveText('Expired');
    await expect(panel.getByRole('button', { name: 'Copy link' })).toHaveCount(0);
    await expect(panel.getByRole('button', { name: 'Rotate' })).toHaveCount(0);
    await expect(panel.getByRole('button', { name: 'Mint a link' })).toHaveCount(1);
    await expect(card(page, 'Pending invites').getByRole('button', { name: 'Copy link' })).toHaveCount(0);
    await page.screenshot({ path: join(resultsDir, 'dashboard-expired-code.png') });
  });

  test('stays when its revocation is refused', async () => {
    const { page, control } = s;
    const panel = card(page, 'Join link');
    control.dashboard.failing.set(`DELETE /api/groups/${GROUP}/join-codes/jc-1`, 'Revocation is down');
    await panel.getByRole('button', { name: 'Revoke', exact: true }).click();
    await panel.getByRole('button', { name: 'Revoke it' }).click();
    await expect(toastTitle(page, 'alert')).toHaveText('Revocation is down');
    await expect(panel.locator('.gd-code-state')).toHaveCount(1);
  });
});

test.describe('a used-up join code', () => {
  const s = dashboardTests((control) => {
    const data = control.dashboard;
    data.joinCodes = [{ ...data.joinCodes[0], uses: 5, max_uses: 5 }];
  });

  test('reads "Use cap reached", and the add-member dialog holds no live link either', async () => {
    const { page } = s;
    await expect(card(page, 'Join link').locator('.gd-code-state')).toHaveText('Use cap reached');
    await addMember(page).click();
    await dialog(page)
      .getByRole('tab', { name: /^Share a link/ })
      .click();
    await expect(dialog(page).locator('.am-link')).toHaveCount(0);
  });
});

test.describe('the add-member dialog', () => {
  const s = dashboardTests((control) => {
    control.dashboard.joinCodes = [];
  });
  const username = (page) => dialog(page).getByLabel('Exact username');
  const badge = (page) => dialog(page).locator('.am-badge');
  const footButtons = (page) => dialog(page).locator('footer').getByRole('button');
  const roleButton = (page, role) => dialog(page).getByRole('button', { name: new RegExp(`^${role}\\b`) });
  async function lookUp(page, name) {
    await username(page).fill(name);
    await username(page).press('Enter');
  }

  test('opened from the keyboard, it takes the focus, keeps Tab inside and gives the focus back on Escape', async () => {
    const { page } = s;
    await addMember(page).focus();
    await page.keyboard.press('Enter');
    await expect(dialog(page).locator('.am-head .eyebrow')).toHaveText('Velvet Static · FFXIV');
    await expect(username(page)).toBeFocused();
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press('Tab');
      await expect(dialog(page).locator(':focus'), `Tab ${i + 1} stays inside`).toHaveCount(1);
    }
    // The ends of the cycle: Shift+Tab on the first element goes to the last, Tab on the last to the first.
    const close = dialog(page).getByRole('button', { name: 'Close', exact: true });
    await close.focus();
    await page.keyboard.press('Shift+Tab');
    await expect(footButtons(page).filter({ hasText: 'Cancel' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(close).toBeFocused();
    await expect(close).toHaveText('✕');
    await page.keyboard.press('Escape');
    await expect(dialog(page)).toHaveCount(0);
    await expect(addMember(page)).toBeFocused();
  });

  test('a click on the backdrop closes it', async () => {
    const { page } = s;
    await addMember(page).click();
    await expect(dialog(page)).toBeVisible();
    await page.mouse.click(8, 450); // the backdrop, beside the dialog
    await expect(dialog(page)).toHaveCount(0);
  });

  test('a lookup tells a member, an unknown name and a match apart', async () => {
    const { page } = s;
    await addMember(page).click();
    await expect(badge(page)).toHaveText('Enter to check');
    await lookUp(page, 'bo');
    await expect(badge(page)).toHaveText('Already in');
    await expect(dialog(page).locator('.am-account-line')).toHaveText('Member since March');
    await expect(footButtons(page)).toHaveText(['Show in roster']);
    await lookUp(page, 'nobody');
    await expect(badge(page)).toHaveText('No account');
    await expect(footButtons(page)).toHaveText(['Try another name', 'Copy link & close']);
    await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-no-account.png') });
    await lookUp(page, 'newbie');
    await expect(badge(page)).toHaveText('Matched');
    await expect(dialog(page).locator('.am-account-line')).toHaveText('account a1b2c3d4');
    await expect(dialog(page).locator('.am-account img'), 'a non-https avatar is never loaded').toHaveCount(0);
  });

  test('an https avatar is asked for without a referrer and gives way to the letter when it cannot load', async () => {
    const { page, control } = s;
    // The page's policy admits no outside pictures, so this one cannot load.
    control.dashboard.accounts[0].avatar_url = `${serviceOrigin}/storage/avatars/newbie.png`;
    await addMember(page).click();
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
    await lookUp(page, 'newbie');
    await expect
      .poll(() => page.evaluate(() => window.__avatars[0]))
      .toEqual({ src: `${serviceOrigin}/storage/avatars/newbie.png`, policy: 'no-referrer', style: null });
    await expect(dialog(page).locator('.am-account .am-avatar.is-plain')).toBeVisible();
  });

  test('an edit forgets the match; a match is invited with the role picked', async () => {
    const { page, control } = s;
    await addMember(page).click();
    await lookUp(page, 'newbie');
    await expect(badge(page)).toHaveText('Matched');
    await username(page).fill('newbiex');
    await expect(badge(page)).toHaveText('Enter to check');
    await expect(dialog(page).getByRole('button', { name: 'Invite as member' })).toBeDisabled();
    await lookUp(page, 'newbie');
    await roleButton(page, 'manager').click();
    const invite = dialog(page).getByRole('button', { name: 'Invite newbie as manager' });
    await expect(invite).toBeEnabled();
    await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-matched.png') });
    await invite.click();
    await expect(dialog(page)).toHaveCount(0);
    expect(lastBody(control, 'POST', `/api/groups/${GROUP}/invites`)).toEqual({ username: 'newbie', role: 'manager' });
    await expect(page.locator('.gd-invite').first().locator('.gd-invite-name')).toHaveText('newbie');
  });

  test('by e-mail the manager role locks back to member and a blank address cannot be held', async () => {
    const { page, control } = s;
    await addMember(page).click();
    await lookUp(page, 'newbie');
    await roleButton(page, 'manager').click();
    await dialog(page)
      .getByRole('tab', { name: /^By email/ })
      .click();
    await expect(roleButton(page, 'manager')).toBeDisabled();
    await expect(dialog(page).locator('.am-locked')).toHaveText('Locked');
    await expect(roleButton(page, 'member')).toHaveClass(/\bis-active\b/);
    await expect(roleButton(page, 'manager')).not.toHaveClass(/\bis-active\b/);
    const hold = dialog(page).getByRole('button', { name: 'Hold a spot for this address' });
    await expect(hold, 'blank address').toBeDisabled();
    await dialog(page).getByLabel('Email address').fill('   ');
    await expect(hold, 'spaces are blank').toBeDisabled();
    await dialog(page).getByLabel('Email address').fill('  pal@example.com ');
    await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-email.png') });
    await hold.click();
    await expect(dialog(page)).toHaveCount(0);
    expect(lastBody(control, 'POST', `/api/groups/${GROUP}/invites`)).toEqual({ email: 'pal@example.com', role: 'member' });
  });

  test('"Copy link & close" without a live code mints one, copies it and closes', async () => {
    const { page, control } = s;
    await addMember(page).click();
    await dialog(page)
      .getByRole('tab', { name: /^Share a link/ })
      .click();
    await expect(dialog(page).locator('.am-body .am-dim')).toHaveText('No link has been minted for this static yet.');
    await page.screenshot({ path: join(resultsDir, 'dashboard-dialog-link.png') });
    await dialog(page).getByRole('button', { name: 'Copy link & close' }).click();
    await expect(dialog(page)).toHaveCount(0);
    expect(lastBody(control, 'POST', `/api/groups/${GROUP}/join-codes`), 'minted with no expiry and no cap').toEqual({});
    expect(await clipboard(page)).toBe(liveLink(control.dashboard.joinCodes[0].code));
    await expect(card(page, 'Join link').locator('.gd-link')).toHaveCount(1);
  });

  test('a failed mint keeps the dialog open with its own message', async () => {
    const { page, control } = s;
    control.dashboard.failing.set(`POST /api/groups/${GROUP}/join-codes`, 'Minting is down');
    await addMember(page).click();
    await dialog(page)
      .getByRole('tab', { name: /^Share a link/ })
      .click();
    await dialog(page).getByRole('button', { name: 'Copy link & close' }).click();
    await expect(dialog(page).getByRole('alert')).toHaveText('Could not mint a join link.');
    await dialog(page).getByRole('button', { name: 'Close', exact: true }).click();
    await expect(dialog(page)).toHaveCount(0);
  });
});

test.describe('progression', () => {
  const s = dashboardTests();
  const tier = (page) => page.getByRole('combobox', { name: 'Tier' });
  const cell = (page, key) => page.locator(`.gd-cell[data-encounter="${key}"]`);
  // Each cell as "encounter:percent:status:active".
  const cells = (page) =>
    page
      .locator('.gd-cell')
      .evaluateAll((all) =>
        all.map(
          (c) =>
            `${c.dataset.encounter}:${c.querySelector('.gd-cell-value').textContent}:${c.className.match(/status-(\w+)/)[1]}:${c.classList.contains('is-active')}`
        )
      );

  test('the tier picker shows the active tier, and each tier its own cells', async () => {
    const { page } = s;
    await expect(tier(page)).toHaveValue('aac');
    await expect(tier(page).locator('option:not([hidden])')).toHaveText(['Ultimate', 'AAC Cruiserweight']);
    await expect.poll(() => cells(page)).toEqual(['m5s:77%:progress:true', 'm6s:0%:locked:false']);
    await expect(page.locator('.gd-fight-meta')).toHaveText(['14 pulls saved', 'No pulls saved']);
    await tier(page).selectOption('ult');
    await expect.poll(() => cells(page)).toEqual(['fru:100%:clear:false']);
    await expect(page.locator('.gd-fight-meta')).toHaveText(['30 pulls saved · 2 clears']);
    await tier(page).selectOption('aac');
    await expect.poll(() => cells(page)).toEqual(['m5s:77%:progress:true', 'm6s:0%:locked:false']);
    await page.locator('.gd-closing').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(resultsDir, 'dashboard-progression.png') });
  });

  test('a click on a fight pins it as active', async () => {
    const { page, control } = s;
    await cell(page, 'm6s').click();
    await expect(toastTitle(page, 'status')).toHaveText('Active fight updated');
    await expect(cell(page, 'm6s')).toHaveClass(/\bis-active\b/);
    expect(lastBody(control, 'PATCH', `/api/groups/${GROUP}`)).toEqual({ active_encounter_key: 'm6s' });
  });

  test('a failed refresh after a pin still reports the pin and keeps the old copies', async () => {
    const { page, control } = s;
    control.dashboard.failing.set(`GET /api/groups/${GROUP}/summary`, 'Summary is down');
    await cell(page, 'm6s').click();
    await expect(toastTitle(page, 'alert'), 'the refresh failure has its own toast').toHaveText('Could not refresh the dashboard');
    await expect(toastTitle(page, 'status'), 'the pin is reported').toHaveText('Active fight updated');
    await expect(cell(page, 'm5s'), 'the old copies stay').toHaveClass(/\bis-active\b/);
    expect(control.groups.find((g) => g.id === GROUP).active_encounter_key, 'the pin took effect').toBe('m6s');
  });
});

test.describe('loading', () => {
  const s = dashboardTests();

  test('a load failure shows the error with "Retry", which loads the dashboard', async () => {
    const { page, control } = s;
    control.dashboard.failing.set(`GET /api/groups/${GROUP}/summary`, 'Summary is down');
    await page.reload();
    const retry = page.getByRole('button', { name: 'Retry' });
    await expect(retry).toBeVisible();
    // The nouns of a group not yet loaded.
    await expect(page.locator('.empty-title')).toHaveText('Couldn’t load this group');
    await expect(page.locator('.empty-body')).toHaveText('Summary is down');
    control.dashboard.failing.clear();
    await retry.click();
    await expect(card(page, 'Roster')).toBeVisible();
  });

  test('a viewer without rights gets no member, invite, link or pinning controls', async () => {
    const { page, control } = s;
    control.groups.find((g) => g.id === GROUP).entitlements = { can_manage_members: false, can_manage_sessions: false };
    await page.reload();
    await expect(card(page, 'Roster')).toBeVisible();
    await expect(addMember(page)).toBeDisabled();
    await expect(addMember(page)).toHaveAttribute('title', 'Only owners and managers can invite');
    await expect(page.locator('.gd-chip button, .gd-revoke')).toHaveCount(0);
    await expect(card(page, 'Join link')).toHaveCount(0);
    await expect(page.getByText('Click a fight to pin it as Active.', { exact: true })).toHaveCount(0);
    await expect(page.locator('.gd-cell').first()).toBeDisabled();
  });
});
