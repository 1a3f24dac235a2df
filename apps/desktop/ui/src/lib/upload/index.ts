// The upload pipeline, the live uploader and the live combat-log stream.
export { UploadStore, UploadStoreClass, ALREADY_UPLOADING, type UploadMeta, type UploadStatus } from './store.svelte';
export { uploadRecording, type UploadRecordingRequest } from './recording-upload';
export { videoMimeType, UPLOAD_FAILED, sessionIdFromPath } from './rules';
export { notifySessionMutated, SESSION_MUTATED_EVENT, type SessionMutatedDetail } from './events';
export type { UploadFile, DiskUploadFile } from './transport';
