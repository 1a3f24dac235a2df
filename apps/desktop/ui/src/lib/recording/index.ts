// Recording on the interface: preferences, control, the bar, the saved prompt and the automatic pieces.
export * from './defaults';
export * from './duty';
export { clipWindowSecs, decideDuty, MAX_WINDOW_SECS, MIN_SEGMENT_SECS, PRE_ROLL_SECS, type Duty, type PendingClip } from './autoclip';
export { formatElapsed, lastPathComponent, sessionIdFromPath } from './format';
export { RecordingStore, RecordingStoreClass, type StartOptions } from './store.svelte';
export { default as RecordingHud } from './RecordingHud.svelte';
export { default as RecordingSavedPrompt } from './RecordingSavedPrompt.svelte';
export { default as RecordButton } from './RecordButton.svelte';
export { default as AutoRecorder } from './AutoRecorder.svelte';
export { default as AutoClipper } from './AutoClipper.svelte';
