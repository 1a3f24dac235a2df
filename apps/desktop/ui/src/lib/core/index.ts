export { invoke, listen, openChannel, convertFileSrc, windowControls, hasHost, NO_HOST_MESSAGE, WINDOW_RESIZED_EVENT } from './transport';
export type { HostEvent, Unlisten } from './transport';
export * as CoreBridge from './bridge';
export { openFileDialog, saveFileDialog, type DialogFilter } from './dialogs';
export * from './types';
export { onPageReloaded, pageReloadedText, PAGE_RELOADED_TITLE, type PageReloaded } from './page-reloaded';
