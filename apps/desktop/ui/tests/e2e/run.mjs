// Browser tests of the built interface in Debian's Chromium, with a stand-in host and the
// stand-in service. Build first (npm run build); this script builds nothing.
import { mkdir, readdir, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { startService } from '../service/server.mjs';
import { FakeCore, HOST_SCRIPT } from './fake-core.mjs';
import { startStaticServer } from './static-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..');
const buildDir = join(ui, 'build');
const resultsDir = join(ui, 'test-results');
const serviceOrigin = (process.env.VITE_TARVIO_SERVICE_ORIGIN || 'https://api.tarvio.app').replace(/\/$/, '');
const PASSWORD = 'correct-horse-9';

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  if (!(await stat(join(buildDir, 'index.html')).catch(() => null))) {
    console.log('the interface is not built: run npm run build first');
    console.log('e2e: 0 passed, 1 failed');
    process.exit(1);
  }
  await mkdir(resultsDir, { recursive: true });
  const service = await startService();
  const site = await startStaticServer(buildDir, serviceOrigin);
  // launch() starts Chromium on a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync'
    ]
  });
  const foreignRequests = [];
  let serviceUp = true;

  async function open(core = new FakeCore(), path = '/') {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.exposeBinding('__tarvioFakeInvoke', async (_source, cmd, args) => {
      try {
        return { ok: true, value: await core.invoke(cmd, args) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    });
    await context.addInitScript(HOST_SCRIPT);
    await context.route(`${serviceOrigin}/**`, async (route) => {
      if (!serviceUp) return route.abort('connectionrefused');
      try {
        const response = await route.fetch({ url: route.request().url().replace(serviceOrigin, service.url) });
        await route.fulfill({ response });
      } catch (error) {
        // A case that closes its page while a request is still on its way: nobody waits for it.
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
  }

  async function signIn(page, password = PASSWORD) {
    await page.waitForSelector('.login-form');
    await page.fill('input[name=email]', 'mira@example.com');
    await page.fill('input[name=password]', password);
    await page.click('.login-submit');
  }

  // Computed styles of the design's landmarks: selector -> { property: expected value }.
  async function checkStyles(page, expected) {
    const actual = await page.evaluate((wanted) => {
      const out = {};
      for (const [selector, props] of Object.entries(wanted)) {
        const element = document.querySelector(selector);
        const style = element && getComputedStyle(element);
        out[selector] = Object.fromEntries(Object.keys(props).map((p) => [p, style ? style.getPropertyValue(p) : null]));
      }
      return out;
    }, expected);
    for (const [selector, props] of Object.entries(expected)) {
      for (const [prop, value] of Object.entries(props)) {
        const got = actual[selector][prop];
        assert(value instanceof RegExp ? value.test(got) : got === value, `${selector} ${prop}: ${got}, wanted ${value}`);
      }
    }
  }

  // Each file in cases/ exports a function that takes this harness and answers its cases by name.
  const harness = {
    open,
    signIn,
    service,
    site,
    assert,
    checkStyles,
    resultsDir,
    FakeCore,
    setServiceUp: (up) => {
      serviceUp = up;
    }
  };
  const only = process.env.E2E_ONLY ?? '';
  const cases = {};
  // Case files named *.spec.mjs are Playwright's (playwright.config.mjs) and are not run here.
  for (const file of (await readdir(join(here, 'cases'))).filter((f) => f.endsWith('.mjs') && !f.endsWith('.spec.mjs')).sort()) {
    if (only && !file.startsWith(only)) continue;
    const { default: load } = await import(pathToFileURL(join(here, 'cases', file)).href);
    for (const [name, run] of Object.entries(load(harness))) cases[`${file.replace(/\.mjs$/, '')}: ${name}`] = run;
  }

  let passed = 0;
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      passed += 1;
      console.log(`ok   ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n     ${error?.stack ?? error}`);
    }
  }
  if (foreignRequests.length) {
    failed += 1;
    console.log(`FAIL requests left for other hosts:\n     ${foreignRequests.join('\n     ')}`);
  } else {
    passed += 1;
    console.log('ok   no request left for a font service or any other host');
  }

  await browser.close();
  await site.close();
  await service.close();
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.log(error?.stack ?? error);
  console.log('e2e: 0 passed, 1 failed');
  process.exit(1);
});
