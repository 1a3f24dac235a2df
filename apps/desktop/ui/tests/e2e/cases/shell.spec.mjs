// The shell: sign-in, the login page, the title bar, start-up restore and the page policy.
import { join } from 'node:path';
import { checkStyles, expect, FakeCore, resultsDir, signIn, test } from '../fixtures.mjs';

const sidebar = (page) => page.getByRole('complementary', { name: 'Navigation' });
const footerName = (page) => page.getByTestId('footer-name');
const gamePills = (page) => page.getByRole('group', { name: 'Recorder game' }).getByRole('button');

test.describe('the login page', () => {
  let page;
  test.beforeEach(async ({ open }) => {
    ({ page } = await open(new FakeCore(), '/settings'));
  });

  test('a signed-out visit of /settings is sent to /login', async () => {
    await expect(page).toHaveURL(/\/login$/);
    await expect(page.getByRole('heading', { name: 'Back to the archive' })).toBeVisible();
    await expect(sidebar(page)).toHaveCount(0);
  });

  test('the bundled fonts are loaded', async () => {
    await expect(page.getByRole('heading', { name: 'Back to the archive' })).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() =>
      ['16px "Barlow"', '700 40px "Barlow Condensed"', '500 13px "JetBrains Mono"'].map((f) => document.fonts.check(f))
    );
    expect(fonts).toEqual([true, true, true]);
  });

  test('the login page wears the design', async () => {
    await expect(page.getByRole('heading', { name: 'Back to the archive' })).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await checkStyles(page, {
      body: { 'background-color': 'rgb(13, 13, 17)', 'user-select': 'none', overflow: 'hidden' },
      '.titlebar': { height: '32px', 'background-color': 'rgb(19, 19, 25)' },
      '.titlebar-mark': { width: '16px', 'background-color': 'rgb(200, 255, 0)' },
      '.login-shell': { width: '540px' },
      '.login-form': { width: '420px' },
      '.login-heading': { 'font-family': /^"Barlow Condensed"/, 'font-weight': '700', 'text-transform': 'uppercase' },
      '.login-heading em': { color: 'rgb(200, 255, 0)' },
      '.login-submit': { 'background-color': 'rgb(200, 255, 0)', 'font-family': /^"JetBrains Mono"/, 'border-radius': '0px' },
      'input[name=email]': { 'user-select': 'text' },
      '.eyebrow': { 'font-size': '10.5px', 'letter-spacing': /^1\.89px$/ }
    });
    await page.screenshot({ path: join(resultsDir, 'login.png') });
  });
});

test('a wrong password shows the service message and stores nothing', async ({ open }) => {
  const { page, core } = await open();
  await signIn(page, 'wrong-password');
  await expect(page.getByRole('alert')).toContainText('Invalid email or password');
  await expect(page).toHaveURL(/\/login$/);
  expect(core.commands()).not.toContain('store_tokens');
});

test.describe('signed in', () => {
  let page, core, problems;
  test.beforeEach(async ({ open, site }) => {
    ({ page, core, problems } = await open());
    await signIn(page);
    await expect(page).toHaveURL(site.url + '/');
    await expect(sidebar(page)).toBeVisible();
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('signing in lands on / with the footer filled and stores the pair', async () => {
    await expect(footerName(page)).toHaveText('mira');
    await expect(page.getByTestId('footer-sub')).toHaveText('mira@example.com');
    expect(core.tokens.token).toMatch(/^at-/);
    expect(core.tokens.refresh_token).toMatch(/^rt-/);
  });

  test('the sidebar lists the pages and the recorder games, the pending game marked', async () => {
    await expect(page.getByRole('navigation').locator('.nav-label')).toHaveText([
      'Sessions',
      'Library',
      'Timeline',
      'Parses',
      'History',
      'Midnight Static',
      'Settings'
    ]);
    const games = gamePills(page);
    await expect(games).toHaveText(['FFXIV', 'CS2']);
    await expect(games.and(page.locator('.is-pending'))).toHaveText('CS2');
  });

  test('the shell wears the design', async () => {
    await expect(page.locator('[data-nav=roster]')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await checkStyles(page, {
      '.sidebar': { width: '232px', 'border-right-color': 'rgb(30, 30, 38)' },
      '.sidebar-mark': { width: '28px', 'background-color': 'rgb(200, 255, 0)' },
      '.nav-item.is-active': { height: '36px', 'background-color': 'rgb(34, 34, 43)', 'font-weight': '600' },
      '.nav-item.is-active .nav-glyph': { color: 'rgb(200, 255, 0)' },
      '.record-button': { height: '40px', 'border-radius': '0px' },
      '.game-pill': { 'border-radius': '0px', 'font-size': '9px', 'font-weight': '700' },
      '.footer-signout': { 'border-radius': '0px' },
      '.avatar': { width: '28px', 'border-radius': '50%' },
      '.shell-main': { 'background-color': 'rgb(13, 13, 17)' }
    });
    await page.screenshot({ path: join(resultsDir, 'shell.png') });
  });

  test('a game pill picks its game and a second click goes back to automatic', async () => {
    const ffxiv = gamePills(page).filter({ hasText: 'FFXIV' });
    await ffxiv.click();
    await expect(ffxiv).toHaveClass(/\bis-active\b/);
    await expect(ffxiv).toHaveAttribute('aria-pressed', 'true');
    await ffxiv.click();
    await expect(page.locator('.game-pill.is-active')).toHaveCount(0);
    expect(core.calls.filter((c) => c.cmd === 'set_active_game').map((c) => c.args.game)).toEqual(['ffxiv', 'auto']);
  });

  test('a reload keeps the player signed in on /', async ({ site }) => {
    await page.reload();
    await expect(sidebar(page)).toBeVisible();
    await expect(page).toHaveURL(site.url + '/');
    await expect(footerName(page)).toHaveText('mira');
  });

  test('Record without a recorder shows the refusal in a toast that can be dismissed', async () => {
    await page.getByRole('button', { name: 'Record', exact: true }).click();
    const toast = page.locator('.toast.tone-error');
    await expect(toast.locator('.toast-title')).toHaveText('Command start_recording not found');
    await toast.getByRole('button', { name: 'Dismiss' }).click();
    await expect(page.locator('.toast')).toHaveCount(0);
  });

  test('an unknown path shows the error page with 404', async ({ site }) => {
    await page.goto(site.url + '/no/such/page');
    await expect(page.locator('.error-page').getByRole('heading', { level: 1 })).toHaveText('404');
  });

  test('signing out clears the stored pair and goes to /login', async () => {
    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page).toHaveURL(/\/login$/);
    expect(core.tokens.token).toBeNull();
    expect(core.tokens.refresh_token).toBeNull();
    await expect(sidebar(page)).toHaveCount(0);
  });
});

test('the title bar drives the window commands of window main', async ({ open }) => {
  const { page, core } = await open();
  const maximize = page.getByRole('button', { name: 'Maximize' });
  await expect(maximize).toHaveAttribute('title', 'Maximize');
  await maximize.click();
  await expect(page.getByRole('button', { name: 'Restore' })).toHaveAttribute('title', 'Restore');
  await page.getByRole('button', { name: 'Minimize' }).click();
  await page.locator('.titlebar-title').dispatchEvent('mousedown', { button: 0, detail: 1 });
  await page.getByRole('button', { name: 'Close' }).click();
  const windowCalls = () =>
    core.calls
      .filter((c) => c.cmd.startsWith('plugin:window|') && c.args.label === 'main')
      .map((c) => c.cmd.slice('plugin:window|'.length));
  await expect.poll(windowCalls).toEqual(expect.arrayContaining(['toggle_maximize', 'minimize', 'start_dragging', 'close']));
});

test('an unreachable service at start keeps the stored pair and offers a retry', async ({ open, service, site, setServiceUp }) => {
  const stored = service.control.issueFor();
  const core = new FakeCore(stored);
  setServiceUp(false);
  const { page } = await open(core, '/');
  await expect(page).toHaveURL(/\/login$/);
  const retry = page.getByRole('status').getByRole('button', { name: 'Retry' });
  await expect(retry).toBeVisible();
  expect(core.tokens).toEqual(stored);
  setServiceUp(true);
  await retry.click();
  await expect(page).toHaveURL(site.url + '/');
  await expect(sidebar(page)).toBeVisible();
  await expect(footerName(page)).toHaveText('mira');
});

test('a stored pair the service refuses is forgotten', async ({ open }) => {
  const core = new FakeCore({ token: 'at-revoked', refresh_token: 'rt-revoked' });
  const { page } = await open(core, '/library');
  await expect(page).toHaveURL(/\/login$/);
  await expect.poll(() => [core.tokens.token, core.tokens.refresh_token]).toEqual([null, null]);
});

test.describe('registering', () => {
  let page, core;
  async function fillIn(password) {
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByLabel('Confirm password').fill(password);
  }
  test.beforeEach(async ({ open }) => {
    ({ page, core } = await open(new FakeCore(), '/login'));
    await page.getByRole('button', { name: 'Create one' }).click();
    await page.getByLabel('Email').fill('nova@example.com');
    await page.getByLabel('Username').fill('<img src=/x.png onerror="window.__owned=1">nova');
  });

  test('a short password is refused in the page and nothing is sent', async ({ service }) => {
    await page.getByLabel('Password', { exact: true }).fill('Short1!');
    await expect(page.locator('.strength-label')).toHaveText('Strong');
    await page.getByLabel('Confirm password').fill('Short1!');
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.getByRole('alert')).toContainText('Password must be at least 10 characters');
    expect(service.control.requests.filter((r) => r.path === '/api/auth/register' && r.body.includes('nova'))).toEqual([]);
  });

  test('after a refusal, a long enough password creates the account and shows the name as text', async ({ site }) => {
    await fillIn('Short1!');
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.getByRole('alert')).toContainText('Password must be at least 10 characters');
    await fillIn('Longer-pass-1');
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page).toHaveURL(site.url + '/');
    await expect(sidebar(page)).toBeVisible();
    await expect(footerName(page)).toHaveText('<img src=/x.png onerror="window.__owned=1">nova');
    await expect(page.locator('.sidebar-footer img')).toHaveCount(0);
    expect(core.tokens.token).toMatch(/^at-/);
  });
});

test('a page opened while the sign-in still stores its pair is not left for /', async ({ open }) => {
  const core = new FakeCore();
  let release;
  core.storeTokensGate = new Promise((resolve) => (release = resolve));
  const { page } = await open(core, '/login');
  await signIn(page);
  await page.locator('[data-nav=settings]').click();
  await expect(page).toHaveURL(/\/settings$/);
  release();
  await expect.poll(() => core.tokens.token).toMatch(/^at-/);
  // Nothing is waited for here but a navigation that must not come: 3 s is a bounded look.
  const sentBack = await page
    .waitForURL((url) => url.pathname === '/', { timeout: 3000 })
    .then(
      () => true,
      () => false
    );
  expect(sentBack, 'the finished sign-in took the player back to /').toBe(false);
});

test('a session link the service refuses shows its message', async ({ open, service }) => {
  const { page } = await open(new FakeCore(service.control.issueFor()), '/session/nope');
  await expect(page.getByRole('alert')).toContainText('Couldn’t open this session: Session not found');
});

test.describe('the page policy', () => {
  let page;
  test.beforeEach(async ({ open }) => {
    ({ page } = await open(new FakeCore(), '/login'));
    await expect(page.getByRole('heading', { name: 'Back to the archive' })).toBeVisible();
    await page.evaluate(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
    });
  });
  const violations = () => page.evaluate(() => window.__violations);

  test('blocks an inline script injected at run time, with a report', async () => {
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.body.append(script);
    });
    await expect.poll(violations).toEqual([expect.stringMatching(/^script-src/)]);
    expect(await page.evaluate(() => window.__injected ?? false)).toBe(false);
  });

  test('blocks an inline event handler injected at run time, with a report', async () => {
    await page.evaluate(() => {
      const div = document.createElement('div');
      div.innerHTML = '<img src="/missing.png" onerror="window.__handler = true">';
      document.body.append(div);
    });
    await expect.poll(violations).toEqual([expect.stringMatching(/^script-src/)]);
    expect(await page.evaluate(() => window.__handler ?? false)).toBe(false);
  });
});
