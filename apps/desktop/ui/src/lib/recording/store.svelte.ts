// RecordingStore: the one state object that starts, stops and watches the core's recorder,
// saves the replay buffer and decides when the "Recording saved" prompt is up.
import { CoreBridge, type RecordingConfig, type RecordingStatus, type SaveBufferOptions } from '../core';
import { ToastStore } from '../stores/toast.svelte';
import { withRecommendedAudio } from './audio';
import { loadRecordingDefaults, recordingRootConfig } from './defaults';
import { lastPathComponent, rejectionText } from './format';

export const POLL_MS = 1000;
export const TICK_MS = 250;

/** The toast when the core's capture ended without a stop. */
export const CAPTURE_ENDED_TITLE = 'Recording stopped';
export const CAPTURE_ENDED_FALLBACK = 'The recorder stopped by itself.';
export const BUFFER_KEEP_FAILED_TITLE = 'Could not keep the buffered footage';
/** The label of the clip that holds a whole buffer, kept when it stopped. */
export const KEPT_BUFFER_LABEL = 'Kept buffer';
// Past the counted time, so the oldest segment's last writes fall inside the window too.
const KEEP_MARGIN_SECS = 60;

/** What the "Recording saved" card offers: a saved clip, a finished plain recording, or a whole buffer kept at its end. */
export type OfferKind = 'clip' | 'recording' | 'kept-buffer';

/** The window that holds everything a buffer recorded in `recordedSecs`. */
export const keptBufferSeconds = (recordedSecs: number) => Math.max(0, Math.floor(recordedSecs)) + KEEP_MARGIN_SECS;

/** The core's answers that mean the buffer holds nothing yet: there was nothing to keep. */
export const isEmptyBufferError = (text: string) =>
  /^(No buffer segments within|The buffer holds no footage yet|Buffer folder does not exist yet)/.test(text);

/** What the store tells the user about a capture that ended by itself. */
export interface EndedNotices {
  ended: (reason: string) => void;
  keepFailed: (reason: string) => void;
}

const toastNotices: EndedNotices = {
  ended: (reason) => ToastStore.error(CAPTURE_ENDED_TITLE, reason),
  keepFailed: (reason) => ToastStore.error(BUFFER_KEEP_FAILED_TITLE, reason)
};

export interface StartOptions {
  /** Started by the automatic recorder rather than by the user. */
  auto?: boolean;
}

export interface StopOptions {
  /** Before a buffer ends, its footage is saved whole as a clip and offered on the card. */
  keepBuffer?: boolean;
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
  /** Why the last capture ended by itself; cleared by the next start. */
  endedReason = $state<string | null>(null);
  /** What the card offers (with `promptAvailable`). */
  offerKind = $state<OfferKind | null>(null);
  /** A stopping buffer is being saved whole. */
  keeping = $state(false);
  /** Counts the recordings that have landed in the library (clips, finished recordings), so lists of it can read again. */
  libraryRevision = $state(0);

  #poll: ReturnType<typeof setInterval> | null = null;
  #tick: ReturnType<typeof setInterval> | null = null;
  #baseSecs = 0;
  #baseAt: number | null = null;
  // Bumped whenever the poll is started or stopped, so an answer to an older poll is dropped.
  #pollRun = 0;
  #stopping = false;
  #stopRun: Promise<RecordingStatus> | null = null;
  #notices: EndedNotices;

  constructor(notices: EndedNotices = toastNotices) {
    this.#notices = notices;
  }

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
        // A stop under way settles the state itself (a buffer being kept takes a while).
        if (run !== this.#pollRun || this.#stopping) return;
        // The capture ended without a stop: the poll and the counter end with it.
        if (this.recording && !status.recording) await this.#ended(status);
        else this.#apply(status, true);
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
      // After a reload the core tells what the page has forgotten.
      this.bufferMode = this.recording && status.buffer_mode === true;
      this.autoStarted = this.recording && status.auto_started === true;
      if (this.recording) {
        this.#startPoll();
        this.#startTick();
      }
    } catch (error) {
      console.warn('Recording hydrate failed', error);
    }
  };

  start = async (config: RecordingConfig, options: StartOptions = {}): Promise<RecordingStatus> => {
    const status = await CoreBridge.startRecording(await withRecommendedAudio(config), options.auto === true);
    // The card keeps what it offers until the player dismisses it or acts on it.
    this.#apply(status, true);
    this.#baseSecs = 0;
    this.#baseAt = Date.now();
    this.recSecs = 0;
    this.bufferMode = config.buffer_mode ?? false;
    this.autoStarted = options.auto === true;
    this.saveError = null;
    this.endedReason = null;
    this.#startPoll();
    this.#startTick();
    return status;
  };

  /** Stops the recording; a second call while a stop runs waits for that one. */
  stop = (options: StopOptions = {}): Promise<RecordingStatus> => {
    this.#stopRun ??= this.#stop(options).finally(() => (this.#stopRun = null));
    return this.#stopRun;
  };

  async #stop(options: StopOptions): Promise<RecordingStatus> {
    const wasBuffer = this.bufferMode;
    this.#stopping = true;
    // The core saves a buffer only while it runs, so what it holds is kept before the capture ends.
    const kept = wasBuffer && options.keepBuffer === true && (await this.#keepBuffer());
    this.#stopTick();
    let status: RecordingStatus;
    try {
      status = await CoreBridge.stopRecording();
    } catch (error) {
      // A capture that has ended meanwhile is not a failed stop: it ended by itself.
      const now = await CoreBridge.getRecordingStatus().catch(() => null);
      this.#stopping = false;
      if (this.recording && now && !now.recording) {
        await this.#ended(now, kept);
        return now;
      }
      if (this.recording) this.#startTick();
      throw error;
    }
    this.#stopping = false;
    // A plain recording's file is offered; a buffer's segments are no recording of their own,
    // so the card keeps what it offers.
    this.#finish(status, true);
    if (!wasBuffer && status.file_path) this.#offer(status.file_path, 'recording');
    return status;
  }

  // Saves the running buffer whole; true when it was kept. Nothing to keep is no failure.
  async #keepBuffer(): Promise<boolean> {
    this.keeping = true;
    try {
      this.#offer(await this.#saveWholeBuffer(this.recSecs), 'kept-buffer');
      return true;
    } catch (error) {
      const reason = rejectionText(error);
      if (!isEmptyBufferError(reason)) this.#notices.keepFailed(reason);
      return false;
    } finally {
      this.keeping = false;
    }
  }

  #saveWholeBuffer = (recordedSecs: number): Promise<string> =>
    CoreBridge.saveBuffer(keptBufferSeconds(recordedSecs), { label: KEPT_BUFFER_LABEL });

  // The card offers this recording, which has just landed in the library.
  #offer(path: string, kind: OfferKind) {
    this.lastFilePath = path;
    this.lastFileName = lastPathComponent(path);
    this.lastStoppedAtEpoch = Date.now();
    this.offerKind = kind;
    this.promptAvailable = true;
    this.libraryRevision++;
  }

  // The recording is over: no more polls (an answer still on its way must not bring back the
  // running state), no more counting, and no buffer or automatic start any more.
  #finish(status: RecordingStatus, fromPoll: boolean) {
    this.#stopPoll();
    this.#apply(status, fromPoll);
    this.#baseAt = null;
    this.bufferMode = false;
    this.autoStarted = false;
  }

  // The capture ended without a stop: tell why, and offer what was kept. A plain recording is
  // the file the core finalised; a buffer is saved whole (unless a stop has just kept it),
  // before the next start clears it.
  async #ended(status: RecordingStatus, alreadyKept = false) {
    const wasBuffer = this.bufferMode;
    const recordedSecs = this.recSecs;
    this.#stopTick();
    this.#finish(status, true);
    this.endedReason = status.exit_reason?.trim() || CAPTURE_ENDED_FALLBACK;
    this.#notices.ended(this.endedReason);
    if (!wasBuffer) {
      if (status.file_path) this.#offer(status.file_path, 'recording');
      return;
    }
    if (alreadyKept) return;
    try {
      this.#offer(await this.#saveWholeBuffer(recordedSecs), 'kept-buffer');
    } catch (error) {
      this.#notices.keepFailed(rejectionText(error));
    }
  }

  saveBuffer = async (seconds: number, options: SaveBufferOptions = {}): Promise<string> => {
    this.saveError = null;
    try {
      const path = await CoreBridge.saveBuffer(seconds, options);
      this.#offer(path, 'clip');
      return path;
    } catch (error) {
      this.saveError = rejectionText(error);
      throw error;
    }
  };

  /** Takes the prompt down; with a path, only while the prompt still offers that recording. */
  dismissPrompt = (path?: unknown) => {
    if (typeof path === 'string' && path !== this.lastFilePath) return;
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
