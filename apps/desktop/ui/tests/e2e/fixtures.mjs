// The browser suite's fixtures: the stand-in service and the built interface served from
// 127.0.0.1 (once per worker), pages opened over a stand-in host (`open`), sign-in, computed-style
// checks, and a check that no page asked any other host (a font service, say) for anything.
// Playwright reads what a fixture needs from its first parameter's pattern; one that needs nothing
// must still write the empty pattern.
/* eslint-disable no-empty-pattern */
import { test as base, expect } from '@playwright/test';
import { stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService } from '../service/server.mjs';
import { FakeCore, HOST_SCRIPT } from './fake-core.mjs';
import { startStaticServer } from './static-server.mjs';

export { expect, FakeCore };

const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = join(ui, 'build');
/** Where cases write the screenshots people look at (Playwright's own output goes below it). */
export const resultsDir = join(ui, 'test-results');
export const serviceOrigin = (process.env.VITE_TARVIO_SERVICE_ORIGIN || 'https://api.tarvio.app').replace(/\/$/, '');
export const PASSWORD = 'correct-horse-9';

export const test = base.extend({
  // The stand-in service, reached by the pages at the service's real origin through `open`'s routing.
  service: [
    async ({}, use) => {
      const service = await startService();
      await use(service);
      await service.close();
    },
    { scope: 'worker' }
  ],

  // The built interface (npm run build), served the way the desktop host serves it.
  site: [
    async ({}, use) => {
      if (!(await stat(join(buildDir, 'index.html')).catch(() => null)))
        throw new Error('the interface is not built: run npm run build first');
      const site = await startStaticServer(buildDir, serviceOrigin);
      await use(site);
      await site.close();
    },
    { scope: 'worker' }
  ],

  // Whether requests to the service origin reach the stand-in service or are refused.
  serviceState: [
    async ({}, use) => {
      await use({ up: true });
    },
    { scope: 'worker' }
  ],

  /** setServiceUp(false) makes the service unreachable; every test starts with it reachable. */
  setServiceUp: async ({ serviceState }, use) => {
    serviceState.up = true;
    await use((up) => {
      serviceState.up = up;
    });
    serviceState.up = true;
  },

  // Every request a page of this test sent to a host other than the site and the service: the
  // test that made one fails.
  foreignRequests: [
    async ({}, use) => {
      const requests = [];
      await use(requests);
      expect(requests, 'requests left for other hosts').toEqual([]);
    },
    { auto: true }
  ],

  /**
   * open(core = new FakeCore(), path = '/') opens a page of its own (a fresh context) over the
   * stand-in host answering from `core`; resolves to { context, page, core, problems } once the page
   * has loaded, `problems` collecting the page's uncaught errors. Contexts are closed after the test.
   */
  open: async ({ browser, service, site, serviceState, foreignRequests }, use) => {
    const contexts = [];
    await use(async (core = new FakeCore(), path = '/') => {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      contexts.push(context);
      await context.exposeBinding('__tarvioFakeInvoke', async (_source, cmd, args) => {
        try {
          return { ok: true, value: await core.invoke(cmd, args) };
        } catch (error) {
          return { ok: false, error: String(error) };
        }
      });
      await context.addInitScript(HOST_SCRIPT);
      await context.route(`${serviceOrigin}/**`, async (route) => {
        if (!serviceState.up) return route.abort('connectionrefused');
        try {
          const response = await route.fetch({ url: route.request().url().replace(serviceOrigin, service.url) });
          await route.fulfill({ response });
        } catch (error) {
          // A page closed while a request is still on its way: nobody waits for it.
          if (!/disposed|closed|Target/.test(String(error))) throw error;
        }
      });
      context.on('request', (request) => {
        const url = new URL(request.url());
        if (url.origin !== site.url && url.origin !== serviceOrigin && url.protocol !== 'data:') foreignRequests.push(request.url());
      });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(String(error)));
      await page.goto(site.url + path);
      return { context, page, core, problems };
    });
    for (const context of contexts) await context.close();
  }
});

/** Fills in the sign-in form as mira@example.com and sends it. */
export async function signIn(page, password = PASSWORD) {
  await page.getByLabel('Email').fill('mira@example.com');
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

/**
 * Computed styles of the design's landmarks: { selector: { property: expected text or RegExp } };
 * the first element a selector finds is checked, and each property is waited for.
 */
export async function checkStyles(page, expected) {
  for (const [selector, props] of Object.entries(expected)) {
    const element = page.locator(selector).first();
    for (const [property, value] of Object.entries(props)) {
      await expect(element, `${selector} ${property}`).toHaveCSS(property, value);
    }
  }
}
