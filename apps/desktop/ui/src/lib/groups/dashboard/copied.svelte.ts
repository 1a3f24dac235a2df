// The "Copied" state of a copy button: set by a successful copy, cleared 1400 ms later.
export const COPIED_MS = 1400;

/** Puts text on the clipboard; false when the clipboard refused it. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useCopied() {
  let on = $state(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    get on() {
      return on;
    },
    /** Copies; a refused clipboard leaves the button as it was. */
    async copy(text: string): Promise<boolean> {
      const done = await copyText(text);
      if (done) {
        on = true;
        clearTimeout(timer);
        timer = setTimeout(() => (on = false), COPIED_MS);
      }
      return done;
    }
  };
}
