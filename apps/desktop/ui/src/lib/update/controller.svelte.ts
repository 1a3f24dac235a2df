// The one owner of the self-update process for the page's life: check, download, restart.
import { ToastStore } from '../stores/toast.svelte';
import { describeUpdateError, hasUpdateNotice, rollbackNoticeText, type UpdateState } from './status';
import { hostUpdater, type UpdateHandle, type UpdaterBridge } from './updater';

export class UpdateControllerClass {
  state = $state<UpdateState>({ kind: 'idle' });
  /** Said once, by the first page after the host went back from an update that failed to start. */
  rollbackNotice = $state<string | null>(null);
  #pending: UpdateHandle | null = null;
  #launchChecked = false;
  #updater: UpdaterBridge;

  constructor(updater: UpdaterBridge = hostUpdater) {
    this.#updater = updater;
  }

  get hasNotice(): boolean {
    return hasUpdateNotice(this.state);
  }

  check = async () => {
    this.state = { kind: 'checking' };
    try {
      const update = await this.#updater.check();
      this.#pending = update;
      if (!update) {
        this.state = { kind: 'current' };
        return;
      }
      const notes = typeof update.body === 'string' ? update.body.trim() : '';
      this.state = { kind: 'available', version: update.version, notes: notes || null, date: update.date ?? null };
    } catch (error) {
      this.#pending = null;
      this.state = { kind: 'error', message: describeUpdateError(error) };
    }
  };

  /** Tells the host the page has started, then one silent check per page life: a failure leaves "Not checked yet". */
  checkOnLaunch = async () => {
    if (this.#launchChecked) return;
    this.#launchChecked = true;
    try {
      const notice = await this.#updater.confirmStart();
      if (notice) {
        this.rollbackNotice = rollbackNoticeText(notice);
        ToastStore.info('Update undone', this.rollbackNotice);
      }
    } catch {
      // Outside the installed application there is nothing to confirm.
    }
    await this.check();
    if (this.state.kind === 'error') this.state = { kind: 'idle' };
  };

  downloadAndInstall = async () => {
    const update = this.#pending;
    if (!update) return;
    const version = update.version;
    let received = 0;
    let total: number | null = null;
    this.state = { kind: 'downloading', received, total };
    try {
      await this.#updater.downloadAndInstall(update, (message) => {
        if (message.event === 'Started') {
          const length = message.data?.contentLength;
          total = typeof length === 'number' ? length : null;
          this.state = { kind: 'downloading', received: 0, total };
        } else if (message.event === 'Progress') {
          received += message.data.chunkLength;
          this.state = { kind: 'downloading', received, total };
        } else if (message.event === 'Finished') {
          this.state = { kind: 'ready', version };
        }
      });
      this.state = { kind: 'ready', version };
    } catch (error) {
      this.state = { kind: 'error', message: describeUpdateError(error) };
    }
  };

  restart = async () => {
    try {
      await this.#updater.restart();
    } catch (error) {
      this.state = { kind: 'error', message: describeUpdateError(error) };
    }
  };
}

export const UpdateController = new UpdateControllerClass();
