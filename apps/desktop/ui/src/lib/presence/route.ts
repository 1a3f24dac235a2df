// The recording bar's line about the night the heartbeat reports, and the session a recording
// made now belongs to.
import { sessionIdFromPath } from '../recording/format';
import { PresenceStore, type PresenceNight } from './presence.svelte';

/** "Started {title}" for a session the heartbeat opened, "Into {title}" otherwise; empty without a title. */
export function nightLine(night: PresenceNight | null): string {
  if (!night?.title) return '';
  return night.opened ? `Started ${night.title}` : `Into ${night.title}`;
}

/** The session the page at `pathname` shows, else the night the heartbeat reports, else none. */
export const currentSessionId = (pathname: string): string | null => sessionIdFromPath(pathname) ?? PresenceStore.night?.id ?? null;
