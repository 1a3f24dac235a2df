// STAND-IN until the presence area lands: the session that the last heartbeat named. Without a
// heartbeat there is none, so only a session page gives the live pieces a session.
export function presenceNightId(): string | null {
  return null;
}
