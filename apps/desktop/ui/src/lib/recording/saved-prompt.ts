// The "Recording saved" prompt's action: link the offered file to the open session (local
// mode) or upload it there.
import type { ServiceUser } from '../api/types';
import type { LocalFileMetadata } from '../core';
import { errorMessage } from '../text/errors';
import { epochMsToIso } from './format';
import type { LocalVideoLink } from '../local';
import type { UploadRecordingRequest } from '../upload';

export interface OfferedRecording {
  lastFilePath: string | null;
  lastFileName: string | null;
  lastStoppedAtEpoch: number | null;
  /** Takes the prompt down while it still offers that path. */
  dismissPrompt: (path: string) => void;
}

export interface PromptActionDeps {
  localMode: boolean;
  getFileMetadata: (path: string) => Promise<LocalFileMetadata>;
  registerVideo: (link: LocalVideoLink) => Promise<{ pull?: { id?: unknown } | null } | null | undefined>;
  uploadRecording: (request: UploadRecordingRequest) => Promise<unknown>;
  notifySessionMutated: (sessionId: string, pullId: string | null) => void;
  setTranscoding: (on: boolean) => void;
}

const sidecarLength = (seconds: number | null | undefined) =>
  typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? { durationMs: Math.round(seconds * 1000) } : {};

/**
 * Links or uploads the recording the prompt offers, then takes the prompt down unless a newer
 * recording is offered by then. Rejects with the text to show.
 */
export async function sendOfferedRecording(
  sessionId: string,
  user: Pick<ServiceUser, 'id' | 'username'>,
  offered: OfferedRecording,
  deps: PromptActionDeps
): Promise<void> {
  // The recording as offered at the press: a newer clip may be offered while this one goes.
  const { lastFilePath: filePath, lastFileName, lastStoppedAtEpoch } = offered;
  if (!filePath) return;
  try {
    if (deps.localMode) {
      const meta = await deps.getFileMetadata(filePath);
      const linked = await deps.registerVideo({
        sessionId,
        memberUserId: user.id,
        playerName: user.username,
        filePath: meta.file_path,
        fileName: meta.file_name,
        sizeBytes: meta.size_bytes,
        modifiedAt: epochMsToIso(meta.modified_at_epoch_ms),
        // A clip starts well before it is saved: its sidecar knows when, and for how long, so
        // the link covers the fight it was cut around.
        capturedAt: meta.started_at_iso || epochMsToIso(lastStoppedAtEpoch),
        ...sidecarLength(meta.duration_secs),
        exists: true
      });
      const pullId = linked?.pull?.id;
      deps.notifySessionMutated(sessionId, typeof pullId === 'string' ? pullId : null);
    } else {
      await deps.uploadRecording({
        sessionId,
        userId: user.id,
        playerName: user.username,
        filePath,
        fileName: lastFileName ?? 'recording.mkv',
        stoppedAtEpochMs: lastStoppedAtEpoch,
        onTranscodeStart: () => deps.setTranscoding(true),
        onTranscodeEnd: () => deps.setTranscoding(false)
      });
      deps.notifySessionMutated(sessionId, null);
    }
    offered.dismissPrompt(filePath);
  } catch (error) {
    const text = typeof error === 'string' ? error.trim() : errorMessage(error);
    throw text || (deps.localMode ? 'Failed to link recording' : 'Failed to start upload');
  } finally {
    deps.setTranscoding(false);
  }
}
