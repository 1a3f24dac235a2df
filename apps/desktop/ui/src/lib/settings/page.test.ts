import { describe, expect, it } from 'vitest';
import { DEFAULT_RECORDING_DEFAULTS, type RecordingDefaults } from '../recording/defaults';
import { SettingsPageState } from './page.svelte';

function page(stored: Partial<RecordingDefaults> = {}, saveFails = false) {
  const writes: RecordingDefaults[] = [];
  const failures: unknown[] = [];
  const state = new SettingsPageState({
    load: () => ({ ...DEFAULT_RECORDING_DEFAULTS, ...stored }),
    save: (record) => {
      if (saveFails) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      writes.push(record);
    },
    loadGames: () => Promise.reject(new Error('offline')),
    games: () => [],
    activeGame: () => Promise.resolve('ffxiv'),
    onSaveFailed: (error) => failures.push(error)
  });
  state.start();
  return { state, writes, failures };
}

describe('settings page state', () => {
  it('is clean after start, dirty after an edit, and clean again when the value is changed back', () => {
    const { state } = page({ framerate: 30 });
    expect(state.dirty).toBe(false);
    state.set('framerate', 120);
    expect(state.dirty).toBe(true);
    state.set('framerate', 30);
    expect(state.dirty).toBe(false);
  });

  it('saves the whole working copy and becomes clean', () => {
    const { state, writes } = page();
    state.set('resolution', 'r720');
    state.set('outputDir', '/data/videos');
    state.save();
    expect(writes).toEqual([{ ...DEFAULT_RECORDING_DEFAULTS, resolution: 'r720', outputDir: '/data/videos' }]);
    expect(state.dirty).toBe(false);
    expect(state.saved).toEqual(writes[0]);
    state.set('resolution', 'r480');
    expect(state.saved?.resolution).toBe('r720');
  });

  it('discard restores the saved copy; tabs keep the working copy', () => {
    const { state } = page();
    state.set('quality', 'storage');
    state.tab = 'recording';
    state.tab = 'video';
    expect(state.working?.quality).toBe('storage');
    state.discard();
    expect(state.working?.quality).toBe('balanced');
    expect(state.dirty).toBe(false);
  });

  it('a refused write keeps the changes unsaved and reports the failure', () => {
    const { state, failures } = page({}, true);
    state.set('bufferMode', false);
    state.save();
    expect(state.dirty).toBe(true);
    expect(state.saved?.bufferMode).toBe(true);
    expect(failures).toHaveLength(1);
  });

  it('remembers the active game the core reports', async () => {
    const { state } = page();
    await Promise.resolve();
    expect(state.activeGameKey).toBe('ffxiv');
  });
});
