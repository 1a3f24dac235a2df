// The host loads the page again when the window's web process ended (a crash, a kill, too much
// memory); the reloaded page hears of it once and says so.
import { listen, type Unlisten } from './transport';

export const PAGE_RELOADED_EVENT = 'tarvio://page-reloaded';
export const PAGE_RELOADED_TITLE = 'Page reloaded';

export interface PageReloaded {
  reason: 'crashed' | 'memory' | string;
}

/** What the notice says: why the page went, and that a running recording did not. */
export function pageReloadedText(reason: PageReloaded['reason'] | undefined, recording: boolean): string {
  const why =
    reason === 'memory'
      ? "Tarvio's page ran out of memory and was loaded again."
      : "Tarvio's page stopped unexpectedly and was loaded again.";
  return recording ? `${why} Recording went on meanwhile.` : why;
}

/** Calls the handler if the host loaded this page again after its web process ended. */
export function onPageReloaded(handler: (notice: PageReloaded) => void): Promise<Unlisten> {
  return listen<PageReloaded>(PAGE_RELOADED_EVENT, (event) => handler(event.payload ?? { reason: 'crashed' }));
}
