// The settings page's state: the active tab, the saved and working copies of the recording
// defaults, and the game the core reports as active.
import type { GameDefinition } from '../api/types';
import { CoreBridge } from '../core';
import { GroupsStore } from '../groups';
import { ToastStore } from '../stores/toast.svelte';
import { loadRecordingDefaults, saveRecordingDefaults, type RecordingDefaults } from '../recording/defaults';
import { RecordingStore } from '../recording/store.svelte';
import { isDirty } from './rules';
import type { SettingsTabId } from './tabs';

export interface SettingsPageDeps {
  load: () => RecordingDefaults;
  save: (record: RecordingDefaults) => void;
  loadGames: () => Promise<unknown>;
  games: () => GameDefinition[];
  activeGame: () => Promise<string | null>;
  onSaveFailed: (error: unknown) => void;
}

const pageDeps: SettingsPageDeps = {
  load: loadRecordingDefaults,
  save: (record) => {
    saveRecordingDefaults(record);
    void RecordingStore.tellRecordingsRoot();
  },
  loadGames: () => GroupsStore.loadGames(),
  games: () => GroupsStore.games,
  activeGame: async () => (await CoreBridge.getActStatus())?.active_game ?? null,
  onSaveFailed: (error) => ToastStore.fromError(error, 'The settings could not be saved.')
};

export class SettingsPageState {
  tab = $state<SettingsTabId>('video');
  saved = $state<RecordingDefaults | null>(null);
  working = $state<RecordingDefaults | null>(null);
  activeGameKey = $state<string | null>(null);
  #deps: SettingsPageDeps;

  constructor(deps: Partial<SettingsPageDeps> = {}) {
    this.#deps = { ...pageDeps, ...deps };
  }

  /** The working copy, key by key, for the rows that edit it. */
  get values(): Readonly<Record<string, unknown>> | null {
    return this.working as unknown as Record<string, unknown> | null;
  }

  get dirty(): boolean {
    return isDirty(this.saved, this.working);
  }

  /** The catalogue entry of the game the core reports as active, else none. */
  get shownGame(): GameDefinition | null {
    const key = this.activeGameKey;
    return (key && this.#deps.games().find((game) => game.key === key)) || null;
  }

  start = () => {
    this.saved = this.#deps.load();
    this.working = { ...this.saved };
    this.#deps.loadGames().catch(() => undefined);
    this.#deps.activeGame().then(
      (key) => (this.activeGameKey = key),
      () => undefined
    );
  };

  set = (key: string, value: unknown) => {
    if (!this.working) return;
    this.working = { ...this.working, [key]: value } as RecordingDefaults;
  };

  save = () => {
    if (!this.working) return;
    try {
      this.#deps.save(this.working);
      this.saved = { ...this.working };
    } catch (error) {
      this.#deps.onSaveFailed(error);
    }
  };

  discard = () => {
    if (this.saved) this.working = { ...this.saved };
  };
}
