// Which file a local link names: the picked file itself when the window plays it, else (a
// Matroska or AVI file the window cannot play) a stream copy of it in MP4. Whether the window
// plays a file is found by trying: a muted element loads it until its first picture is
// decoded. The window plays Matroska with H.264 and AAC itself, so a clip is linked where it
// lies, and no copy is written beside it.
import { convertFileSrc } from '../../core/transport';
import type { LocalFileMetadata, RemuxResult } from '../../core/types';
import { capturedFile, isMatroskaOrAvi } from './dialogs';

/** How long the first picture may take before the file counts as one the window cannot play. */
export const PLAY_CHECK_MS = 15_000;

export const CHECKING_TEXT = 'Checking the video plays here…';
export const REMUXING_TEXT = 'Remuxing MKV to MP4 (no re-encode)…';

/**
 * Whether the web view decodes the file's first picture: true once it has one (with a size),
 * false on a media error or when none came within `waitMs`. The element lets the file go.
 */
export function playsInWindow(path: string, fileUrl: (path: string) => string = convertFileSrc, waitMs = PLAY_CHECK_MS): Promise<boolean> {
  if (typeof document === 'undefined') return Promise.resolve(false);
  return new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (plays: boolean) => {
      clearTimeout(timer);
      video.onloadeddata = null;
      video.onerror = null;
      video.removeAttribute('src');
      video.load();
      resolve(plays);
    };
    video.onloadeddata = () => finish(video.videoWidth > 0 && video.videoHeight > 0);
    video.onerror = () => finish(false);
    timer = setTimeout(() => finish(false), waitMs);
    try {
      video.src = fileUrl(path);
    } catch {
      finish(false);
    }
  });
}

export interface LinkedFileDeps {
  plays: (path: string) => Promise<boolean>;
  remux: (path: string) => Promise<RemuxResult>;
  metadata: (path: string) => Promise<LocalFileMetadata>;
  /** The dialog's status line while it works. */
  onStep: (text: string) => void;
}

/**
 * The file to link for the one picked: itself, unless it is a Matroska or AVI file the window
 * cannot play; then its MP4 stream copy, with the times of the picked file (the copy is new).
 */
export async function fileToLink(picked: LocalFileMetadata, deps: LinkedFileDeps): Promise<LocalFileMetadata> {
  if (!isMatroskaOrAvi(picked.file_name)) return picked;
  deps.onStep(CHECKING_TEXT);
  if (await deps.plays(picked.file_path)) return picked;
  deps.onStep(REMUXING_TEXT);
  const remux = await deps.remux(picked.file_path);
  if (remux.output_path === picked.file_path) return picked;
  return capturedFile(picked, await deps.metadata(remux.output_path));
}
