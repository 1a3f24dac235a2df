export { invoke, listen, convertFileSrc, windowControls, hasHost, NO_HOST_MESSAGE } from './transport';
export type { HostEvent, Unlisten } from './transport';
export * as CoreBridge from './bridge';
export * from './types';
