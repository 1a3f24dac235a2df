// State and actions of the combat-log import dialog.

import { invoke, CoreBridge, type LocalFileMetadata } from '../../core';
import { ToastStore, errorMessage } from '../../stores/toast.svelte';
import { megabytes } from '../dialogs/dialogs';
import { READ_FAILED, runActImport, serviceImportClient, type ActImportClient } from './actImport';

export interface DuplicatePrompt {
  count: number;
  by: string | null;
}

export const OPEN_LOG_OPTIONS = {
  title: 'Import ACT log',
  multiple: false,
  fileAccessMode: 'scoped',
  filters: [{ name: 'ACT log', extensions: ['log', 'txt'] }]
};

/** The host's open dialog; a cancel (null) or anything but one path counts as no choice. */
export async function pickLogPath(): Promise<string | null> {
  const picked = await invoke<unknown>('plugin:dialog|open', { options: OPEN_LOG_OPTIONS });
  return typeof picked === 'string' && picked !== '' ? picked : null;
}

export interface ImportDialogDeps {
  client: ActImportClient;
  pickPath: () => Promise<string | null>;
  fileMetadata: (path: string) => Promise<LocalFileMetadata>;
  localMode: () => boolean;
  userId: () => string | null;
  /** Repeats the success text where it outlives the dialog, which the host closes on `onImported`. */
  notify?: (text: string) => void;
}

export const defaultImportDialogDeps = (localMode: () => boolean, userId: () => string | null): ImportDialogDeps => ({
  client: serviceImportClient,
  pickPath: pickLogPath,
  fileMetadata: (path) => CoreBridge.getFileMetadata(path),
  localMode,
  userId,
  notify: (text) => ToastStore.success(text)
});

export { megabytes };

/** The picked log's size: "{x} MB" to one decimal, and "{x} kB" (cut to one decimal) below one megabyte. */
export function logSizeText(bytes: number): string {
  return bytes < 1048576 ? `${(Math.floor(bytes / 102.4) / 10).toFixed(1)} kB` : megabytes(bytes);
}

export class ImportDialogState {
  file = $state<LocalFileMetadata | null>(null);
  busy = $state(false);
  status = $state('');
  error = $state<string | null>(null);
  success = $state<string | null>(null);
  prompt = $state<DuplicatePrompt | null>(null);

  #deps: ImportDialogDeps;

  constructor(deps: ImportDialogDeps) {
    this.#deps = deps;
  }

  /** Back to an empty dialog (it was closed). */
  reset = () => {
    this.file = null;
    this.error = null;
    this.success = null;
    this.status = '';
    this.prompt = null;
  };

  choose = async () => {
    if (this.busy) return;
    this.error = null;
    this.success = null;
    try {
      const path = await this.#deps.pickPath();
      if (path === null) return;
      this.file = await this.#deps.fileMetadata(path);
    } catch (error) {
      this.error = errorMessage(error) || READ_FAILED;
    }
  };

  /** The primary button: "Import log", or "Import anyway" while the duplicate prompt stands. */
  start = async (sessionId: string, onImported: (pullId: string | null) => void) => {
    const file = this.file;
    if (this.busy || file === null) return;
    const confirmDuplicate = this.prompt !== null;
    if (!confirmDuplicate) this.prompt = null;
    this.busy = true;
    this.error = null;
    this.success = null;
    try {
      const outcome = await runActImport(this.#deps.client, {
        sessionId,
        file,
        confirmDuplicate,
        localMode: this.#deps.localMode(),
        userId: this.#deps.userId(),
        onStatus: (text) => (this.status = text)
      });
      if (outcome.kind === 'failed') this.error = outcome.error;
      else if (outcome.kind === 'duplicate') this.prompt = { count: outcome.count, by: outcome.by };
      else {
        this.success = outcome.success;
        this.#deps.notify?.(outcome.success);
        onImported(outcome.kind === 'imported' ? outcome.lastFightId : null);
      }
    } finally {
      this.busy = false;
      this.status = '';
    }
  };
}
