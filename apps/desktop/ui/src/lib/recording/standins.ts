// Stand-ins for pieces of other areas that have not landed yet; each goes when its area lands.
export const UPLOAD_NOT_BUILT = 'Uploading recordings is not built yet.';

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

export function notifySessionMutated(sessionId: string, pullId: string | null): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent('tarvio:session-mutated', { detail: { sessionId, pullId } }));
}
