// The "Recording saved" prompt's action: link the offered file to the open session (local
// mode) or upload it there.
import type { ServiceUser } from '../api/types';
import type { LocalFileMetadata } from '../core';
import { errorMessage } from '../ui/errors';
import { epochMsToIso } from './format';
import type { LocalVideoLink } from '../local';
import type { UploadRecordingRequest } from '../upload';

export interface OfferedRecording {
  lastFilePath: string | null;
  lastFileName: string | null;
  lastStoppedAtEpoch: number | null;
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

/** Resolves when the file was linked or uploaded; rejects with the text to show otherwise. */
export async function sendOfferedRecording(
  sessionId: string,
  user: Pick<ServiceUser, 'id' | 'username'>,
  offered: OfferedRecording,
  deps: PromptActionDeps
): Promise<void> {
  const filePath = offered.lastFilePath;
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
        capturedAt: meta.started_at_iso || epochMsToIso(offered.lastStoppedAtEpoch),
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
        fileName: offered.lastFileName ?? 'recording.mkv',
        stoppedAtEpochMs: offered.lastStoppedAtEpoch,
        onTranscodeStart: () => deps.setTranscoding(true),
        onTranscodeEnd: () => deps.setTranscoding(false)
      });
      deps.notifySessionMutated(sessionId, null);
    }
  } catch (error) {
    const text = typeof error === 'string' ? error.trim() : errorMessage(error);
    throw text || (deps.localMode ? 'Failed to link recording' : 'Failed to start upload');
  } finally {
    deps.setTranscoding(false);
  }
}
