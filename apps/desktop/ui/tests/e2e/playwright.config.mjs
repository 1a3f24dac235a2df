// The browser suite: the built interface in Debian's Chromium (never a downloaded browser), over a
// stand-in host and the stand-in service. Build first (npm run build); this suite builds nothing.
// Run it inside scripts/isolated.sh: npx playwright test -c tests/e2e/playwright.config.mjs [FILE]
import { defineConfig } from '@playwright/test';
import { availableParallelism } from 'node:os';

export default defineConfig({
  testDir: 'cases',
  testMatch: '*.spec.mjs',
  outputDir: '../../test-results/e2e',
  // Each worker starts its own stand-in service and site on free ports, so workers share nothing;
  // two keep a shared machine free for the others.
  workers: Math.max(1, Math.min(2, Math.floor(availableParallelism() / 4))),
  fullyParallel: false,
  retries: 0,
  forbidOnly: true,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [['list'], ['./summary-reporter.mjs']],
  use: {
    browserName: 'chromium',
    launchOptions: {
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
    },
    screenshot: 'only-on-failure',
    trace: 'retain-on-failure'
  }
});
