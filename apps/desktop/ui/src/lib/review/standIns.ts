// STAND-IN until the local-mode and upload areas land in main: the names those areas give,
// with the smallest behaviour the review page needs. Replaced by imports from ../local and
// ../upload once they are merged.
import type { PullRecord, VideoRecord } from '../api/types';
import { LocalModeStore } from '../stores/localMode.svelte';

export const SESSION_MUTATED_EVENT = 'tarvio:session-mutated';

export interface SessionMutatedDetail {
  sessionId: string;
  pullId: string | null;
}

export const isLocalMode = (): boolean => LocalModeStore.enabled;

export interface LocalVideoLink {
  sessionId: string;
  memberUserId: string;
  playerName: string;
  filePath: string;
  fileName: string;
  sizeBytes: number;
  modifiedAt: string;
  capturedAt: string | null;
  durationMs?: number | null;
  fightId?: string | null;
  exists: boolean;
}

export async function registerVideo(_link: LocalVideoLink): Promise<{ video: VideoRecord; pull: PullRecord | null }> {
  throw new Error('Local mode is not built yet.');
}

const startMs = (text: string | null | undefined) => {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : 0;
};

export function videosCoveringPull(
  pull: Pick<PullRecord, 'started_at'> & { created_at?: string | null },
  videos: VideoRecord[]
): { video: VideoRecord; offsetMs: number }[] {
  const t = startMs(pull.started_at ?? pull.created_at);
  if (!t) return [];
  return videos
    .filter((video) => {
      const start = startMs(video.captured_at);
      if (!start || t < start) return false;
      return video.duration_ms == null || t <= start + video.duration_ms;
    })
    .map((video) => ({ video, offsetMs: Math.max(0, t - startMs(video.captured_at)) }))
    .sort((a, b) => a.offsetMs - b.offsetMs);
}

export interface UploadRecordingRequest {
  sessionId: string;
  userId: string;
  playerName: string | null;
  filePath: string;
  fileName: string;
  fightId?: string | null;
  onTranscodeStart?: () => void;
  onTranscodeEnd?: () => void;
}

export async function uploadRecording(_request: UploadRecordingRequest): Promise<string> {
  throw new Error('Uploading is not built yet.');
}
