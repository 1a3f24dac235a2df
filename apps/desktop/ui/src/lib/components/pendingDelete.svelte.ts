// The state behind a "delete this?" confirmation: what is asked about, and whether the removal runs.

import { ToastStore } from '../stores/toast.svelte';

export class PendingDelete<T> {
  target = $state<T | null>(null);
  busy = $state(false);

  ask = (target: T) => {
    this.target = target;
  };

  cancel = () => {
    this.target = null;
  };

  /** Removes the target; when that worked `done` runs and the confirmation closes, else the error is toasted. */
  run = async (remove: (target: T) => Promise<unknown>, done: (target: T) => void, failureTitle: string) => {
    const target = this.target;
    if (target === null) return;
    this.busy = true;
    try {
      await remove(target);
      done(target);
      this.target = null;
    } catch (error) {
      ToastStore.fromError(error, failureTitle);
    } finally {
      this.busy = false;
    }
  };
}
