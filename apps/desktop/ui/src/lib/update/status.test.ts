import { describe, expect, it } from 'vitest';
import { NO_HOST_MESSAGE } from '../core/transport';
import {
  canCheckForUpdates,
  describeUpdateError,
  downloadPercent,
  downloadProgressText,
  formatByteSize,
  hasUpdateNotice,
  rollbackNoticeText,
  updateStatusLabel,
  type UpdateState
} from './status';

const states: [UpdateState, string, boolean, boolean][] = [
  // state, label, can check, notice
  [{ kind: 'idle' }, 'Not checked yet', true, false],
  [{ kind: 'checking' }, 'Checking for updates…', false, false],
  [{ kind: 'current' }, 'Up to date', true, false],
  [{ kind: 'available', version: '0.2.0', notes: null, date: null }, 'Version 0.2.0 is available', true, true],
  [{ kind: 'downloading', received: 10, total: null }, 'Downloading…', false, false],
  [{ kind: 'ready', version: '0.2.0' }, 'Version 0.2.0 is ready — restart to finish', false, true],
  [{ kind: 'error', message: 'The update server answered 503.' }, 'The update server answered 503.', true, false]
];

describe('update state texts', () => {
  it.each(states)('%j', (state, label, canCheck, notice) => {
    expect(updateStatusLabel(state)).toBe(label);
    expect(canCheckForUpdates(state)).toBe(canCheck);
    expect(hasUpdateNotice(state)).toBe(notice);
  });
});

describe('sizes and progress', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1 KB'],
    [1499, '1 KB'],
    [1500, '2 KB'],
    [2000, '2 KB'],
    [512_000, '512 KB'],
    [999_999, '1000 KB'],
    [1_500_000, '1.5 MB'],
    [3_000_000, '3.0 MB'],
    [2_250_000_000, '2.3 GB']
  ])('formatByteSize(%d) = %s', (bytes, text) => expect(formatByteSize(bytes)).toBe(text));

  it.each([
    [1_500_000, 3_000_000, 50, '1.5 MB of 3.0 MB · 50%'],
    [0, 3_000_000, 0, '0 B of 3.0 MB · 0%'],
    [3_200_000, 3_000_000, 100, '3.2 MB of 3.0 MB · 100%'],
    [512_000, null, null, '512 KB'],
    [1_500_000, 0, null, '1.5 MB'],
    [1_500_000, -5, null, '1.5 MB']
  ])('%d of %s', (received, total, percent, text) => {
    expect(downloadPercent(received, total)).toBe(percent);
    expect(downloadProgressText(received, total)).toBe(text);
  });
});

describe('describeUpdateError', () => {
  const outside = 'Updates are only available in the installed app.';
  it.each([
    ['Command plugin:updater|check not allowed by ACL', outside],
    [new TypeError("undefined is not an object (evaluating 'window.__TARVIO__.invoke')"), outside],
    ['window.__TARVIO_INTERNALS__ is missing', outside],
    [new TypeError('x.invoke is not a function'), outside],
    [NO_HOST_MESSAGE, outside],
    ['  Could not reach the update server: Connection refused  ', 'Could not reach the update server: Connection refused'],
    [
      { message: "The update's signature does not match; it was not installed." },
      "The update's signature does not match; it was not installed."
    ],
    ['   ', 'The update check failed.'],
    [null, 'The update check failed.']
  ])('%j', (failure, text) => expect(describeUpdateError(failure)).toBe(text));
});

describe('rollbackNoticeText', () => {
  it.each([
    [{ failedVersion: '0.1.7', restoredVersion: '0.1.6' }, 'Tarvio went back to version 0.1.6 after version 0.1.7 failed to start twice.'],
    [
      { failedVersion: '0.1.7', restoredVersion: null },
      'Tarvio went back to its previous version after version 0.1.7 failed to start twice.'
    ]
  ])('%j', (notice, text) => expect(rollbackNoticeText(notice)).toBe(text));
});
