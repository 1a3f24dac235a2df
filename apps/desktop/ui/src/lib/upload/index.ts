// The upload pipeline, the live uploader and the live combat-log stream.
export { UploadStore, UploadStoreClass, ALREADY_UPLOADING, type UploadMeta, type UploadStatus } from './store.svelte';
export { uploadRecording, type UploadRecordingRequest } from './recording-upload';
export { videoMimeType, UPLOAD_FAILED } from './rules';
export { notifySessionMutated, SESSION_MUTATED_EVENT, type SessionMutatedDetail } from './events';
export { pickedFileForUpload, type UploadFile, type DiskUploadFile } from './transport';
export { type PendingSegment } from './live-stream';
export { default as UploadToast } from './UploadToast.svelte';
export { default as LiveUploader } from './LiveUploader.svelte';
export { default as LiveActStream } from './LiveActStream.svelte';
