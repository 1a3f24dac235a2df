// Records that cross the core boundary; keys as the core writes them.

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
  segmented?: boolean;
  duration_secs: number | null;
  backend: string | null;
  /** The recording is a replay buffer (absent from an older core). */
  buffer_mode?: boolean;
  /** The automatic recorder started it. */
  auto_started?: boolean;
  /** Why the last capture ended by itself, when it did. */
  exit_reason?: string | null;
}

/** The part of the core's capture-source catalogue that the interface reads. */
export interface RecordingSourceCatalog {
  backend: string;
  recommended_audio_source_ids: string[];
}

export interface RecentRecording {
  file_path: string;
  file_name: string;
  session_name?: string | null;
  size_bytes: number;
  modified_at_epoch_ms: number;
  started_at_iso?: string | null;
  duration_secs?: number | null;
}

export interface LocalFileMetadata {
  file_path: string;
  file_name: string;
  size_bytes: number;
  modified_at_epoch_ms: number;
  started_at_iso?: string | null;
  duration_secs?: number | null;
}

export interface RecordingMeta {
  started_at_iso: string;
  ended_at_iso?: string | null;
  duration_secs?: number | null;
  backend?: string | null;
  segment_count: number;
  combat_started_at_utc?: string | null;
  combat_ended_at_utc?: string | null;
  zone_id?: string | null;
  zone_name?: string | null;
  segment_outcome?: string | null;
  segment_index?: number | null;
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
  /** The full path of the file the log tail follows now, or null; absent from cores before it was added. */
  log_file?: string | null;
}

export interface SegmentStarted {
  zone_id: string | null;
  zone_name: string | null;
  at_epoch: number;
}

export interface SegmentEnded extends SegmentStarted {
  outcome: 'win' | 'loss' | null;
  index: number | null;
}

export interface SaveBufferOptions {
  label?: string | null;
  combatStartedAtUtc?: string | null;
  combatEndedAtUtc?: string | null;
  zoneId?: string | null;
  zoneName?: string | null;
  outcome?: string | null;
  index?: number | null;
}

export interface TranscodeRequest {
  inputPath: string;
  crf?: number | null;
  maxHeight?: number | null;
  audioBitrateKbps?: number | null;
}

export interface ExportClipRequest {
  inputUrl: string;
  startSecs: number;
  durationSecs: number;
  outputPath: string;
}
