// The shell: sign-in, the login page, the title bar, start-up restore and the page policy.
import { join } from 'node:path';
import { waitFor } from '../../window/wait.mjs';

export default function shellCases({ open, signIn, service, site, assert, checkStyles, resultsDir, FakeCore, setServiceUp }) {
  const footerName = (page) => page.locator('[data-testid=footer-name]').textContent();

  return {
    async 'a signed-out visit of /settings is sent to /login'() {
      const { page, context } = await open(new FakeCore(), '/settings');
      await page.waitForURL('**/login');
      await page.waitForSelector('.login-heading');
      assert((await page.locator('.sidebar').count()) === 0, 'no sidebar on the login page');
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(() =>
        ['16px "Barlow"', '700 40px "Barlow Condensed"', '500 13px "JetBrains Mono"'].map((f) => document.fonts.check(f))
      );
      assert(fonts.every(Boolean), `bundled fonts loaded: ${fonts}`);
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
      await context.close();
    },

    async 'a wrong password shows the service message'() {
      const { page, context, core } = await open();
      await signIn(page, 'wrong-password');
      await page.waitForSelector('.error-box');
      const text = await page.locator('.error-box').textContent();
      assert(text.includes('Invalid email or password'), `error box: ${text}`);
      assert(page.url().endsWith('/login'), 'stays on the login page');
      assert(!core.commands().includes('store_tokens'), 'nothing stored');
      await context.close();
    },

    async 'signing in lands on / with the sidebar and footer filled, stores the pair, and survives a reload'() {
      const { page, context, core, problems } = await open();
      await signIn(page);
      await page.waitForURL(site.url + '/');
      await page.waitForSelector('.sidebar');
      assert((await footerName(page)) === 'mira', 'footer name');
      assert((await page.locator('[data-testid=footer-sub]').textContent()) === 'mira@example.com', 'footer e-mail');
      await page.waitForSelector('[data-nav=roster]');
      const nav = await page.locator('.nav-item .nav-label').allTextContents();
      assert(
        JSON.stringify(nav) === JSON.stringify(['Sessions', 'Library', 'Timeline', 'Parses', 'History', 'Midnight Static', 'Settings']),
        `nav ${nav}`
      );
      const games = await page.locator('.game-pill').allTextContents();
      assert(JSON.stringify(games) === JSON.stringify(['FFXIV', 'CS2']), `games ${games}`);
      assert((await page.locator('.game-pill.is-pending').textContent()) === 'CS2', 'pending game marked');
      assert(core.tokens.token?.startsWith('at-') && core.tokens.refresh_token?.startsWith('rt-'), `stored ${JSON.stringify(core.tokens)}`);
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

      await page.locator('.game-pill', { hasText: 'FFXIV' }).click();
      await page.waitForSelector('.game-pill.is-active');
      await page.locator('.game-pill', { hasText: 'FFXIV' }).click();
      await page.waitForFunction(() => !document.querySelector('.game-pill.is-active'));
      const games2 = core.calls.filter((c) => c.cmd === 'set_active_game').map((c) => c.args.game);
      assert(JSON.stringify(games2) === '["ffxiv","auto"]', `game switches ${games2}`);

      await page.reload();
      await page.waitForSelector('.sidebar');
      assert(page.url() === site.url + '/', 'still on /');
      assert((await footerName(page)) === 'mira', 'signed in after reload');
      await page.locator('.record-button').click();
      await page.waitForSelector('.toast.tone-error');
      const toast = await page.locator('.toast-title').textContent();
      assert(toast === 'Command start_recording not found', `toast: ${toast}`);
      await page.locator('.toast-dismiss').click();
      await page.waitForFunction(() => !document.querySelector('.toast'));

      await page.goto(site.url + '/no/such/page');
      await page.waitForSelector('.error-page');
      assert((await page.locator('.error-page h1').textContent()) === '404', 'error page for an unknown path');

      await page.locator('.footer-signout').click();
      await page.waitForURL('**/login');
      assert(core.tokens.token === null && core.tokens.refresh_token === null, 'sign-out clears the stored pair');
      assert((await page.locator('.sidebar').count()) === 0, 'no sidebar after sign-out');
      assert(problems.length === 0, problems.join('\n'));
      await context.close();
    },

    async 'the title bar drives the window commands'() {
      const { page, context, core } = await open();
      await page.waitForSelector('.titlebar');
      const maximize = page.locator('.titlebar-button').nth(1);
      assert((await maximize.getAttribute('title')) === 'Maximize', 'maximize tooltip');
      await maximize.click();
      await page.waitForFunction(() => document.querySelectorAll('.titlebar-button')[1].title === 'Restore');
      await page.locator('.titlebar-button[title=Minimize]').click();
      await page.locator('.titlebar-title').dispatchEvent('mousedown', { button: 0, detail: 1 });
      await page.locator('.titlebar-button[title=Close]').click();
      const windowCalls = core.calls.filter((c) => c.cmd.startsWith('plugin:window|'));
      for (const cmd of ['toggle_maximize', 'minimize', 'start_dragging', 'close']) {
        const call = windowCalls.find((c) => c.cmd === `plugin:window|${cmd}`);
        assert(call && call.args.label === 'main', `${cmd} called for window main`);
      }
      await context.close();
    },

    async 'an unreachable service at start keeps the stored pair and offers a retry'() {
      const stored = service.control.issueFor();
      const core = new FakeCore(stored);
      setServiceUp(false);
      const { page, context } = await open(core, '/');
      await page.waitForURL('**/login');
      await page.waitForSelector('.notice-box');
      assert(JSON.stringify(core.tokens) === JSON.stringify(stored), 'stored pair kept');
      setServiceUp(true);
      await page.locator('.notice-box button').click();
      await page.waitForURL(site.url + '/');
      await page.waitForSelector('.sidebar');
      assert((await footerName(page)) === 'mira', 'signed in after retry');
      await context.close();
    },

    async 'a stored pair the service refuses is forgotten'() {
      const core = new FakeCore({ token: 'at-revoked', refresh_token: 'rt-revoked' });
      const { page, context } = await open(core, '/library');
      await page.waitForURL('**/login');
      await page.waitForFunction(() => true);
      await waitFor(() => !core.tokens.token, 1000, 20);
      assert(core.tokens.token === null && core.tokens.refresh_token === null, 'tokens cleared');
      await context.close();
    },

    async 'register refuses a short password locally and then creates the account'() {
      const { page, context, core } = await open(new FakeCore(), '/login');
      await page.waitForSelector('.login-form');
      await page.locator('.link-button', { hasText: 'Create one' }).click();
      await page.fill('input[name=email]', 'nova@example.com');
      await page.fill('input[name=username]', '<img src=/x.png onerror="window.__owned=1">nova');
      await page.fill('input[name=password]', 'Short1!');
      assert((await page.locator('.strength-label').textContent()) === 'Strong', 'strength label');
      await page.fill('input[name=confirm]', 'Short1!');
      await page.click('.login-submit');
      await page.waitForSelector('.error-box');
      assert((await page.locator('.error-box').textContent()).includes('Password must be at least 10 characters'), 'local refusal');
      assert(!service.control.requests.some((r) => r.path === '/api/auth/register' && r.body.includes('nova')), 'nothing sent');
      await page.fill('input[name=password]', 'Longer-pass-1');
      await page.fill('input[name=confirm]', 'Longer-pass-1');
      await page.click('.login-submit');
      await page.waitForURL(site.url + '/');
      await page.waitForSelector('.sidebar');
      assert((await footerName(page)) === '<img src=/x.png onerror="window.__owned=1">nova', 'service text shown as text');
      assert((await page.locator('.sidebar-footer img').count()) === 0, 'no markup from service text');
      assert(core.tokens.token?.startsWith('at-'), 'pair stored');
      await context.close();
    },

    async 'a page opened while the sign-in still stores its pair is not left for /'() {
      const core = new FakeCore();
      let release;
      core.storeTokensGate = new Promise((resolve) => (release = resolve));
      const { page, context } = await open(core, '/login');
      await signIn(page);
      await page.waitForSelector('[data-nav=settings]');
      await page.click('[data-nav=settings]');
      await page.waitForURL('**/settings');
      release();
      // Nothing is waited for here but a navigation that must not come: 3 s is a bounded look.
      const sentBack = await page
        .waitForURL((url) => url.pathname === '/', { timeout: 3000 })
        .then(
          () => true,
          () => false
        );
      assert(!sentBack, 'the finished sign-in took the player back to /');
      assert(core.tokens.token?.startsWith('at-'), 'pair stored');
      await context.close();
    },

    async 'a session link the service refuses shows its message'() {
      const stored = service.control.issueFor();
      const { page, context } = await open(new FakeCore(stored), '/session/nope');
      await page.waitForSelector('.error-box');
      const text = await page.locator('.error-box').textContent();
      assert(text.includes('Couldn’t open this session: Session not found'), text);
      await context.close();
    },

    async 'the page policy blocks an inline script injected at run time'() {
      const { page, context } = await open(new FakeCore(), '/login');
      await page.waitForSelector('.login-form');
      const outcome = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.__injected = true;';
        document.body.append(script);
        const div = document.createElement('div');
        div.innerHTML = '<img src="/missing.png" onerror="window.__handler = true">';
        document.body.append(div);
        // Both are refused, each with a report: the script and the inline handler.
        for (const end = Date.now() + 2000; Date.now() < end && violations.length < 2;) await new Promise((r) => setTimeout(r, 20));
        return { injected: window.__injected ?? false, handler: window.__handler ?? false, violations };
      });
      assert(!outcome.injected && !outcome.handler, `ran: ${JSON.stringify(outcome)}`);
      assert(
        outcome.violations.some((v) => v.startsWith('script-src')),
        `violations ${outcome.violations}`
      );
      await context.close();
    }
  };
}
