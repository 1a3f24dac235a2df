// The user's capture and upload preferences, kept in the web view's local storage, and the
// tables that turn them into the core's start configuration and the upload transcode.
import type { RecordingConfig, RecordingVideoScale, TranscodeRequest } from '../core/types';

export const RECORDING_DEFAULTS_KEY = 'tarvio:recording-defaults';

export type RecordingQuality = 'lossless' | 'high' | 'balanced' | 'storage';
export type EncoderSpeed = 'fast' | 'balanced' | 'small';
export type UploadQuality = 'review' | 'high' | 'original';
export type LiveUploadMode = 'transcode' | 'raw' | 'after';

export interface RecordingDefaults {
  framerate: number;
  resolution: RecordingVideoScale;
  quality: RecordingQuality;
  encoderPreset: EncoderSpeed;
  audioBitrateKbps: number;
  captureCursor: boolean;
  segmentMinutes: number;
  outputDir: string;
  uploadQuality: UploadQuality;
  liveUpload: LiveUploadMode;
  bufferMode: boolean;
  bufferRetentionMinutes: number;
  defaultSaveSeconds: number;
  autoRecordOnFfxiv: boolean;
  recordDungeon: boolean;
  recordCriterion: boolean;
  recordCriterionSavage: boolean;
  recordTrial: boolean;
  recordRaidNormal: boolean;
  recordRaidSavage: boolean;
  recordUltimate: boolean;
  recordAllianceRaid: boolean;
  recordDelubrumReginae: boolean;
  recordPvpFrontlines: boolean;
  recordPvpRanked: boolean;
}

export const DEFAULT_RECORDING_DEFAULTS: Readonly<RecordingDefaults> = Object.freeze({
  framerate: 60,
  resolution: 'source',
  quality: 'balanced',
  encoderPreset: 'fast',
  audioBitrateKbps: 192,
  captureCursor: true,
  segmentMinutes: 5,
  outputDir: '',
  uploadQuality: 'review',
  liveUpload: 'transcode',
  bufferMode: true,
  bufferRetentionMinutes: 5,
  defaultSaveSeconds: 60,
  autoRecordOnFfxiv: true,
  recordDungeon: true,
  recordCriterion: true,
  recordCriterionSavage: true,
  recordTrial: true,
  recordRaidNormal: true,
  recordRaidSavage: true,
  recordUltimate: true,
  recordAllianceRaid: true,
  recordDelubrumReginae: true,
  recordPvpFrontlines: false,
  recordPvpRanked: false
});

/** Capture CRF for each quality choice. */
export const QUALITY_CRF: Readonly<Record<string, number>> = Object.freeze({
  lossless: 18,
  high: 20,
  balanced: 23,
  storage: 26
});

/** The encoder preset behind each speed choice; the names differ on purpose. */
export const ENCODER_PRESETS: Readonly<Record<string, string>> = Object.freeze({
  fast: 'ultrafast',
  balanced: 'fast',
  small: 'medium'
});

/** The `crf`, `maxHeight` and `audioBitrateKbps` of an upload's transcode request. */
export type UploadTranscodePreset = { [K in 'crf' | 'maxHeight' | 'audioBitrateKbps']: NonNullable<TranscodeRequest[K]> };

const UPLOAD_PRESETS: Readonly<Record<string, UploadTranscodePreset>> = Object.freeze({
  review: { crf: 26, maxHeight: 1080, audioBitrateKbps: 128 },
  high: { crf: 22, maxHeight: 1440, audioBitrateKbps: 192 }
});

/** Buffer recordings ask for short chunks so a save can start close to the requested window. */
const BUFFER_SEGMENT_SECS = 15;

const own = (table: Readonly<Record<string, unknown>>, key: unknown): key is string =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * A fresh copy of the stored preferences over the defaults, read anew on every call. Unreadable
 * or unparsable text gives the defaults and stays stored; keys this record does not define are
 * carried along untouched.
 */
export function loadRecordingDefaults(): RecordingDefaults {
  const defaults = { ...DEFAULT_RECORDING_DEFAULTS };
  const store = storage();
  if (!store) return defaults;
  try {
    const text = store.getItem(RECORDING_DEFAULTS_KEY);
    if (!text) return defaults;
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return defaults;
    return { ...defaults, ...(parsed as Partial<RecordingDefaults>) };
  } catch {
    return defaults;
  }
}

/** Writes the whole record. A refused write (a full storage) throws to the caller. */
export function saveRecordingDefaults(record: RecordingDefaults): void {
  const store = storage();
  if (!store) return;
  store.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify(record));
}

/** The transcode settings of an upload quality, or null when the file goes up as recorded. */
export function uploadTranscodePreset(uploadQuality: unknown): UploadTranscodePreset | null {
  return own(UPLOAD_PRESETS, uploadQuality) ? { ...UPLOAD_PRESETS[uploadQuality] } : null;
}

/**
 * The core's start configuration from the preferences. A quality or speed outside its table
 * leaves that key out, so the core's own default applies; a blank output folder leaves the
 * core's default recording root.
 */
export function buildRecordingConfig(record: RecordingDefaults): RecordingConfig {
  const config: RecordingConfig = {
    framerate: record.framerate,
    capture_cursor: record.captureCursor,
    video_scale: record.resolution,
    segment_duration_secs: record.bufferMode ? BUFFER_SEGMENT_SECS : record.segmentMinutes * 60,
    crf: own(QUALITY_CRF, record.quality) ? QUALITY_CRF[record.quality] : undefined,
    encoder_preset: own(ENCODER_PRESETS, record.encoderPreset) ? ENCODER_PRESETS[record.encoderPreset] : undefined,
    audio_bitrate_kbps: record.audioBitrateKbps,
    buffer_mode: record.bufferMode,
    buffer_retention_secs: record.bufferRetentionMinutes * 60
  };
  const outputDir = outputDirOf(record);
  if (outputDir) config.output_dir = outputDir;
  return config;
}

const outputDirOf = (record: Pick<RecordingDefaults, 'outputDir'>) => (typeof record.outputDir === 'string' ? record.outputDir.trim() : '');

/** The part of the start configuration that names the recordings root; empty for the core's default. */
export function recordingRootConfig(record: Pick<RecordingDefaults, 'outputDir'>): RecordingConfig {
  const outputDir = outputDirOf(record);
  return outputDir ? { output_dir: outputDir } : {};
}
