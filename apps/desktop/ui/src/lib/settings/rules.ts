// Pure rules of the settings page: dirtiness, headings, readout texts and tones.
import type { ActStatus, GameProcessStatus } from '../core/types';
import type { GameDefinition } from '../api/types';
import { errorMessage } from '../stores/toast.svelte';
import { gameCapabilities, gameVocabulary } from '../text/vocabulary';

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

/**
 * What the combat-log watcher does now: the feed it reads, the file it tails, or what it waits
 * for. The file the tail follows wins over the source being tried at the moment, since the
 * automatic source tries the websocket again now and then while it tails the log.
 */
export function watcherReadout(status: ActStatus | null): string {
  if (!status) return 'Checking…';
  if (status.active_source === 'websocket' && status.ws_connected) return `Connected · ${status.ws_url}`;
  const detected = status.using_default ? ' (auto-detected)' : '';
  if (status.log_file) return `Tailing · ${status.log_file}${detected}`;
  const tailing = status.active_source === 'file' && status.active;
  // A core that does not name the file tells only the folder it follows.
  if (tailing && status.log_file === undefined) return `Tailing · ${status.dir}${detected}`;
  if (!status.active_game && !status.pending_games) return 'Waiting for the game — the log is read while it runs';
  if (tailing && status.dir) return `Waiting for a Network_*.log in ${status.dir}`;
  if (status.source_pref === 'websocket') return `Waiting for IINACT / OverlayPlugin at ${status.ws_url}`;
  if (status.source_pref === 'file') return 'No Network_*.log found — set the directory above';
  return 'Waiting — no websocket and no log file yet';
}

/** The watcher's readout is healthy while it reads a feed or tails a file. */
export function watcherTone(status: ActStatus | null): StatusTone {
  if (!status) return 'idle';
  const reading =
    (status.active_source === 'websocket' && status.ws_connected) ||
    !!status.log_file ||
    (status.log_file === undefined && status.active_source === 'file' && status.active);
  return reading ? 'healthy' : 'idle';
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
