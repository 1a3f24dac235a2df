// Stand-ins for pieces of other areas that have not landed yet; each goes when its area lands.
export const UPLOAD_NOT_BUILT = 'Uploading recordings is not built yet.';
export const LOCAL_LINK_NOT_BUILT = 'Linking recordings in local mode is not built yet.';

export interface UploadRecordingRequest {
  sessionId: string;
  memberUserId: string;
  playerName: string;
  filePath: string;
  fileName: string;
  stoppedAtEpoch: number | null;
  onTranscodeStart?: () => void;
  onTranscodeEnd?: () => void;
}

export async function uploadRecording(_request: UploadRecordingRequest): Promise<unknown> {
  throw new Error(UPLOAD_NOT_BUILT);
}

export interface LocalVideoLinkRequest {
  sessionId: string;
  memberUserId: string;
  playerName: string;
  filePath: string;
  fileName: string;
  sizeBytes: number;
  modifiedAt: string | null;
  capturedAt: string | null;
  exists: boolean;
}

export async function registerVideo(_link: LocalVideoLinkRequest): Promise<{ pull?: { id: string } | null }> {
  throw new Error(LOCAL_LINK_NOT_BUILT);
}

export function notifySessionMutated(sessionId: string, pullId: string | null): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent('tarvio:session-mutated', { detail: { sessionId, pullId } }));
}
