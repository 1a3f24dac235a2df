import { describe, expect, it } from 'vitest';
import { UpdateControllerClass } from './controller.svelte';
import { ToastStore } from '../stores/toast.svelte';
import type { DownloadEvent, RollbackNotice, UpdateHandle, UpdaterBridge } from './updater';

const handle: UpdateHandle = {
  rid: 1,
  currentVersion: '0.1.6',
  version: '0.2.0',
  date: '2026-12-01T10:00:00Z',
  body: '  Faster saves.\n'
};

// A scripted updater: each call answers from the script; download messages are sent as given.
function fakeUpdater(script: {
  confirmStart?: () => Promise<RollbackNotice | null>;
  check?: () => Promise<UpdateHandle | null>;
  messages?: DownloadEvent[];
  install?: () => Promise<void>;
  restart?: () => Promise<void>;
}) {
  const seen: string[] = [];
  const bridge: UpdaterBridge = {
    confirmStart: () => (seen.push('confirm'), script.confirmStart ? script.confirmStart() : Promise.resolve(null)),
    check: () => (seen.push('check'), script.check ? script.check() : Promise.resolve(handle)),
    async downloadAndInstall(h, onEvent) {
      seen.push(`install ${h.rid}`);
      for (const message of script.messages ?? []) onEvent(message);
      if (script.install) await script.install();
    },
    restart: () => (seen.push('restart'), script.restart ? script.restart() : Promise.resolve())
  };
  return { bridge, seen };
}

describe('UpdateController', () => {
  it.each([
    [
      'an offered update',
      () => Promise.resolve(handle),
      { kind: 'available', version: '0.2.0', notes: 'Faster saves.', date: '2026-12-01T10:00:00Z' }
    ],
    [
      'notes of white space only',
      () => Promise.resolve({ rid: 2, currentVersion: '0.1.6', version: '0.2.0', date: null, body: ' \n ' }),
      { kind: 'available', version: '0.2.0', notes: null, date: null }
    ],
    ['no update', () => Promise.resolve(null), { kind: 'current' }],
    ['a failure', () => Promise.reject('The update server answered 503.'), { kind: 'error', message: 'The update server answered 503.' }],
    [
      'the page outside the app',
      () => Promise.reject('Command plugin:updater|check not allowed by ACL'),
      { kind: 'error', message: 'Updates are only available in the installed app.' }
    ]
  ])('check: %s', async (_name, check, expected) => {
    const controller = new UpdateControllerClass(fakeUpdater({ check }).bridge);
    const running = controller.check();
    expect(controller.state).toEqual({ kind: 'checking' });
    await running;
    expect(controller.state).toEqual(expected);
  });

  it('a failed launch check leaves "Not checked yet"; only the first launch check runs', async () => {
    const { bridge, seen } = fakeUpdater({ check: () => Promise.reject('offline') });
    const controller = new UpdateControllerClass(bridge);
    await controller.checkOnLaunch();
    expect(controller.state).toEqual({ kind: 'idle' });
    await controller.checkOnLaunch();
    expect(seen).toEqual(['confirm', 'check']);
    await controller.check();
    expect(controller.state).toEqual({ kind: 'error', message: 'offline' });
  });

  it('the launch first tells the host the page started, and says once that an update was undone', async () => {
    const cases: [string, () => Promise<RollbackNotice | null>, string | null][] = [
      ['no news', () => Promise.resolve(null), null],
      [
        'a roll-back',
        () => Promise.resolve({ failedVersion: '0.1.7', restoredVersion: '0.1.6' }),
        'Tarvio went back to version 0.1.6 after version 0.1.7 failed to start twice.'
      ],
      ['a page outside the app', () => Promise.reject('Command plugin:updater|confirm_start not allowed by ACL'), null]
    ];
    for (const [name, confirmStart, text] of cases) {
      ToastStore.items = [];
      const { bridge, seen } = fakeUpdater({ confirmStart, check: () => Promise.resolve(null) });
      const controller = new UpdateControllerClass(bridge);
      await controller.checkOnLaunch();
      await controller.checkOnLaunch();
      expect(seen, name).toEqual(['confirm', 'check']);
      expect(controller.state, name).toEqual({ kind: 'current' });
      expect(controller.rollbackNotice, name).toBe(text);
      expect(
        ToastStore.items.map((t) => t.body ?? null),
        name
      ).toEqual(text ? [text] : []);
    }
  });

  it('follows the download messages to ready, with or without a known length', async () => {
    const cases: [DownloadEvent[], { received: number; total: number | null }[]][] = [
      [
        [
          { event: 'Started', data: { contentLength: 3000 } },
          { event: 'Progress', data: { chunkLength: 1000 } },
          { event: 'Progress', data: { chunkLength: 2000 } }
        ],
        [
          { received: 0, total: 3000 },
          { received: 1000, total: 3000 },
          { received: 3000, total: 3000 }
        ]
      ],
      [
        [
          { event: 'Started', data: {} },
          { event: 'Progress', data: { chunkLength: 512 } }
        ],
        [
          { received: 0, total: null },
          { received: 512, total: null }
        ]
      ]
    ];
    for (const [messages, expected] of cases) {
      const seenStates: unknown[] = [];
      const { bridge } = fakeUpdater({ messages });
      const controller = new UpdateControllerClass(bridge);
      await controller.check();
      const original = bridge.downloadAndInstall;
      bridge.downloadAndInstall = (h, onEvent) =>
        original(h, (m) => {
          onEvent(m);
          seenStates.push({ ...controller.state });
        });
      await controller.downloadAndInstall();
      expect(seenStates).toEqual(expected.map((e) => ({ kind: 'downloading', ...e })));
      expect(controller.state).toEqual({ kind: 'ready', version: '0.2.0' });
    }
  });

  it('"Finished" makes it ready; a failure is an error; nothing happens without a pending update', async () => {
    const finished = new UpdateControllerClass(
      fakeUpdater({ messages: [{ event: 'Finished' }], install: () => new Promise(() => undefined) }).bridge
    );
    await finished.check();
    void finished.downloadAndInstall();
    await Promise.resolve();
    expect(finished.state).toEqual({ kind: 'ready', version: '0.2.0' });

    const failing = new UpdateControllerClass(
      fakeUpdater({ install: () => Promise.reject("The update's signature does not match; it was not installed.") }).bridge
    );
    await failing.check();
    await failing.downloadAndInstall();
    expect(failing.state).toEqual({ kind: 'error', message: "The update's signature does not match; it was not installed." });

    const { bridge, seen } = fakeUpdater({ check: () => Promise.resolve(null) });
    const idle = new UpdateControllerClass(bridge);
    await idle.check();
    await idle.downloadAndInstall();
    expect(seen).toEqual(['check']);
    expect(idle.state).toEqual({ kind: 'current' });
  });

  it('restart asks the host; a failed restart is an error', async () => {
    const { bridge, seen } = fakeUpdater({
      restart: () => Promise.reject('Could not restart the application: Permission denied (os error 13)')
    });
    const controller = new UpdateControllerClass(bridge);
    await controller.restart();
    expect(seen).toEqual(['restart']);
    expect(controller.state).toEqual({ kind: 'error', message: 'Could not restart the application: Permission denied (os error 13)' });
  });

  it('the sidebar notice shows while available or ready and goes after a check that finds none', async () => {
    let answer: UpdateHandle | null = handle;
    const controller = new UpdateControllerClass(fakeUpdater({ check: () => Promise.resolve(answer) }).bridge);
    await controller.check();
    expect(controller.hasNotice).toBe(true);
    answer = null;
    await controller.check();
    expect(controller.hasNotice).toBe(false);
  });
});
