// Written by ui/scripts/contract-types.mjs from apps/desktop/contract/commands.json: change the contract
// and run `node scripts/contract-types.mjs`, never this file.

export interface StoredTokens {
  token: string | null;
  refresh_token: string | null;
}

export type RecordingVideoSourceKind = 'monitor' | 'window' | 'portal' | 'region';

export type RecordingVideoScale = 'source' | 'r1440' | 'r1080' | 'r720' | 'r480';

export interface RecordingConfig {
  output_dir?: string | null;
  framerate?: number;
  capture_cursor?: boolean;
  video_source_kind?: RecordingVideoSourceKind;
  video_source_id?: string | null;
  audio_sources?: string[];
  segment_duration_secs?: number;
  video_scale?: RecordingVideoScale;
  crf?: number;
  encoder_preset?: string;
  audio_bitrate_kbps?: number;
  buffer_mode?: boolean;
  buffer_retention_secs?: number;
}

export interface RecordingStatus {
  recording: boolean;
  file_path: string | null;
  session_dir: string | null;
  segment_count: number;
  segmented: boolean;
  duration_secs: number | null;
  backend: string | null;
  /** The recording is a replay buffer. */
  buffer_mode: boolean;
  /** The automatic recorder started it. */
  auto_started: boolean;
  /** Why the last capture ended by itself, when it did. */
  exit_reason: string | null;
}

export interface RecordingVideoSource {
  id: string;
  label: string;
  kind: RecordingVideoSourceKind;
  note: string | null;
}

export interface RecordingAudioSource {
  id: string;
  label: string;
  is_default: boolean;
}

/** The capture sources there are, and the ones the core recommends. */
export interface RecordingSourceCatalog {
  backend: string;
  session_type: string;
  video_sources: RecordingVideoSource[];
  audio_sources: RecordingAudioSource[];
  supports_region_picker: boolean;
  warnings: string[];
  recommended_video_source_kind: null | RecordingVideoSourceKind;
  recommended_video_source_id: string | null;
  recommended_audio_source_ids: string[];
}

export interface RecentRecording {
  file_path: string;
  file_name: string;
  session_name: string | null;
  size_bytes: number;
  modified_at_epoch_ms: number;
  /** Absent when the recording has no sidecar. */
  started_at_iso?: string;
  /** Absent when unknown. */
  duration_secs?: number;
}

export interface LocalFileMetadata {
  file_path: string;
  file_name: string;
  size_bytes: number;
  modified_at_epoch_ms: number;
  /** Absent when the file has no sidecar. */
  started_at_iso?: string;
  /** Absent when unknown. */
  duration_secs?: number;
}

/** A recording's sidecar; a field it does not hold is absent. */
export interface RecordingMeta {
  started_at_iso: string;
  ended_at_iso?: string;
  duration_secs?: number | null;
  backend?: string;
  segment_count: number;
  combat_started_at_utc?: string;
  combat_ended_at_utc?: string;
  zone_id?: string;
  zone_name?: string;
  segment_outcome?: string;
  segment_index?: number;
}

export interface RemuxResult {
  output_path: string;
  remuxed: boolean;
}

export interface TranscodeResult {
  output_path: string;
  output_size_bytes: number;
  transcoded: boolean;
}

export interface AppSettings {
  game_process_path: string | null;
  act_log_dir: string | null;
  event_source: string | null;
  active_game: string | null;
  act_ws_url: string | null;
}

export interface GameProcessStatus {
  running: boolean;
  pid: number | null;
  configured: boolean;
  process_path: string | null;
}

export type ActSourceKind = 'none' | 'file' | 'websocket';

export interface ActStatus {
  active: boolean;
  using_default: boolean;
  dir: string | null;
  source_pref: string;
  active_source: ActSourceKind;
  ws_url: string;
  ws_connected: boolean;
  game_pref: string;
  active_game: string | null;
  pending_games: string | null;
  /** The full path of the file the log tail follows now, or null. */
  log_file: string | null;
}

export interface SegmentStarted {
  zone_id: string | null;
  zone_name: string | null;
  at_epoch: number;
}

export interface SegmentEnded {
  zone_id: string | null;
  zone_name: string | null;
  at_epoch: number;
  outcome: 'win' | 'loss' | null;
  index: number | null;
}

/** A combat log the host reads to the page in chunks; `size_bytes` is its size when opened. */
export interface LogStream {
  stream_id: number;
  size_bytes: number;
}

/** Size of a file the host would upload, after the same checks as the upload itself. */
export interface UploadCheck {
  size_bytes: number;
}

/** The upload address's answer; status 0 when none came (the connection failed). */
export interface DiskUploadAnswer {
  status: number;
  status_text: string;
  body: string;
}

export interface UploadProgress {
  upload_id: number;
  loaded: number;
  total: number;
}

/** An update the host found and holds under `rid` until it is installed. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
}

/** The host put the version before back after this one failed to start twice. */
export interface RollbackNotice {
  failedVersion: string;
  restoredVersion: string | null;
}

/** Where the host kept local data the page could not read. */
export interface KeptAside {
  path: string;
}

/** What each core command answers. */
export interface CoreCommandAnswers {
  store_token: null;
  store_tokens: null;
  get_stored_token: string | null;
  get_stored_tokens: StoredTokens;
  clear_token: null;
  get_recording_status: RecordingStatus;
  start_recording: RecordingStatus;
  stop_recording: RecordingStatus;
  save_buffer: string;
  get_recording_meta: null | RecordingMeta;
  get_recent_recordings: RecentRecording[];
  get_file_metadata: LocalFileMetadata;
  read_text_file: string;
  read_file_bytes: ArrayBuffer;
  read_recording_file: ArrayBuffer;
  delete_recording_file: null;
  delete_file: null;
  get_recording_sources: RecordingSourceCatalog;
  pick_recording_region: string;
  export_clip: string;
  remux_to_mp4: RemuxResult;
  transcode_for_upload: TranscodeResult;
  get_settings: AppSettings;
  set_game_process_path: AppSettings;
  set_act_log_dir: AppSettings;
  set_act_source: AppSettings;
  set_act_ws_url: AppSettings;
  set_active_game: AppSettings;
  get_game_process_status: GameProcessStatus;
  is_game_process_running: boolean;
  get_act_status: ActStatus;
}

/** What each host command the page calls answers. */
export interface HostCommandAnswers {
  'plugin:log_stream|open': LogStream;
  'plugin:log_stream|read': ArrayBuffer;
  'plugin:log_stream|close': null;
  'plugin:upload|check': UploadCheck;
  'plugin:upload|send': DiskUploadAnswer;
  'plugin:local_data|keep_aside': KeptAside;
  'plugin:dialog|open': string | string[] | null;
  'plugin:dialog|save': string | null;
  'plugin:updater|check': null | UpdateHandle;
  'plugin:updater|confirm_start': null | RollbackNotice;
  'plugin:updater|download_and_install': null;
  'plugin:process|restart': null;
  'plugin:event|listen': number;
  'plugin:window|minimize': null;
  'plugin:window|toggle_maximize': null;
  'plugin:window|close': null;
  'plugin:window|is_maximized': boolean;
  'plugin:window|start_dragging': null;
}

/** What each event sends. */
export interface CoreEventPayloads {
  'game-process-changed': GameProcessStatus;
  'session-segment-started': SegmentStarted;
  'session-segment-ended': SegmentEnded;
  'upload-progress': UploadProgress;
}
