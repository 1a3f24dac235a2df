// The host's updater and restart, as the update controller calls them.
import { invoke, openChannel } from '../core/transport';
import type { RollbackNotice, UpdateHandle } from '../core/types';

export type { RollbackNotice, UpdateHandle };

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdaterBridge {
  /** The page has started: an installed update is kept; answers the news of a roll-back once. */
  confirmStart(): Promise<RollbackNotice | null>;
  check(): Promise<UpdateHandle | null>;
  downloadAndInstall(handle: UpdateHandle, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const hostUpdater: UpdaterBridge = {
  confirmStart: async () => (await invoke<RollbackNotice | null>('plugin:updater|confirm_start')) ?? null,
  check: async () => (await invoke<UpdateHandle | null>('plugin:updater|check')) ?? null,
  async downloadAndInstall(handle, onEvent) {
    const channel = await openChannel<DownloadEvent>(onEvent);
    try {
      await invoke('plugin:updater|download_and_install', { rid: handle.rid, onEvent: channel.name });
    } finally {
      channel.close();
    }
  },
  restart: async () => {
    await invoke('plugin:process|restart');
  }
};
