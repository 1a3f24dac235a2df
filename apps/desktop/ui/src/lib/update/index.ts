export { UpdateController, UpdateControllerClass } from './controller.svelte';
export * from './status';
export type { DownloadEvent, RollbackNotice, UpdateHandle, UpdaterBridge } from './updater';
export { default as UpdatesPane } from './UpdatesPane.svelte';
