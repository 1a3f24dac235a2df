// Small text rules of the recording controls.
import { errorMessage } from '../stores/toast.svelte';

/** The text after the last "/" or "\", or the whole text when there is neither. */
export function lastPathComponent(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}

/** Elapsed seconds as minutes and seconds, each at least two digits: 00:00, 09:05, 125:07. */
export function formatElapsed(totalSecs: number): string {
  const secs = Math.max(0, Math.floor(totalSecs));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(secs / 60))}:${two(secs % 60)}`;
}

/** Label of the bar's Save button for a window of `seconds`. */
export function saveButtonLabel(seconds: number): string {
  if (seconds >= 60) return `Save last ${Math.round(seconds / 60)} min`;
  return `Save last ${seconds}s`;
}

export type TriggerTone = 'combat' | 'waiting' | 'idle';

/** How often the bar asks whether the game integration has become active. */
export const INTEGRATION_POLL_MS = 3000;

/** The bar's line about what will trigger a clip, and how it is styled. */
export function triggerLine(inCombat: boolean, zone: string | null, integrationActive: boolean): { text: string; tone: TriggerTone } {
  if (inCombat) return { text: zone ? `In combat · ${zone}` : 'In combat', tone: 'combat' };
  if (integrationActive) return { text: 'Waiting for combat…', tone: 'waiting' };
  return { text: 'No game events yet', tone: 'idle' };
}

/** The session id of a session review path ("/static/{group}/session/{id}"), or null. */
export function sessionIdFromPath(path: string): string | null {
  const match = /^\/static\/[^/?#]+\/session\/([^/?#]+)/.exec(path);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}

/** Milliseconds since the epoch as ISO text, or null when there is none. */
export const epochMsToIso = (ms: number | null | undefined): string | null =>
  ms === null || ms === undefined || !Number.isFinite(ms) ? null : new Date(ms).toISOString();

/** Turns a rejection into text: an Error's message, else the value itself as text. */
export const rejectionText = (error: unknown): string => (error instanceof Error ? error.message : errorMessage(error) || String(error));

/**
 * A file name cut where a line may break: after each "_", "-" or space, so a long name wraps
 * between its words and never inside its extension.
 */
export function fileNameBreaks(name: string): string[] {
  return name.split(/(?<=[_\- ])/).filter(Boolean);
}
