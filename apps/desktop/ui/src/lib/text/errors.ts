/** A failure's message text; `otherwise` names a value that is no error, no text and has no message. */
export function errorMessage(error: unknown, otherwise: (value: unknown) => string = () => ''): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return otherwise(error);
}
