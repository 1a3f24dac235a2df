// Whether the shell's start-up restore (local mode, sign-in) is still running.
let finish: () => void = () => undefined;
const done = new Promise<void>((resolve) => (finish = resolve));

export const Startup = new (class {
  hydrating = $state(true);

  finished = () => {
    this.hydrating = false;
    finish();
  };

  /** Resolves once the restore has ended; pages that need the signed-in user wait on it. */
  whenHydrated = () => done;
})();
