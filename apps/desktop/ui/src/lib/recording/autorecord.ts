// AutoRecorder: buffers while the watched game's process runs.
import { CoreBridge, type GameProcessStatus } from '../core';
import { buildRecordingConfig, loadRecordingDefaults } from './defaults';
import { RecordingStore, type RecordingStoreClass } from './store.svelte';

export class AutoRecorderRunner {
  #store: RecordingStoreClass;
  #starting = false;
  #stopping = false;
  #subs = CoreBridge.subscriptions(() => console.warn('Failed to subscribe to game-process-changed'));

  constructor(store: RecordingStoreClass = RecordingStore) {
    this.#store = store;
  }

  mount() {
    this.#subs.add(CoreBridge.onGameProcessChanged(this.onGameProcess));
  }

  teardown() {
    this.#subs.teardown();
  }

  onGameProcess = async (payload: GameProcessStatus) => {
    const defaults = loadRecordingDefaults();
    if (defaults.autoRecordOnFfxiv !== true || defaults.bufferMode !== true) return;
    if (payload?.running === true) await this.#start(defaults);
    else await this.#stop();
  };

  async #start(defaults: ReturnType<typeof loadRecordingDefaults>) {
    if (this.#store.recording || this.#starting) return;
    this.#starting = true;
    try {
      await this.#store.start({ ...buildRecordingConfig(defaults), buffer_mode: true }, { auto: true });
    } catch (error) {
      console.warn('Auto-start recording failed', error);
    } finally {
      this.#starting = false;
    }
  }

  async #stop() {
    // A recording the user started by hand is the user's to stop.
    if (!this.#store.recording || !this.#store.autoStarted || this.#stopping) return;
    this.#stopping = true;
    try {
      await this.#store.stop();
    } catch (error) {
      console.warn('Auto-stop recording failed', error);
    } finally {
      this.#stopping = false;
    }
  }
}
