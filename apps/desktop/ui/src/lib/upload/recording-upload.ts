// uploadRecording: a saved clip or stopped recording becomes one POV video of a session.
import { CoreBridge, type RecordingMeta, type TranscodeRequest, type TranscodeResult } from '../core';
import { loadRecordingDefaults, uploadTranscodePreset } from '../recording/defaults';
import { captureTime, videoMimeType } from './rules';
import { sendAtUploadQuality, type TranscodeStep } from './transcoded-copy';
import { UploadStore, type UploadStoreClass } from './store.svelte';
import type { DiskUploadFile } from './transport';

export interface UploadRecordingRequest {
  sessionId: string;
  userId: string;
  playerName: string | null;
  filePath: string;
  fileName: string;
  skipTranscode?: boolean;
  stoppedAtEpochMs?: number | null;
  onTranscodeStart?: () => void;
  onTranscodeEnd?: () => void;
}

export interface RecordingUploadDeps {
  store: Pick<UploadStoreClass, 'upload'>;
  transcode: (request: TranscodeRequest) => Promise<TranscodeResult>;
  /** The size of the file to send, after the host's read checks (a recording still in progress is refused). */
  checkFile: (path: string) => Promise<{ size_bytes: number }>;
  readMeta: (path: string) => Promise<RecordingMeta | null>;
  removeCopy: (path: string) => Promise<unknown>;
  uploadQuality: () => string;
}

const realDeps = (): RecordingUploadDeps => ({
  store: UploadStore,
  transcode: CoreBridge.transcodeForUpload,
  checkFile: (path) => CoreBridge.checkUploadFile(path, 'recording'),
  readMeta: CoreBridge.getRecordingMeta,
  removeCopy: CoreBridge.deleteRecordingFile,
  uploadQuality: () => loadRecordingDefaults().uploadQuality
});

async function readSidecar(deps: RecordingUploadDeps, path: string): Promise<RecordingMeta | null> {
  try {
    return (await deps.readMeta(path)) ?? null;
  } catch (error) {
    console.warn('Failed to read recording sidecar', error);
    return null;
  }
}

/** Completes with the video id once the service has the video; fails with the first failure. */
export async function uploadRecording(request: UploadRecordingRequest, overrides: Partial<RecordingUploadDeps> = {}) {
  const deps = { ...realDeps(), ...overrides };
  const step: TranscodeStep = {
    preset: request.skipTranscode ? null : uploadTranscodePreset(deps.uploadQuality()),
    transcode: deps.transcode,
    removeCopy: deps.removeCopy,
    onCopyLeft: (error) => console.warn('Failed to clean up transcoded upload copy', error),
    onTranscodeStart: request.onTranscodeStart,
    onTranscodeEnd: request.onTranscodeEnd
  };
  return sendAtUploadQuality(request.filePath, step, async (uploadPath) => {
    const { size_bytes } = await deps.checkFile(uploadPath);
    // Name and type follow the recorded file, also when the bytes are the transcoded copy.
    const file: DiskUploadFile = {
      kind: 'disk',
      path: uploadPath,
      name: request.fileName,
      type: videoMimeType(request.fileName),
      size: size_bytes,
      source: 'recording'
    };
    const meta = await readSidecar(deps, request.filePath);
    return deps.store.upload(request.sessionId, request.userId, request.playerName, file, {
      fightId: null,
      capturedAt: captureTime(meta, request.stoppedAtEpochMs),
      zoneId: meta?.zone_id ?? null,
      zoneName: meta?.zone_name ?? null,
      segmentStatus: meta?.segment_outcome ?? null,
      segmentIndex: meta?.segment_index ?? null
    });
  });
}
