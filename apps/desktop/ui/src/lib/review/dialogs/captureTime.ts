// When a local video was captured and how long it runs, from its sidecar, its length and its mtime.
import { convertFileSrc } from '../../core/transport';
import type { LocalFileMetadata } from '../../core/types';

export interface CaptureTimeEstimate {
  capturedAt: string | null;
  durationMs: number | null;
  source: 'sidecar' | 'probe-mtime' | 'mtime-only';
}

export const PROBE_TIMEOUT_MS = 4000;

type Metadata = Pick<LocalFileMetadata, 'file_path' | 'started_at_iso' | 'duration_secs' | 'modified_at_epoch_ms'>;

const validTime = (ms: number | null | undefined): ms is number => typeof ms === 'number' && Number.isFinite(ms) && ms > 0;

export async function CaptureTimeProbe(
  metadata: Metadata,
  probe: (path: string) => Promise<number | null> = probeVideoDurationMs
): Promise<CaptureTimeEstimate> {
  const started = metadata.started_at_iso || null;
  const sidecarSecs = metadata.duration_secs;
  if (started && typeof sidecarSecs === 'number' && Number.isFinite(sidecarSecs)) {
    return { capturedAt: started, durationMs: Math.round(sidecarSecs * 1000), source: 'sidecar' };
  }
  let duration: number | null;
  try {
    duration = await probe(metadata.file_path);
  } catch {
    duration = null;
  }
  if (started) return { capturedAt: started, durationMs: duration, source: 'sidecar' };
  const mtime = metadata.modified_at_epoch_ms;
  if (duration !== null && validTime(mtime)) {
    return { capturedAt: new Date(mtime - duration).toISOString(), durationMs: duration, source: 'probe-mtime' };
  }
  if (validTime(mtime)) return { capturedAt: new Date(mtime).toISOString(), durationMs: duration, source: 'mtime-only' };
  return { capturedAt: null, durationMs: duration, source: 'mtime-only' };
}

/** Whole milliseconds of a metadata duration in seconds, or null when it is not a usable length. */
export function durationMsOf(seconds: number): number | null {
  return Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : null;
}

/**
 * The length of a local video as the web view reads its metadata; null on an error or after
 * four seconds. The element lets the file go afterwards.
 */
export function probeVideoDurationMs(path: string, fileUrl: (path: string) => string = convertFileSrc): Promise<number | null> {
  if (typeof document === 'undefined') return Promise.resolve(null);
  return new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'metadata';
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (value: number | null) => {
      clearTimeout(timer);
      video.onloadedmetadata = null;
      video.onerror = null;
      video.removeAttribute('src');
      video.load();
      resolve(value);
    };
    video.onloadedmetadata = () => finish(durationMsOf(video.duration));
    video.onerror = () => finish(null);
    timer = setTimeout(() => finish(null), PROBE_TIMEOUT_MS);
    try {
      video.src = fileUrl(path);
    } catch {
      finish(null);
    }
  });
}

export function estimateLine(estimate: CaptureTimeEstimate): string {
  const d = estimate.durationMs === null ? 'duration unknown' : `${Math.round(estimate.durationMs / 60000)} min`;
  if (estimate.source === 'sidecar') return `Recording sidecar · ${d}`;
  if (estimate.source === 'probe-mtime') return `Probed · best-guess start (mtime − duration) · ${d}`;
  return `mtime only · start time unverified · ${d}`;
}
