// Where a video record is played from and what a clip is exported from.
import type { VideoRecord } from '../api/types';

import { isLocalVideoKey, localVideoPath } from '../local/videos';

export interface VideoSources {
  /** Local mode: the records are the user's own, so "local:" keys name files to play. */
  localMode: boolean;
  /** The service origin, without a trailing "/". */
  baseUrl: string;
  /** The host's URL for a local file. */
  fileUrl: (path: string) => string;
}

/**
 * The service's storage URL of a key, each path segment encoded on its own. A key with empty,
 * "." or ".." segments names no stored file (the URL would resolve elsewhere) and gives none.
 */
export function storageUrl(baseUrl: string, key: string): string | null {
  const bare = key.replace(/^\/?storage\//, '');
  const segments = bare.split('/');
  if (!bare || segments.some((s) => s === '' || /^(\.|%2e){1,2}$/i.test(s))) return null;
  return `${baseUrl}/storage/${segments.map(encodeURIComponent).join('/')}`;
}

/** The URL the stage plays, or null when the record cannot be played here. */
export function resolveVideoUrl(video: Pick<VideoRecord, 's3_key'> | null | undefined, sources: VideoSources): string | null {
  const key = video?.s3_key;
  if (!key) return null;
  if (isLocalVideoKey(key)) {
    if (!sources.localMode) return null;
    const path = localVideoPath(key);
    return path.startsWith('/') ? sources.fileUrl(path) : null;
  }
  return storageUrl(sources.baseUrl, key);
}

/** What "Export clip" cuts from: a linked file's own path in local mode, else the storage URL. */
export function exportSource(video: Pick<VideoRecord, 's3_key' | 'state'> | null | undefined, sources: VideoSources): string | null {
  // The play rules, with a local file standing for itself rather than the host's URL of it.
  return video?.state === 'ready' ? resolveVideoUrl(video, { ...sources, fileUrl: (path) => path }) : null;
}
