// The first media question a web process asks starts WebKit's media engine: GStreamer's set-up,
// its plugin registry (built afresh where no cache of it exists yet, as on a first start) and
// WebKit's scan of the decoders it has. That holds the page's thread, from a few tens of
// milliseconds with the registry cached to about a second without, once per web process; left
// alone it falls on the first review, right after its first <video> is made. The shell asks once
// its page has been painted and has settled (no element added or removed for a while), so no
// page's first paint or first rows wait for it and a player's first review opens without it.
// WebKitGTK has no idle callback, hence the quiet spell.

/** Any type makes the engine start; the answer itself is not used. */
export const WARMUP_TYPE = 'video/mp4; codecs="avc1.640028, mp4a.40.2"';

/** The page counts as settled after this long without an element added or removed. */
export const WARMUP_QUIET_MS = 500;

/** The warm-up runs at the latest this long after the first paint, even on a page that keeps changing. */
export const WARMUP_LATEST_MS = 5000;

export interface WarmupTargets {
  requestFrame: (run: () => void) => number;
  cancelFrame: (id: number) => void;
  /** Calls `changed` whenever the page adds or removes elements; answers the undo. */
  watchPage: (changed: () => void) => () => void;
  ask: (type: string) => void;
}

const inThisPage = (): WarmupTargets => ({
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
  watchPage: (changed) => {
    const observer = new MutationObserver(changed);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  },
  ask: (type) => void document.createElement('video').canPlayType(type)
});

/**
 * Starts the media engine once the page's first paint is on screen (two frames on) and the page
 * has settled; answers the undo, which cancels it if it has not run yet.
 */
export function warmMediaEngineAfterFirstPaint(targets: WarmupTargets = inThisPage()): () => void {
  let frame: number | null = null;
  let quiet: ReturnType<typeof setTimeout> | undefined;
  let latest: ReturnType<typeof setTimeout> | undefined;
  let unwatch: (() => void) | null = null;
  const stop = () => {
    if (frame !== null) targets.cancelFrame(frame);
    frame = null;
    clearTimeout(quiet);
    clearTimeout(latest);
    unwatch?.();
    unwatch = null;
  };
  const warm = () => {
    stop();
    targets.ask(WARMUP_TYPE);
  };
  const waitForQuiet = () => {
    clearTimeout(quiet);
    quiet = setTimeout(warm, WARMUP_QUIET_MS);
  };
  const afterFirstPaint = () => {
    frame = null;
    unwatch = targets.watchPage(waitForQuiet);
    latest = setTimeout(warm, WARMUP_LATEST_MS);
    waitForQuiet();
  };
  frame = targets.requestFrame(() => (frame = targets.requestFrame(afterFirstPaint)));
  return stop;
}
