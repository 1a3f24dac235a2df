export { default as SettingsPage } from './SettingsPage.svelte';
export { SettingsPageState } from './page.svelte';
export { RecordingTabState } from './recording-tab.svelte';
export { statusTone } from './rules';
