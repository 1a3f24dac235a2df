// The host's native open dialog for one folder or one file; null when the user cancels.
import { invoke } from '../core/transport';

export async function pickFolder(title: string): Promise<string | null> {
  const picked = await invoke<string | null>('plugin:dialog|open', { options: { title, directory: true, multiple: false } });
  return typeof picked === 'string' ? picked : null;
}

export async function pickFile(title: string, filters: { name: string; extensions: string[] }[]): Promise<string | null> {
  const picked = await invoke<string | null>('plugin:dialog|open', {
    options: { title, directory: false, multiple: false, filters }
  });
  return typeof picked === 'string' ? picked : null;
}
