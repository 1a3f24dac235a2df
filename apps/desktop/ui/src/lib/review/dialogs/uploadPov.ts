// Service mode of "Upload POV": transcode the picked file as the upload-quality setting asks,
// hand it to the upload pipeline with only the chosen pull, and remove the transcoded copy.
import type { LocalFileMetadata, TranscodeRequest, TranscodeResult } from '../../core/types';
import { sendAtUploadQuality, type TranscodeStep } from '../../upload/transcoded-copy';

export interface PovUploadRequest {
  sessionId: string;
  memberUserId: string;
  playerName: string;
  file: Pick<LocalFileMetadata, 'file_path' | 'file_name'>;
  fightId: string | null;
  onTranscodeStart?: () => void;
  onTranscodeEnd?: () => void;
}

export interface PovUploadDeps<F> {
  preset: () => Omit<TranscodeRequest, 'inputPath'> | null;
  transcode: (request: TranscodeRequest) => Promise<TranscodeResult>;
  /** The upload file the host sends from disk, named and typed after the picked file. */
  fileFor: (path: string, name: string) => Promise<F>;
  upload: (sessionId: string, memberUserId: string, playerName: string, file: F, meta: { fightId: string | null }) => Promise<string>;
  removeCopy: (path: string) => Promise<unknown>;
}

/** Completes with the video id once the upload has finished; fails with the first failure. */
export async function uploadPickedPov<F>(request: PovUploadRequest, deps: PovUploadDeps<F>): Promise<string> {
  const step: TranscodeStep = {
    preset: deps.preset(),
    transcode: deps.transcode,
    removeCopy: deps.removeCopy,
    onCopyLeft: () => console.warn('Failed to clean up transcoded upload copy'),
    onTranscodeStart: request.onTranscodeStart,
    onTranscodeEnd: request.onTranscodeEnd
  };
  return sendAtUploadQuality(request.file.file_path, step, async (path) => {
    const file = await deps.fileFor(path, request.file.file_name);
    return deps.upload(request.sessionId, request.memberUserId, request.playerName, file, { fightId: request.fightId });
  });
}
