// STAND-IN until the upload area lands in main: the names that area gives, with the smallest
// behaviour the review page needs. Replaced by imports from ../upload once it is merged.
export const SESSION_MUTATED_EVENT = 'tarvio:session-mutated';

export interface SessionMutatedDetail {
  sessionId: string;
  pullId: string | null;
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
