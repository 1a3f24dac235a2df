// Rules of the Upload POV and Export clip dialogs.
import type { GroupMember } from '../../api/types';
import type { LocalFileMetadata } from '../../core/types';
import type { CaptureTimeEstimate } from './captureTime';
import { findMember, povLabel } from '../format';
import type { LocalVideoLink } from '../localMode';

/** The clip proposed when the dialog opens: from 5 s before the playhead, a sixth of the pull (5 to 60 s). */
export function exportDefaults(playhead: number, duration: number): { start: number; length: number } {
  return { start: Math.max(0, playhead - 5), length: Math.min(60, Math.max(5, Math.round(duration / 6))) };
}

/** Why a clip range cannot be exported, or null when it can. */
export function clipRangeError(start: unknown, length: unknown): string | null {
  const s = typeof start === 'number' ? start : NaN;
  const l = typeof length === 'number' ? length : NaN;
  if (!Number.isFinite(s) || s < 0) return 'Start must be a number of seconds, 0 or more.';
  if (!Number.isFinite(l) || l < 1) return 'Length must be a number of seconds, 1 or more.';
  return null;
}

export const NO_FOOTAGE_TEXT = 'The active POV has no video in this stretch of the pull.';

/** The core's own words when it gave any, so the user can act on them; else the fixed text. */
export function exportFailureText(failure: unknown): string {
  if (failure instanceof Error && failure.message.trim()) return failure.message;
  if (typeof failure === 'string' && failure.trim()) return `Export failed: ${failure.trim()}`;
  return 'Export failed';
}

export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message) return failure.message;
  if (typeof failure === 'string' && failure) return failure;
  return fallback;
}

/** The name a POV is uploaded or linked under. */
export const playerNameFor = (members: GroupMember[], userId: string) => povLabel(findMember(members, userId));

export const isMatroskaOrAvi = (name: string) => /\.(mkv|avi)$/i.test(name);

/**
 * The file a link names: the playable copy (a remux of an MKV or AVI, or the file itself), with
 * the times of the file the user picked. A remux is written now, so its own modification time
 * says nothing of when the video was captured, and its sidecar is the original's.
 */
export function capturedFile(original: LocalFileMetadata, playable: LocalFileMetadata): LocalFileMetadata {
  const times: Partial<LocalFileMetadata> = { modified_at_epoch_ms: original.modified_at_epoch_ms };
  if (original.started_at_iso) times.started_at_iso = original.started_at_iso;
  if (original.duration_secs !== undefined && original.duration_secs !== null) times.duration_secs = original.duration_secs;
  return { ...playable, ...times };
}

export function localLink(
  file: LocalFileMetadata,
  estimate: CaptureTimeEstimate | null,
  sessionId: string,
  memberUserId: string,
  playerName: string,
  fightId: string | null
): LocalVideoLink {
  const mtime = file.modified_at_epoch_ms;
  const modifiedAt = new Date(Number.isFinite(mtime) ? mtime : Date.now()).toISOString();
  return {
    sessionId,
    memberUserId,
    playerName,
    filePath: file.file_path,
    fileName: file.file_name,
    sizeBytes: file.size_bytes,
    modifiedAt,
    capturedAt: estimate?.capturedAt ?? modifiedAt,
    durationMs: estimate?.durationMs ?? null,
    fightId,
    exists: true
  };
}

/** "12.3 MB" for a byte count. */
export const megabytes = (bytes: number) => `${(bytes / 1048576).toFixed(1)} MB`;
