// Pure rules of the upload pipeline: file types, refused-upload messages, capture time.
import type { RecordingMeta } from '../core';

/** MIME type of an uploaded video, from its file name. */
export function videoMimeType(fileName: string): string {
  const name = fileName.toLowerCase();
  if (name.endsWith('.mp4')) return 'video/mp4';
  if (name.endsWith('.mov')) return 'video/quicktime';
  if (name.endsWith('.webm')) return 'video/webm';
  return 'video/x-matroska';
}

export const UPLOAD_FAILED = 'Upload failed';

/** The message of a transfer the service answered with a status outside 200..299. */
export function refusedUploadMessage(status: number, statusText: string, body: string): string {
  if (body !== '') {
    let parsed: unknown;
    let isJson = true;
    try {
      parsed = JSON.parse(body);
    } catch {
      isJson = false;
    }
    if (isJson) {
      const message = (parsed as { message?: unknown } | null)?.message;
      if (typeof message === 'string' && message.trim() !== '') return message;
    } else if (body.trim() !== '') {
      return body.trim();
    }
  }
  if (statusText) return statusText;
  return `Upload failed with status ${status}`;
}

/** A failure's own message when it has one, else "Upload failed". */
export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return UPLOAD_FAILED;
}

/** When the video was captured: the fight's start from the sidecar, else the stop or save time. */
export function captureTime(meta: RecordingMeta | null, stoppedAtEpochMs: number | null | undefined): string | null {
  if (meta?.combat_started_at_utc) return meta.combat_started_at_utc;
  if (stoppedAtEpochMs) return new Date(stoppedAtEpochMs).toISOString();
  return null;
}
