// STAND-IN until the upload area lands in main: the names that area gives, with the smallest
// behaviour the review page needs. Replaced by imports from ../upload once it is merged.
export const SESSION_MUTATED_EVENT = 'tarvio:session-mutated';

export interface SessionMutatedDetail {
  sessionId: string;
  pullId: string | null;
}

export function videoMimeType(fileName: string): string {
  const name = fileName.toLowerCase();
  if (name.endsWith('.mp4')) return 'video/mp4';
  if (name.endsWith('.mov')) return 'video/quicktime';
  if (name.endsWith('.webm')) return 'video/webm';
  return 'video/x-matroska';
}

export async function pickedFileForUpload(path: string, name: string, type: string): Promise<object> {
  return { path, name, type };
}

export const UploadStore = {
  upload: async (_session: string, _member: string, _player: string, _file: object, _meta: object): Promise<string> => {
    throw new Error('Uploading is not built yet.');
  }
};
