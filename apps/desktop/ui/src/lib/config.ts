// Build-time settings of the interface.

export const DEFAULT_SERVICE_ORIGIN = 'https://api.tarvio.app';

const trimSlash = (url: string) => (url.endsWith('/') ? url.slice(0, -1) : url);

/** The service origin, from VITE_TARVIO_SERVICE_ORIGIN at build time, without a trailing "/". */
export function serviceOrigin(): string {
  const configured = (import.meta.env.VITE_TARVIO_SERVICE_ORIGIN as string | undefined)?.trim();
  return trimSlash(configured || DEFAULT_SERVICE_ORIGIN);
}
