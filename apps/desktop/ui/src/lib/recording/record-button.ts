// The sidebar Record button's start: the process check, the configuration from the stored
// preferences, and the message that follows.
import type { GameDefinition } from '../api/types';
import type { RecordingConfig, RecordingStatus } from '../core';
import { gameCapabilities, gameVocabulary } from '../text/vocabulary';
import { buildRecordingConfig, loadRecordingDefaults } from './defaults';
import { rejectionText } from './format';

export const STOP_FAILED_TITLE = 'Failed to stop recording';

/** Stops the recording from the bar or the Record button; a failure is shown, and the recording goes on. */
export async function stopShowingFailure(stop: () => Promise<unknown>, showError: (title: string, body: string) => void): Promise<void> {
  try {
    await stop();
  } catch (error) {
    showError(STOP_FAILED_TITLE, rejectionText(error));
  }
}

export interface StartMessage {
  tone: 'info' | 'success';
  title: string;
  body?: string;
}

/** What the user is told after a start, given whether the game's process was found. */
export function startMessage(config: RecordingConfig, game: GameDefinition | null, processRunning: boolean | null): StartMessage {
  const title = config.buffer_mode ? 'Buffering started' : 'Recording started';
  const words = gameVocabulary(game);
  if (processRunning === false) {
    const name = game?.display_name || 'The game';
    return {
      tone: 'info',
      title,
      body: `${name} is not running, so ${words.segment_plural} will not be clipped automatically — use Save buffer in the recording bar.`
    };
  }
  if (config.buffer_mode && gameCapabilities(game).event_sources.length > 0) {
    return { tone: 'success', title, body: `Clips will be saved automatically when a ${words.segment} is detected.` };
  }
  return { tone: 'success', title };
}

export interface RecordStartDeps {
  isGameProcessRunning: (hint: string) => Promise<boolean>;
  start: (config: RecordingConfig) => Promise<RecordingStatus>;
}

/** Starts a recording for the active group's game; rejects with the failure of any step. */
export async function startFromRecordButton(game: GameDefinition | null, deps: RecordStartDeps): Promise<StartMessage> {
  const hint = game?.default_process_hint;
  const running = hint ? await deps.isGameProcessRunning(hint) : null;
  const config = buildRecordingConfig(loadRecordingDefaults());
  await deps.start(config);
  return startMessage(config, game, running);
}
