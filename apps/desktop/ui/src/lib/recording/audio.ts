// Sound for a capture: the start configuration alone names no audio source, so the core would
// record silent video. The core's own recommendation (the default output's monitor and the
// default input) is added when it can be read.
import { CoreBridge, type RecordingConfig } from '../core';

export async function withRecommendedAudio(config: RecordingConfig): Promise<RecordingConfig> {
  try {
    const catalog = await CoreBridge.getRecordingSources();
    const ids = (catalog?.recommended_audio_source_ids ?? []).filter((id) => typeof id === 'string' && id.trim());
    return ids.length ? { ...config, audio_sources: ids } : config;
  } catch (error) {
    console.warn('Recording sources unavailable; recording without sound', error);
    return config;
  }
}
