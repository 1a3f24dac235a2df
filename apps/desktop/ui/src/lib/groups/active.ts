// Which group is active: picked from the list, the URL's "group" parameter and the remembered id.
import type { GroupView } from '../api/types';

export const ACTIVE_GROUP_KEY = 'tarvio:active-group';

export function readActiveGroup(): string | null {
  try {
    return localStorage.getItem(ACTIVE_GROUP_KEY);
  } catch {
    return null;
  }
}

export function writeActiveGroup(id: string): void {
  try {
    localStorage.setItem(ACTIVE_GROUP_KEY, id);
  } catch {
    // not remembered
  }
}

/** The requested group, else the stored one, else the first; none for an empty list. */
export function resolveActiveGroup(groups: GroupView[], requested: string | null, stored: string | null): GroupView | null {
  if (!groups.length) return null;
  const byId = (id: string | null) => (id ? groups.find((g) => g.id === id) : undefined);
  return byId(requested) ?? byId(stored) ?? groups[0];
}
