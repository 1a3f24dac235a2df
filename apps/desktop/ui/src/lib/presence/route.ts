// The recording bar's line about the night the heartbeat reports.
import type { PresenceNight } from './presence.svelte';

/** "Started {title}" for a session the heartbeat opened, "Into {title}" otherwise; empty without a title. */
export function nightLine(night: PresenceNight | null): string {
  if (!night?.title) return '';
  return night.opened ? `Started ${night.title}` : `Into ${night.title}`;
}
