// The one place that knows how the page talks to the desktop host.

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<Unlisten>;
  convertFileSrc(path: string): string;
}

export const NO_HOST_MESSAGE = 'The desktop host is not available: this page runs outside the Tarvio window.';

function host(): HostBridge | null {
  if (typeof window === 'undefined') return null;
  const bridge = (window as unknown as { __TARVIO__?: HostBridge }).__TARVIO__;
  return bridge ?? null;
}

export function hasHost(): boolean {
  return host() !== null;
}

/** Runs a host command. Rejects with the host's message text, as the core sends it. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_HOST_MESSAGE);
  try {
    return bridge.invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a host event; resolves to the release function. */
export function listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<Unlisten> {
  const bridge = host();
  if (!bridge) return Promise.reject(NO_HOST_MESSAGE);
  return bridge.listen(event, handler as (e: HostEvent) => void);
}

/** Event names the host accepts as a command's message channel. */
export const CHANNEL_PREFIX = 'tarvio://channel/';

function channelId(): string {
  const random = globalThis.crypto;
  if (random?.randomUUID) return random.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** A message channel from one host command to the page: pass `name` as the command's channel argument. */
export async function openChannel<T = unknown>(onMessage: (message: T) => void): Promise<{ name: string; close: Unlisten }> {
  const name = CHANNEL_PREFIX + channelId();
  const close = await listen<T>(name, (e) => onMessage(e.payload));
  return { name, close };
}

/** A URL the web view can load for a local absolute path. */
export function convertFileSrc(path: string): string {
  const bridge = host();
  if (!bridge) throw new Error(NO_HOST_MESSAGE);
  return bridge.convertFileSrc(path);
}

const MAIN_WINDOW = { label: 'main' };

/** The host's notification that the window's size or maximised state changed. */
export const WINDOW_RESIZED_EVENT = 'tarvio://resize';

export const windowControls = {
  minimize: () => invoke<null>('plugin:window|minimize', MAIN_WINDOW),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', MAIN_WINDOW),
  close: () => invoke<null>('plugin:window|close', MAIN_WINDOW),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', MAIN_WINDOW),
  startDragging: () => invoke<null>('plugin:window|start_dragging', MAIN_WINDOW),
  onResized: (handler: () => void) => listen(WINDOW_RESIZED_EVENT, () => handler())
};
