// The host's native open and save dialogs. Each answers the picked path, or null on cancel;
// the host admits a picked path for the file commands for the rest of the run.
import { invoke } from './transport';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** One picked path, or null when the user cancelled (a list of paths counts as no pick). */
export async function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, ...options }
  });
  return typeof answer === 'string' && answer ? answer : null;
}

export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invoke<string | null>('plugin:dialog|save', { options });
  return typeof answer === 'string' && answer ? answer : null;
}
