// Sending a video at upload quality: transcode it first when a preset asks for it, send the result,
// and remove the transcoded copy afterwards, whether the sending worked or not.
import type { TranscodeRequest, TranscodeResult } from '../core/types';

export interface TranscodeStep {
  /** What the upload-quality setting asks of the transcoder, or null to send the file as it is. */
  preset: Omit<TranscodeRequest, 'inputPath'> | null;
  transcode: (request: TranscodeRequest) => Promise<TranscodeResult>;
  removeCopy: (path: string) => Promise<unknown>;
  /** A copy that could not be removed is only reported, never a failure of the upload. */
  onCopyLeft: (error: unknown) => void;
  onTranscodeStart?: () => void;
  onTranscodeEnd?: () => void;
}

/** Completes with what `send` gave for the path to send (the input or its transcoded copy). */
export async function sendAtUploadQuality<T>(inputPath: string, step: TranscodeStep, send: (path: string) => Promise<T>): Promise<T> {
  let path = inputPath;
  let copy: string | null = null;
  try {
    if (step.preset) {
      step.onTranscodeStart?.();
      try {
        const result = await step.transcode({ inputPath, ...step.preset });
        path = result.output_path;
        if (result.transcoded) copy = result.output_path;
      } finally {
        step.onTranscodeEnd?.();
      }
    }
    return await send(path);
  } finally {
    if (copy) step.removeCopy(copy).catch(step.onCopyLeft);
  }
}
