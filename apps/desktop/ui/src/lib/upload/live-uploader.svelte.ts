// LiveUploader's rule: upload each newly saved recording on its own, as "When to upload" asks.
import type { ServiceUser } from '../api/types';
import { loadRecordingDefaults } from '../recording/defaults';
import { ToastStore } from '../stores/toast.svelte';
import { notifySessionMutated } from './events';
import { uploadRecording, type UploadRecordingRequest } from './recording-upload';

export interface LiveUploadInputs {
  promptAvailable: boolean;
  lastFilePath: string | null;
  lastFileName: string | null;
  lastStoppedAtEpoch: number | null;
  sessionId: string | null;
  user: Pick<ServiceUser, 'id' | 'username'> | null;
  localMode: boolean;
}

export interface LiveUploadDeps {
  liveUpload: () => string;
  dismissPrompt: () => void;
  upload: (request: UploadRecordingRequest) => Promise<unknown>;
  notify: (sessionId: string, pullId: string | null) => void;
  showError: (error: unknown, fallback: string) => void;
}

export const LIVE_UPLOAD_FALLBACK = 'Could not upload that pull';

export class LiveUploaderState {
  busy = $state(false);
  #taken: string | null = null;
  #deps: LiveUploadDeps;

  constructor(deps: LiveUploadDeps) {
    this.#deps = deps;
  }

  /** Looks at the inputs once; starts an upload when a new recording is offered and may go. */
  consider = async (inputs: LiveUploadInputs): Promise<void> => {
    const path = inputs.lastFilePath;
    if (!inputs.promptAvailable || !path || path === this.#taken || this.busy) return;
    const mode = this.#deps.liveUpload();
    const { sessionId, user } = inputs;
    if (mode === 'after' || inputs.localMode || !user || !sessionId) return;
    this.#taken = path;
    this.busy = true;
    this.#deps.dismissPrompt();
    try {
      await this.#deps.upload({
        sessionId,
        userId: user.id,
        playerName: user.username,
        filePath: path,
        fileName: inputs.lastFileName ?? 'recording.mkv',
        skipTranscode: mode === 'raw',
        stoppedAtEpochMs: inputs.lastStoppedAtEpoch
      });
      this.#deps.notify(sessionId, null);
    } catch (error) {
      this.#taken = null;
      this.#deps.showError(error, LIVE_UPLOAD_FALLBACK);
    } finally {
      this.busy = false;
    }
  };
}

export const liveUploadDeps = (dismissPrompt: () => void): LiveUploadDeps => ({
  liveUpload: () => loadRecordingDefaults().liveUpload,
  dismissPrompt,
  upload: (request) => uploadRecording(request),
  notify: notifySessionMutated,
  showError: (error, fallback) => ToastStore.fromError(error, fallback)
});
