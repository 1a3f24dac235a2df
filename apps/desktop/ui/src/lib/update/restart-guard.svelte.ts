// "Restart now" while work runs: what the restart would interrupt, asked before it happens, and
// a clean stop of the capture before the restart itself.

export interface RunningWork {
  recording: boolean;
  bufferMode: boolean;
  uploading: boolean;
}

export const RESTART_QUESTION_TITLE = 'Restart now?';
export const RESTART_ANYWAY = 'Restart anyway';

/** The question's text when the restart would interrupt something, else null. */
export function restartInterrupts(work: RunningWork): string | null {
  const parts: string[] = [];
  if (work.recording && work.bufferMode) parts.push('Tarvio is buffering: the restart stops it, and footage not saved as a clip is lost.');
  else if (work.recording) parts.push('A recording is running: the restart stops it (what it recorded is kept).');
  if (work.uploading) parts.push('An upload is still running: the restart cancels it.');
  return parts.length ? parts.join(' ') : null;
}

export interface RestartSteps {
  recording: () => boolean;
  stopRecording: () => Promise<unknown>;
  restart: () => Promise<void>;
}

/** Stops a running capture the normal way, then restarts; a failed stop keeps the application running. */
export async function restartCleanly(steps: RestartSteps): Promise<void> {
  if (steps.recording()) await steps.stopRecording();
  await steps.restart();
}

/** The pane's question: asked while work runs, answered by a clean restart or by Cancel. */
export class RestartPrompt {
  question = $state<string | null>(null);
  restarting = $state(false);
  #work: () => RunningWork;
  #steps: RestartSteps;
  #showError: (error: unknown) => void;

  constructor(work: () => RunningWork, steps: RestartSteps, showError: (error: unknown) => void) {
    this.#work = work;
    this.#steps = steps;
    this.#showError = showError;
  }

  ask = () => {
    this.question = restartInterrupts(this.#work());
    if (!this.question) void this.confirm();
  };

  cancel = () => {
    this.question = null;
  };

  confirm = async () => {
    this.restarting = true;
    try {
      await restartCleanly(this.#steps);
    } catch (error) {
      this.#showError(error);
    } finally {
      this.restarting = false;
      this.question = null;
    }
  };
}
