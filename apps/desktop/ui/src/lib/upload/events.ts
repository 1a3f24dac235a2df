// The page event that tells an open review page that a session's videos changed.
export const SESSION_MUTATED_EVENT = 'tarvio:session-mutated';

export interface SessionMutatedDetail {
  sessionId: string;
  /** The pull to show, or null to keep the one shown. */
  pullId: string | null;
}

export function notifySessionMutated(sessionId: string, pullId: string | null = null): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent<SessionMutatedDetail>(SESSION_MUTATED_EVENT, { detail: { sessionId, pullId } }));
}
