import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_RECORDING_DEFAULTS,
  RECORDING_DEFAULTS_KEY,
  buildRecordingConfig,
  loadRecordingDefaults,
  saveRecordingDefaults,
  uploadTranscodePreset,
  type RecordingDefaults
} from './defaults';
import { memoryStorage } from '../../../tests/unit/memory-storage';

let store: ReturnType<typeof memoryStorage>;

beforeEach(() => {
  store = memoryStorage();
  vi.stubGlobal('localStorage', store);
});
afterEach(() => vi.unstubAllGlobals());

const withDefaults = (changes: Partial<Record<keyof RecordingDefaults, unknown>>) =>
  ({ ...DEFAULT_RECORDING_DEFAULTS, ...changes }) as RecordingDefaults;

describe('buildRecordingConfig', () => {
  it('builds the buffer configuration of the defaults, keys in the core order', () => {
    const config = buildRecordingConfig(loadRecordingDefaults());
    expect(JSON.stringify(config)).toBe(
      JSON.stringify({
        framerate: 60,
        capture_cursor: true,
        video_scale: 'source',
        segment_duration_secs: 15,
        crf: 23,
        encoder_preset: 'ultrafast',
        audio_bitrate_kbps: 192,
        buffer_mode: true,
        buffer_retention_secs: 300
      })
    );
  });

  const cases: [string, Partial<Record<keyof RecordingDefaults, unknown>>, Record<string, unknown>, string[]][] = [
    [
      'plain recording uses the chunk length',
      { bufferMode: false, segmentMinutes: 10 },
      { segment_duration_secs: 600, buffer_mode: false },
      []
    ],
    [
      'buffer mode ignores the chunk length',
      { segmentMinutes: 30, bufferRetentionMinutes: 10 },
      { segment_duration_secs: 15, buffer_retention_secs: 600 },
      []
    ],
    ['quality and speed tables', { quality: 'lossless', encoderPreset: 'small' }, { crf: 18, encoder_preset: 'medium' }, []],
    ['storage quality, balanced speed', { quality: 'storage', encoderPreset: 'balanced' }, { crf: 26, encoder_preset: 'fast' }, []],
    ['unknown quality leaves the core default', { quality: 'ultra' }, { encoder_preset: 'ultrafast' }, ['crf']],
    ['unknown preset leaves the core default', { encoderPreset: 'turbo', quality: 'high' }, { crf: 20 }, ['encoder_preset']],
    [
      'a table key inherited from Object is not a value',
      { quality: 'toString', encoderPreset: 'constructor' },
      {},
      ['crf', 'encoder_preset']
    ],
    ['blank output folder sends none', { outputDir: '   ' }, {}, ['output_dir']],
    ['output folder is trimmed', { outputDir: '  /home/me/My Videos  ' }, { output_dir: '/home/me/My Videos' }, []],
    [
      'the other choices pass through',
      { framerate: 120, resolution: 'r720', captureCursor: false, audioBitrateKbps: 320 },
      { framerate: 120, video_scale: 'r720', capture_cursor: false, audio_bitrate_kbps: 320 },
      []
    ]
  ];

  it.each(cases)('%s', (_name, changes, expected, absent) => {
    const sent = JSON.parse(JSON.stringify(buildRecordingConfig(withDefaults(changes))));
    expect(sent).toMatchObject(expected);
    for (const key of absent) expect(sent).not.toHaveProperty(key);
    expect(sent).not.toHaveProperty('video_source_kind');
    expect(sent).not.toHaveProperty('audio_sources');
  });
});

describe('loadRecordingDefaults and saveRecordingDefaults', () => {
  it('overlays stored keys on the defaults and keeps unknown keys', () => {
    store.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify({ bufferMode: false, future: 'kept' }));
    const record = loadRecordingDefaults();
    expect(record).toEqual({ ...DEFAULT_RECORDING_DEFAULTS, bufferMode: false, future: 'kept' });
    expect(buildRecordingConfig(record).segment_duration_secs).toBe(300);
  });

  it.each([
    ['not json', '{bufferMode:'],
    ['empty', ''],
    ['a list', '[1,2]'],
    ['null', 'null']
  ])('gives the defaults for stored text that is %s and leaves it stored', (_name, text) => {
    store.setItem(RECORDING_DEFAULTS_KEY, text);
    expect(loadRecordingDefaults()).toEqual(DEFAULT_RECORDING_DEFAULTS);
    expect(store.getItem(RECORDING_DEFAULTS_KEY)).toBe(text);
  });

  it('hands out a fresh copy each time and reads the last save', () => {
    const first = loadRecordingDefaults();
    first.framerate = 30;
    expect(loadRecordingDefaults().framerate).toBe(60);
    saveRecordingDefaults({ ...first, defaultSaveSeconds: 120 });
    expect(JSON.parse(store.getItem(RECORDING_DEFAULTS_KEY)!)).toMatchObject({ framerate: 30, defaultSaveSeconds: 120 });
    expect(loadRecordingDefaults()).toMatchObject({ framerate: 30, defaultSaveSeconds: 120 });
  });

  it('works without local storage and lets a refused write reach the caller', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(loadRecordingDefaults()).toEqual(DEFAULT_RECORDING_DEFAULTS);
    expect(() => saveRecordingDefaults(loadRecordingDefaults())).not.toThrow();
    vi.stubGlobal('localStorage', {
      ...store,
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      }
    });
    expect(() => saveRecordingDefaults(loadRecordingDefaults())).toThrow('QuotaExceededError');
  });
});

describe('uploadTranscodePreset', () => {
  it.each([
    ['review', { crf: 26, maxHeight: 1080, audioBitrateKbps: 128 }],
    ['high', { crf: 22, maxHeight: 1440, audioBitrateKbps: 192 }],
    ['original', null],
    ['4k', null],
    [undefined, null]
  ])('%s', (quality, preset) => {
    expect(uploadTranscodePreset(quality)).toEqual(preset);
  });
});
