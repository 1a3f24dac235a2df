// What the heartbeat reads from the page: the session of a review route, and the recording bar's line.
import type { PresenceNight } from './presence.svelte';

/** The session id of "/static/{group}/session/{session}", else null. */
export function sessionIdOfPath(path: string): string | null {
  const match = path.match(/^\/static\/[^/?#]+\/session\/([^/?#]+)/);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}

/** "Started {title}" for a session the heartbeat opened, "Into {title}" otherwise; empty without a title. */
export function nightLine(night: PresenceNight | null): string {
  if (!night?.title) return '';
  return night.opened ? `Started ${night.title}` : `Into ${night.title}`;
}
