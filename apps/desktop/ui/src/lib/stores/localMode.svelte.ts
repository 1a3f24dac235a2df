// Local mode switch. The local store and adapter are not built yet: this is the entry point
// that the login page and the shell call, and it says so plainly instead of pretending.

export const LOCAL_MODE_NOT_BUILT = 'Local mode is not built yet.';

export class LocalModeStoreClass {
  enabled = $state(false);

  /** Restores local mode at start; answers whether it is on. */
  hydrate = async (): Promise<boolean> => this.enabled;

  /** Entry point of "Continue locally". */
  enable = async (): Promise<void> => {
    throw new Error(LOCAL_MODE_NOT_BUILT);
  };

  disable = async (): Promise<void> => {
    this.enabled = false;
  };
}

export const LocalModeStore = new LocalModeStoreClass();
