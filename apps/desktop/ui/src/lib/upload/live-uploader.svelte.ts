// LiveUploader's rule: upload each newly saved recording on its own, as "When to upload" asks;
// clips saved while an upload runs wait in a queue, in order.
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
  /** A whole buffer kept at its end is no pull: it waits on the card for the player. */
  keptBuffer?: boolean;
  sessionId: string | null;
  user: Pick<ServiceUser, 'id' | 'username'> | null;
  localMode: boolean;
}

export interface LiveUploadDeps {
  liveUpload: () => string;
  /** Takes the "Recording saved" prompt down while it offers this path. */
  dismissPrompt: (path: string) => void;
  upload: (request: UploadRecordingRequest) => Promise<unknown>;
  notify: (sessionId: string, pullId: string | null) => void;
  showError: (error: unknown, fallback: string) => void;
}

export const LIVE_UPLOAD_FALLBACK = 'Could not upload that pull';

interface QueuedClip {
  sessionId: string;
  request: UploadRecordingRequest;
}

export class LiveUploaderState {
  busy = $state(false);
  #taken = new Set<string>();
  // Clips taken while an upload runs, oldest first; each goes when the one before has ended.
  #queue: QueuedClip[] = [];
  #deps: LiveUploadDeps;

  constructor(deps: LiveUploadDeps) {
    this.#deps = deps;
  }

  /**
   * Looks at the inputs once; takes a newly offered recording that may go into the queue. The
   * promise settles when the uploads this call started have ended.
   */
  consider = async (inputs: LiveUploadInputs): Promise<void> => {
    const path = inputs.lastFilePath;
    if (!inputs.promptAvailable || !path || inputs.keptBuffer || this.#taken.has(path)) return;
    const mode = this.#deps.liveUpload();
    const { sessionId, user } = inputs;
    if (mode === 'after' || inputs.localMode || !user || !sessionId) return;
    this.#taken.add(path);
    this.#deps.dismissPrompt(path);
    this.#queue.push({
      sessionId,
      request: {
        sessionId,
        userId: user.id,
        playerName: user.username,
        filePath: path,
        fileName: inputs.lastFileName ?? 'recording.mkv',
        skipTranscode: mode === 'raw',
        stoppedAtEpochMs: inputs.lastStoppedAtEpoch
      }
    });
    await this.#drain();
  };

  // One upload at a time, in the order the clips were saved; a failure does not stop the rest.
  async #drain() {
    if (this.busy) return;
    this.busy = true;
    try {
      for (let next = this.#queue.shift(); next; next = this.#queue.shift()) {
        try {
          await this.#deps.upload(next.request);
          this.#deps.notify(next.sessionId, null);
        } catch (error) {
          this.#taken.delete(next.request.filePath);
          this.#deps.showError(error, LIVE_UPLOAD_FALLBACK);
        }
      }
    } finally {
      this.busy = false;
    }
  }
}

export const liveUploadDeps = (dismissPrompt: (path: string) => void): LiveUploadDeps => ({
  liveUpload: () => loadRecordingDefaults().liveUpload,
  dismissPrompt,
  upload: (request) => uploadRecording(request),
  notify: notifySessionMutated,
  showError: (error, fallback) => ToastStore.fromError(error, fallback)
});
