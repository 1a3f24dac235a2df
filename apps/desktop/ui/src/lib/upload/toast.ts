// The texts of the background-upload card.
import type { UploadStatus } from './store.svelte';

const LABELS: Record<string, string> = {
  initiating: 'Preparing upload',
  uploading: 'Uploading in background',
  completing: 'Finalizing upload',
  done: 'Upload complete',
  error: 'Upload failed'
};

export const statusLabel = (status: UploadStatus | string): string => LABELS[status] ?? 'Background upload';

/** The card's status line: the label, then the player when one is named. */
export const statusLine = (status: UploadStatus | string, playerName: string | null): string =>
  playerName ? `${statusLabel(status)} · ${playerName}` : statusLabel(status);
