// The update state and the pure rules that turn it into text for the Updates tab.
import { NO_HOST_MESSAGE } from '../core/transport';
import { errorMessage } from '../stores/toast.svelte';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current' }
  | { kind: 'available'; version: string; notes: string | null; date: string | null }
  | { kind: 'downloading'; received: number; total: number | null }
  | { kind: 'ready'; version: string }
  | { kind: 'error'; message: string };

export type UpdateKind = UpdateState['kind'];

export function updateStatusLabel(state: UpdateState): string {
  switch (state.kind) {
    case 'idle':
      return 'Not checked yet';
    case 'checking':
      return 'Checking for updates…';
    case 'current':
      return 'Up to date';
    case 'available':
      return `Version ${state.version} is available`;
    case 'downloading':
      return 'Downloading…';
    case 'ready':
      return `Version ${state.version} is ready — restart to finish`;
    case 'error':
      return state.message;
  }
}

export function canCheckForUpdates(state: UpdateState): boolean {
  return state.kind !== 'checking' && state.kind !== 'downloading' && state.kind !== 'ready';
}

export function hasUpdateNotice(state: UpdateState): boolean {
  return state.kind === 'available' || state.kind === 'ready';
}

export function formatByteSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes >= 1_000) return `${Math.round(bytes / 1000)} KB`;
  return `${bytes} B`;
}

const hasTotal = (total: number | null | undefined): total is number => total != null && total > 0;

export function downloadPercent(received: number, total: number | null | undefined): number | null {
  if (!hasTotal(total)) return null;
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export function downloadProgressText(received: number, total: number | null | undefined): string {
  if (!hasTotal(total)) return formatByteSize(received);
  return `${formatByteSize(received)} of ${formatByteSize(total)} · ${downloadPercent(received, total)}%`;
}

export function rollbackNoticeText(notice: { failedVersion: string; restoredVersion: string | null }): string {
  const restored = notice.restoredVersion ? `version ${notice.restoredVersion}` : 'its previous version';
  return `Tarvio went back to ${restored} after version ${notice.failedVersion} failed to start twice.`;
}

export const OUTSIDE_APP_MESSAGE = 'Updates are only available in the installed app.';
export const UPDATE_FALLBACK_MESSAGE = 'The update check failed.';

// Failures of a page that runs without the host or without the updater permission.
const OUTSIDE_APP_MARKS = ['__tarvio', 'not allowed', 'undefined', 'is not a function'];

export function describeUpdateError(failure: unknown): string {
  const text = errorMessage(failure, (other) => String(other ?? '')).trim();
  const lower = text.toLowerCase();
  if (text === NO_HOST_MESSAGE || OUTSIDE_APP_MARKS.some((mark) => lower.includes(mark))) return OUTSIDE_APP_MESSAGE;
  return text || UPDATE_FALLBACK_MESSAGE;
}
