// The first media question a web process asks starts WebKit's media engine: GStreamer's set-up,
// its plugin registry (built afresh where no cache of it exists yet) and WebKit's scan of the
// decoders it has. That holds the page's thread for half a second to a few, once per web
// process, and without this it would fall on the first review, right after its first <video> is
// made. The shell asks once, after its first paint and when the page is idle, so no page's first
// paint waits for it and a player's first review opens without it.

/** Any type makes the engine start; the answer itself is not used. */
export const WARMUP_TYPE = 'video/mp4; codecs="avc1.640028, mp4a.40.2"';

/** The idle callback runs at the latest this long after the first paint, even on a busy page. */
export const WARMUP_LATEST_MS = 5000;

export interface WarmupTargets {
  requestFrame: (run: () => void) => number;
  cancelFrame: (id: number) => void;
  /** The page's idle callback where it has one; the warm-up falls back to a timer. */
  requestIdle?: (run: () => void, options: { timeout: number }) => number;
  cancelIdle?: (id: number) => void;
  ask: (type: string) => void;
}

const inThisPage = (): WarmupTargets => ({
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
  requestIdle: typeof requestIdleCallback === 'function' ? (run, options) => requestIdleCallback(run, options) : undefined,
  cancelIdle: typeof cancelIdleCallback === 'function' ? (id) => cancelIdleCallback(id) : undefined,
  ask: (type) => void document.createElement('video').canPlayType(type)
});

/**
 * Starts the media engine once the page's first paint is on screen (two frames on) and the page
 * is idle; answers the undo, which cancels it if it has not run yet.
 */
export function warmMediaEngineAfterFirstPaint(targets: WarmupTargets = inThisPage()): () => void {
  let frame: number | null = null;
  let idle: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const warm = () => {
    idle = timer = null;
    targets.ask(WARMUP_TYPE);
  };
  const whenIdle = () => {
    frame = null;
    if (targets.requestIdle) idle = targets.requestIdle(warm, { timeout: WARMUP_LATEST_MS });
    else timer = setTimeout(warm, 0);
  };
  frame = targets.requestFrame(() => (frame = targets.requestFrame(whenIdle)));
  return () => {
    if (frame !== null) targets.cancelFrame(frame);
    if (idle !== null) targets.cancelIdle?.(idle);
    if (timer !== null) clearTimeout(timer);
    frame = idle = timer = null;
  };
}
