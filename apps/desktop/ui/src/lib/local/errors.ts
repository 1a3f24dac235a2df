// The local adapter's error: the same message, status and body as a refused service call.

export interface LocalErrorBody {
  error: 'local_mode';
  message: string;
  status: number;
}

export class LocalError extends Error {
  readonly status: number;
  readonly body: LocalErrorBody;

  constructor(status: number, message: string) {
    super(message);
    this.name = 'LocalError';
    this.status = status;
    this.body = { error: 'local_mode', message, status };
  }
}

/** Throws a local error; routes read as `return fail(404, '...')`. */
export function fail(status: number, message: string): never {
  throw new LocalError(status, message);
}

export const STORAGE_FULL_TEXT =
  'Local mode storage is full. Tarvio now stores raid data in IndexedDB, but this import still exceeded the available app storage.';

const QUOTA_NAMES = new Set(['QuotaExceededError', 'NS_ERROR_DOM_QUOTA_REACHED']);

/** A storage write failure as the caller sees it: full storage becomes 507, the rest passes through. */
export function writeFailure(thrown: unknown): Error {
  const name = thrown && typeof thrown === 'object' ? (thrown as { name?: unknown }).name : undefined;
  if (typeof name === 'string' && QUOTA_NAMES.has(name)) return new LocalError(507, STORAGE_FULL_TEXT);
  if (thrown instanceof Error) return thrown;
  return new Error(String(thrown));
}
