// STAND-IN until the recording area's defaults land: reads only the two upload settings from the
// same stored record. Replace the import in recording-upload.ts with the recording area's module.
export const RECORDING_DEFAULTS_KEY = 'tarvio:recording-defaults';

export interface UploadDefaults {
  uploadQuality: string;
  liveUpload: string;
}

export function loadRecordingDefaults(): UploadDefaults {
  const defaults = { uploadQuality: 'review', liveUpload: 'transcode' };
  try {
    const stored = JSON.parse(localStorage.getItem(RECORDING_DEFAULTS_KEY) || '{}');
    return { ...defaults, ...(stored && typeof stored === 'object' ? stored : {}) };
  } catch {
    return defaults;
  }
}

export function uploadTranscodePreset(quality: string) {
  if (quality === 'review') return { crf: 26, maxHeight: 1080, audioBitrateKbps: 128 };
  if (quality === 'high') return { crf: 22, maxHeight: 1440, audioBitrateKbps: 192 };
  return null;
}
