// CoreBridge: one thin wrapper per core command the interface uses, and the core's events.
import { invoke, listen, type HostEvent, type Unlisten } from './transport';
import type {
  ActStatus,
  AppSettings,
  DiskUploadAnswer,
  ExportClipRequest,
  GameProcessStatus,
  LocalFileMetadata,
  LogStream,
  RecentRecording,
  RecordingConfig,
  RecordingMeta,
  RecordingSourceCatalog,
  RecordingStatus,
  RemuxResult,
  SaveBufferOptions,
  SegmentEnded,
  SegmentStarted,
  StoredTokens,
  TranscodeRequest,
  TranscodeResult,
  UploadCheck,
  UploadProgress
} from './types';

export type { DiskUploadAnswer, LogStream };

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

/** Raw-byte answers may arrive as an ArrayBuffer or as a plain array of byte values. */
export function toArrayBuffer(value: unknown): ArrayBuffer {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) {
    const view = value as ArrayBufferView;
    return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice().buffer;
  }
  if (Array.isArray(value)) return Uint8Array.from(value as number[]).buffer;
  throw new Error('The core answered no bytes.');
}

export function storeTokens(token: string | null, refreshToken?: string | null): Promise<unknown> {
  return invoke('store_tokens', { token, refreshToken: orNull(refreshToken) });
}

export const getStoredTokens = () => invoke<StoredTokens>('get_stored_tokens');
export const clearToken = () => invoke<null>('clear_token');

export const startRecording = (config?: RecordingConfig | null, autoStarted = false) =>
  invoke<RecordingStatus>('start_recording', { config: orNull(config), autoStarted });
export const stopRecording = () => invoke<RecordingStatus>('stop_recording');

export function saveBuffer(seconds: number, options: SaveBufferOptions = {}): Promise<string> {
  return invoke<string>('save_buffer', {
    seconds,
    label: orNull(options.label),
    combatStartedAtUtc: orNull(options.combatStartedAtUtc),
    combatEndedAtUtc: orNull(options.combatEndedAtUtc),
    zoneId: orNull(options.zoneId),
    zoneName: orNull(options.zoneName),
    segmentOutcome: orNull(options.outcome),
    segmentIndex: orNull(options.index)
  });
}

export const getRecordingSources = () => invoke<RecordingSourceCatalog>('get_recording_sources');
/** With a configuration, the core takes its recordings root as its own while no recording runs. */
export const getRecordingStatus = (config?: RecordingConfig | null) =>
  invoke<RecordingStatus>('get_recording_status', config ? { config } : {});

export async function getRecentRecordings(): Promise<RecentRecording[]> {
  return (await invoke<RecentRecording[] | null>('get_recent_recordings')) ?? [];
}

export const getFileMetadata = (filePath: string) => invoke<LocalFileMetadata>('get_file_metadata', { filePath });
export const getRecordingMeta = (filePath: string) => invoke<RecordingMeta | null>('get_recording_meta', { filePath });

export const openLogStream = (filePath: string) => invoke<LogStream>('plugin:log_stream|open', { filePath });
/** The log's next chunk of raw bytes; an empty one is its end. */
export async function readLogChunk(streamId: number): Promise<ArrayBuffer> {
  return toArrayBuffer(await invoke('plugin:log_stream|read', { streamId }));
}
export const closeLogStream = (streamId: number) => invoke<null>('plugin:log_stream|close', { streamId });

export async function readRecordingFile(filePath?: string | null): Promise<ArrayBuffer> {
  return toArrayBuffer(await invoke('read_recording_file', { filePath: orNull(filePath) }));
}

export function exportClip(request: ExportClipRequest): Promise<string> {
  return invoke<string>('export_clip', {
    inputUrl: request.inputUrl,
    startSecs: request.startSecs,
    durationSecs: request.durationSecs,
    outputPath: request.outputPath
  });
}

export const remuxToMp4 = (filePath: string) => invoke<RemuxResult>('remux_to_mp4', { filePath });

export function transcodeForUpload(request: TranscodeRequest): Promise<TranscodeResult> {
  return invoke<TranscodeResult>('transcode_for_upload', {
    inputPath: request.inputPath,
    crf: orNull(request.crf),
    maxHeight: orNull(request.maxHeight),
    audioBitrateKbps: orNull(request.audioBitrateKbps)
  });
}

export const deleteRecordingFile = (filePath: string) => invoke<null>('delete_recording_file', { filePath });

export async function readFileBytes(filePath: string): Promise<ArrayBuffer> {
  return toArrayBuffer(await invoke('read_file_bytes', { filePath }));
}

// Uploads from disk: the host streams the file in one multipart request and reports progress.
export interface DiskUploadRequest {
  url: string;
  filePath: string;
  fileName: string;
  mimeType: string;
  authorization: string | null;
  source: 'recording' | 'file';
}

export const UPLOAD_PROGRESS = 'upload-progress';
let nextUploadId = 1;

/** Size of a file the host would upload, after the same checks as the upload itself. */
export const checkUploadFile = (filePath: string, source: 'recording' | 'file') =>
  invoke<UploadCheck>('plugin:upload|check', { filePath, source });

export async function uploadFromDisk(
  request: DiskUploadRequest,
  onProgress: (loaded: number, total: number) => void
): Promise<DiskUploadAnswer> {
  const uploadId = nextUploadId++;
  const release = await listen<UploadProgress>(UPLOAD_PROGRESS, ({ payload }) => {
    if (payload?.upload_id === uploadId) onProgress(payload.loaded, payload.total);
  });
  try {
    return await invoke<DiskUploadAnswer>('plugin:upload|send', { ...request, uploadId });
  } finally {
    release();
  }
}

export const deleteFile = (filePath: string) => invoke<null>('delete_file', { filePath });
export const getSettings = () => invoke<AppSettings>('get_settings');
export const setGameProcessPath = (path: string | null) => invoke<AppSettings>('set_game_process_path', { path });
export const setActLogDir = (path: string | null) => invoke<AppSettings>('set_act_log_dir', { path });
export const setActSource = (source: string) => invoke<AppSettings>('set_act_source', { source });
export const setActiveGame = (game: string) => invoke<AppSettings>('set_active_game', { game });
export const setActWsUrl = (url: string | null) => invoke<AppSettings>('set_act_ws_url', { url });
export const getGameProcessStatus = () => invoke<GameProcessStatus>('get_game_process_status');
export const isGameProcessRunning = (hint: string) => invoke<boolean>('is_game_process_running', { hint });
export const getActStatus = () => invoke<ActStatus>('get_act_status');

// Core events.
export const GAME_PROCESS_CHANGED = 'game-process-changed';
export const SESSION_SEGMENT_STARTED = 'session-segment-started';
export const SESSION_SEGMENT_ENDED = 'session-segment-ended';

export const onGameProcessChanged = (handler: (payload: GameProcessStatus) => void): Promise<Unlisten> =>
  listen<GameProcessStatus>(GAME_PROCESS_CHANGED, (e: HostEvent<GameProcessStatus>) => handler(e.payload));
export const onSegmentStarted = (handler: (payload: SegmentStarted) => void): Promise<Unlisten> =>
  listen<SegmentStarted>(SESSION_SEGMENT_STARTED, (e) => handler(e.payload));
export const onSegmentEnded = (handler: (payload: SegmentEnded) => void): Promise<Unlisten> =>
  listen<SegmentEnded>(SESSION_SEGMENT_ENDED, (e) => handler(e.payload));

/** A core event's whole-second time as UTC ISO text with milliseconds. */
export const epochSecondsToIso = (atEpoch: number): string => new Date(atEpoch * 1000).toISOString();

/**
 * The subscription pattern of every listening component: start subscriptions without waiting,
 * release late arrivals at once after teardown, release everything on teardown.
 */
export function subscriptions(onFailure?: (error: unknown) => void) {
  let tornDown = false;
  const releases: Unlisten[] = [];
  return {
    add(pending: Promise<Unlisten>) {
      pending.then(
        (release) => (tornDown ? release() : releases.push(release)),
        (error) => onFailure?.(error)
      );
    },
    teardown() {
      tornDown = true;
      for (const release of releases.splice(0)) release();
    }
  };
}
