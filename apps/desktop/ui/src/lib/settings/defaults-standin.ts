// STAND-IN until the recording area's defaults land: the record's keys, defaults, load and save,
// under the same names. Replace the imports with the recording area's module and delete this file.
export interface RecordingDefaults {
  framerate: number;
  resolution: string;
  quality: string;
  encoderPreset: string;
  audioBitrateKbps: number;
  captureCursor: boolean;
  segmentMinutes: number;
  outputDir: string;
  uploadQuality: string;
  liveUpload: string;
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
  [key: string]: unknown;
}

export const RECORDING_DEFAULTS_KEY = 'tarvio:recording-defaults';

export const DEFAULT_RECORDING_DEFAULTS: RecordingDefaults = {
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
};

export function loadRecordingDefaults(): RecordingDefaults {
  try {
    const text = globalThis.localStorage?.getItem(RECORDING_DEFAULTS_KEY);
    if (!text) return { ...DEFAULT_RECORDING_DEFAULTS };
    const parsed = JSON.parse(text);
    return { ...DEFAULT_RECORDING_DEFAULTS, ...(parsed && typeof parsed === 'object' ? parsed : {}) };
  } catch {
    return { ...DEFAULT_RECORDING_DEFAULTS };
  }
}

export function saveRecordingDefaults(record: RecordingDefaults): void {
  globalThis.localStorage?.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify(record));
}
