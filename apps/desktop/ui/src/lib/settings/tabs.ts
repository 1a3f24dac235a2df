// The settings page's tabs: the first four can be chosen, the rest are shown as not built yet.
export type SettingsTabId =
  'video' | 'content' | 'recording' | 'updates' | 'account' | 'sync' | 'notifications' | 'storage' | 'hotkeys' | 'privacy';

export interface SettingsTab {
  id: SettingsTabId;
  label: string;
  glyph: string;
  choosable: boolean;
}

export const SETTINGS_TABS: SettingsTab[] = [
  { id: 'video', label: 'Video', glyph: 'V', choosable: true },
  { id: 'content', label: 'Content', glyph: 'C', choosable: true },
  { id: 'recording', label: 'Recording', glyph: 'R', choosable: true },
  { id: 'updates', label: 'Updates', glyph: 'U', choosable: true },
  { id: 'account', label: 'Account', glyph: 'A', choosable: false },
  { id: 'sync', label: 'Sync · ACT', glyph: 'S', choosable: false },
  { id: 'notifications', label: 'Notifications', glyph: 'N', choosable: false },
  { id: 'storage', label: 'Storage', glyph: 'D', choosable: false },
  { id: 'hotkeys', label: 'Hotkeys', glyph: 'K', choosable: false },
  { id: 'privacy', label: 'Privacy', glyph: 'P', choosable: false }
];

/** Tabs whose pane edits the recording defaults, with the save bar under them. */
export const hasSaveBar = (tab: SettingsTabId) => tab === 'video' || tab === 'content';
