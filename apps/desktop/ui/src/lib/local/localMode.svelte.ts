// LocalModeStore: turns local mode on and off, remembers it across starts, and installs the
// local adapter and the local user.
import { setAdapter } from '../api/client';
import { invoke } from '../core/transport';
import { AuthStore } from '../stores/auth.svelte';
import { ToastStore } from '../stores/toast.svelte';
import { LocalApiAdapter, type AdapterOptions, type LocalVideoLink } from './adapter';
import { FLAG_KEY, pageStorage, type KvStorage } from './storage';
import { PLACEHOLDER_TOKENS } from './tokens';

export const NOT_ACTIVE_TEXT = 'Local Raid Mode is not active.';

function tellKeptAside(key: string, file?: string | null, why?: 'unreadable' | 'beside-records') {
  const where = file ? `as the file ${file} (and under the storage key "${key}")` : `(storage key "${key}")`;
  if (why === 'beside-records') {
    ToastStore.error(
      'Local raid data from an earlier version was kept aside',
      `An earlier version of Tarvio wrote local raid data after this one had moved your archive. It was kept aside unchanged ${where}; your archive is as this version left it.`
    );
    return;
  }
  ToastStore.error('Your local raid data could not be read', `It was kept aside unchanged ${where} and a fresh local archive was started.`);
}

/** The host writes a kept-aside document into the application's data folder and names the file. */
async function saveKeptAside(text: string): Promise<string> {
  const { path } = await invoke<{ path: string }>('plugin:local_data|keep_aside', { text });
  return path;
}

export class LocalModeStoreClass {
  enabled = $state(false);
  storage: KvStorage;
  /** The adapter of the latest activation; none before the first. */
  adapter: LocalApiAdapter | null = null;
  readonly #options: AdapterOptions;

  constructor(storage: KvStorage = pageStorage(), options: AdapterOptions = { onKeptAside: tellKeptAside, saveKeptAside }) {
    this.storage = storage;
    this.#options = options;
  }

  async #activate(storage?: KvStorage) {
    if (storage) this.storage = storage;
    const adapter = new LocalApiAdapter(this.storage, this.#options);
    const user = await adapter.readUser();
    this.adapter = adapter;
    setAdapter(adapter);
    this.enabled = true;
    AuthStore.setTokens({ ...PLACEHOLDER_TOKENS });
    AuthStore.setUser({ ...user });
  }

  /** Turns local mode on when the stored flag says so; answers whether it did. */
  hydrate = async (storage?: KvStorage): Promise<boolean> => {
    if (storage) this.storage = storage;
    if ((await this.storage.getItem(FLAG_KEY)) !== 'true') return false;
    await this.#activate();
    return true;
  };

  /** "Continue locally": the flag first, so a failed start is tried again at the next one. */
  enable = async (storage?: KvStorage): Promise<void> => {
    if (storage) this.storage = storage;
    await this.storage.setItem(FLAG_KEY, 'true');
    await this.#activate();
  };

  /** Local mode ends even when the flag cannot be removed; that failure is reported after. */
  disable = async (): Promise<void> => {
    try {
      await this.storage.removeItem(FLAG_KEY);
    } finally {
      setAdapter(null);
      this.enabled = false;
    }
  };

  registerVideo = async (link: LocalVideoLink) => {
    if (!this.enabled || !this.adapter) throw new Error(NOT_ACTIVE_TEXT);
    return this.adapter.registerLocalVideo(link);
  };
}

export const LocalModeStore = new LocalModeStoreClass();
