// Pure rules of the settings page: dirtiness, headings, readout texts and tones.
import type { ActStatus, GameProcessStatus } from '../core/types';
import type { GameDefinition } from '../api/types';
import { errorMessage } from '../stores/toast.svelte';
import { gameCapabilities, gameVocabulary } from '../ui/vocabulary';

export type StatusTone = 'healthy' | 'idle';

/** True when both copies exist and some key of the saved copy differs from the working copy's. */
export function isDirty<T extends object>(saved: T | null, working: T | null): boolean {
  if (!saved || !working) return false;
  const before = saved as Record<string, unknown>;
  const after = working as Record<string, unknown>;
  return Object.keys(before).some((key) => !Object.is(before[key], after[key]));
}

export function sectionHeading(index: number, eyebrow: string): string {
  return `${String(index + 1).padStart(2, '0')} · ${eyebrow}`;
}

export function statusTone(present: boolean, attached: boolean): StatusTone {
  return present && attached ? 'healthy' : 'idle';
}

export function gameReadout(status: GameProcessStatus | null): string {
  if (!status) return 'Checking…';
  if (!status.configured) return 'No path configured';
  if (status.running) return `Attached · pid ${status.pid}`;
  return 'Game is not running';
}

export function watcherReadout(status: ActStatus | null): string {
  if (!status) return 'Checking…';
  if (status.active_source === 'websocket' && status.ws_connected) return `Connected · ${status.ws_url}`;
  if (status.active_source === 'file' && status.active) {
    return `Tailing · ${status.dir}${status.using_default ? ' (auto-detected)' : ''}`;
  }
  if (status.source_pref === 'websocket') return `Waiting for IINACT / OverlayPlugin at ${status.ws_url}`;
  if (status.source_pref === 'file') return 'No Network_*.log found — set the directory above';
  return 'Waiting — no websocket and no log file yet';
}

/** The auto-record switch reads on only while buffer mode is on too. */
export const autoRecordShown = (defaults: { autoRecordOnFfxiv?: unknown; bufferMode?: unknown }) =>
  defaults.autoRecordOnFfxiv === true && defaults.bufferMode === true;

export type ContentMode = 'classifier' | 'adapter';

export function contentMode(game: GameDefinition | null): ContentMode {
  return gameCapabilities(game).has_content_catalog ? 'classifier' : 'adapter';
}

export function adapterReadout(game: GameDefinition | null): string {
  return game ? `${game.key} adapter · classifier not provided` : 'unknown';
}

export function adapterDescription(game: GameDefinition | null): string {
  const segment = gameVocabulary(game).segment;
  return `This game exposes no content list to filter, so Tarvio records every ${segment} the adapter reports and lets you throw away what you don't want. Nothing to configure here.`;
}

/** A failure as the settings sections show it: an error's message, else the value as text. */
export function failureText(error: unknown): string {
  return errorMessage(error, String);
}
