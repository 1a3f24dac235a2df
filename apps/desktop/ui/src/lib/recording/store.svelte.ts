// RecordingStore: the one state object that starts, stops and watches the core's recorder,
// saves the replay buffer and decides when the "Recording saved" prompt is up.
import { CoreBridge, type RecordingConfig, type RecordingStatus, type SaveBufferOptions } from '../core';
import { withRecommendedAudio } from './audio';
import { loadRecordingDefaults, recordingRootConfig } from './defaults';
import { lastPathComponent, rejectionText } from './format';

export const POLL_MS = 1000;
export const TICK_MS = 250;

export interface StartOptions {
  /** Started by the automatic recorder rather than by the user. */
  auto?: boolean;
}

export class RecordingStoreClass {
  recording = $state(false);
  recSecs = $state(0);
  lastFilePath = $state<string | null>(null);
  lastFileName = $state<string | null>(null);
  segmentCount = $state(0);
  backend = $state<string | null>(null);
  lastStoppedAtEpoch = $state<number | null>(null);
  promptAvailable = $state(false);
  bufferMode = $state(false);
  saveError = $state<string | null>(null);
  autoStarted = $state(false);

  #poll: ReturnType<typeof setInterval> | null = null;
  #tick: ReturnType<typeof setInterval> | null = null;
  #baseSecs = 0;
  #baseAt: number | null = null;
  // Bumped whenever the poll is started or stopped, so an answer to an older poll is dropped.
  #pollRun = 0;

  #apply(status: RecordingStatus, fromPoll: boolean) {
    this.recording = Boolean(status.recording);
    this.segmentCount = status.segment_count ?? 0;
    this.backend = status.backend ?? null;
    if (!fromPoll) this.lastFilePath = status.file_path ?? null;
    if (status.duration_secs !== null && status.duration_secs !== undefined) {
      this.#baseSecs = Math.floor(status.duration_secs);
      this.#baseAt = Date.now();
      this.recSecs = this.#baseSecs;
    }
  }

  #startPoll() {
    this.#stopPoll();
    const run = this.#pollRun;
    this.#poll = setInterval(async () => {
      try {
        const status = await CoreBridge.getRecordingStatus();
        if (run === this.#pollRun) this.#apply(status, true);
      } catch (error) {
        console.warn('Recording status poll failed', error);
      }
    }, POLL_MS);
  }

  #stopPoll() {
    this.#pollRun++;
    if (this.#poll !== null) clearInterval(this.#poll);
    this.#poll = null;
  }

  #startTick() {
    this.#stopTick();
    this.#tick = setInterval(() => {
      if (this.#baseAt === null) return;
      this.recSecs = this.#baseSecs + Math.floor((Date.now() - this.#baseAt) / 1000);
    }, TICK_MS);
  }

  #stopTick() {
    if (this.#tick !== null) clearInterval(this.#tick);
    this.#tick = null;
  }

  #rootTold: Promise<void> = Promise.resolve();

  /**
   * Tells the core the recordings root the preferences name, so its library and its file rule
   * know a custom output folder before any recording; at start-up and after the settings change.
   */
  tellRecordingsRoot = (): Promise<void> => {
    this.#rootTold = CoreBridge.getRecordingStatus(recordingRootConfig(loadRecordingDefaults())).then(
      () => undefined,
      (error) => console.warn('Could not tell the core the recordings folder', error)
    );
    return this.#rootTold;
  };

  /** Settles once the core knows the recordings root last told (at once when none was). */
  whenRootTold = (): Promise<void> => this.#rootTold;

  hydrate = async (): Promise<void> => {
    try {
      const status = await CoreBridge.getRecordingStatus();
      this.#apply(status, false);
      if (this.recording) {
        this.#startPoll();
        this.#startTick();
      }
    } catch (error) {
      console.warn('Recording hydrate failed', error);
    }
  };

  start = async (config: RecordingConfig, options: StartOptions = {}): Promise<RecordingStatus> => {
    const status = await CoreBridge.startRecording(await withRecommendedAudio(config));
    this.#apply(status, false);
    this.#baseSecs = 0;
    this.#baseAt = Date.now();
    this.recSecs = 0;
    this.promptAvailable = false;
    this.bufferMode = config.buffer_mode ?? false;
    this.autoStarted = options.auto === true;
    this.saveError = null;
    this.#startPoll();
    this.#startTick();
    return status;
  };

  stop = async (): Promise<RecordingStatus> => {
    const wasBuffer = this.bufferMode;
    this.#stopTick();
    const status = await CoreBridge.stopRecording();
    // A poll answer still on its way must not bring back the running state.
    this.#stopPoll();
    this.#apply(status, false);
    this.#baseAt = null;
    this.lastStoppedAtEpoch = Date.now();
    this.bufferMode = false;
    this.autoStarted = false;
    if (!wasBuffer && this.lastFilePath) {
      this.lastFileName = lastPathComponent(this.lastFilePath);
      this.promptAvailable = true;
    } else {
      this.lastFileName = null;
      this.promptAvailable = false;
    }
    return status;
  };

  saveBuffer = async (seconds: number, options: SaveBufferOptions = {}): Promise<string> => {
    this.saveError = null;
    try {
      const path = await CoreBridge.saveBuffer(seconds, options);
      this.lastFilePath = path;
      this.lastFileName = lastPathComponent(path);
      this.lastStoppedAtEpoch = Date.now();
      this.promptAvailable = true;
      return path;
    } catch (error) {
      this.saveError = rejectionText(error);
      throw error;
    }
  };

  dismissPrompt = () => {
    this.promptAvailable = false;
  };

  clearSaveError = () => {
    this.saveError = null;
  };

  /** Stops the timers; for tests and teardown. */
  dispose = () => {
    this.#stopPoll();
    this.#stopTick();
  };
}

export const RecordingStore = new RecordingStoreClass();
