// The Recording tab: the core's game and combat-log settings, read and written at once, and
// the live state of both, with the game process polled while the tab is shown.
import type { ActStatus, AppSettings, GameProcessStatus } from '../core/types';
import { CoreBridge } from '../core';
import { failureText } from './rules';

export const PROCESS_POLL_MS = 3000;

export type RecordingTabBridge = Pick<
  typeof CoreBridge,
  'getSettings' | 'getGameProcessStatus' | 'getActStatus' | 'setGameProcessPath' | 'setActSource' | 'setActWsUrl' | 'setActLogDir'
>;

export class RecordingTabState {
  settings = $state<AppSettings | null>(null);
  process = $state<GameProcessStatus | null>(null);
  act = $state<ActStatus | null>(null);
  gamePath = $state('');
  logDir = $state('');
  source = $state('auto');
  wsUrl = $state('');
  savingGame = $state(false);
  gameError = $state<string | null>(null);
  savingAct = $state(false);
  actError = $state<string | null>(null);

  #bridge: RecordingTabBridge;
  #timer: ReturnType<typeof setInterval> | null = null;
  #stopped = false;

  constructor(bridge: RecordingTabBridge = CoreBridge) {
    this.#bridge = bridge;
  }

  /** Clear shows only while the core has a game path stored. */
  get hasStoredGamePath(): boolean {
    return !!this.settings?.game_process_path;
  }

  start = async () => {
    this.#stopped = false;
    try {
      this.#fill(await this.#bridge.getSettings());
    } catch (error) {
      console.warn('getSettings failed', error);
    }
    await this.#refreshProcess();
    await this.#refreshAct();
    if (this.#stopped) return;
    // Both readouts follow the game and the combat log while the tab is shown (a fight included).
    this.#timer = setInterval(() => void this.#refreshProcess().then(this.#refreshAct), PROCESS_POLL_MS);
  };

  stop = () => {
    this.#stopped = true;
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
  };

  saveGamePath = () =>
    this.#save('savingGame', 'gameError', async () => {
      this.settings = await this.#bridge.setGameProcessPath(this.gamePath);
      await this.#refreshProcess();
    });

  clearGamePath = async () => {
    this.gamePath = '';
    await this.saveGamePath();
  };

  /** Source, address and folder in this order; the first failure stops the rest. */
  saveCombatLog = () =>
    this.#save('savingAct', 'actError', async () => {
      this.settings = await this.#bridge.setActSource(this.source);
      this.settings = await this.#bridge.setActWsUrl(this.wsUrl.trim());
      this.settings = await this.#bridge.setActLogDir(this.logDir.trim());
      await this.#refreshAct();
    });

  // One save of a section at a time; its failure shows beside its buttons until the next save.
  async #save(busy: 'savingGame' | 'savingAct', error: 'gameError' | 'actError', work: () => Promise<void>) {
    if (this[busy]) return;
    this[busy] = true;
    this[error] = null;
    try {
      await work();
    } catch (failure) {
      this[error] = failureText(failure);
    } finally {
      this[busy] = false;
    }
  }

  #fill(settings: AppSettings) {
    this.settings = settings;
    this.gamePath = settings.game_process_path ?? '';
    this.logDir = settings.act_log_dir ?? '';
    this.source = settings.event_source ?? 'auto';
    this.wsUrl = settings.act_ws_url ?? '';
  }

  async #refreshProcess() {
    try {
      const status = await this.#bridge.getGameProcessStatus();
      if (!this.#stopped) this.process = status;
    } catch (error) {
      console.warn('getGameProcessStatus failed', error);
    }
  }

  #refreshAct = async () => {
    try {
      const status = await this.#bridge.getActStatus();
      if (!this.#stopped) this.act = status;
    } catch (error) {
      console.warn('getActStatus failed', error);
    }
  };
}
