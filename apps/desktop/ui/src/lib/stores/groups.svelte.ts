// The user's groups and the game catalogue, and which group is active.
import { ApiClient } from '../api/client';
import type { GameDefinition, GroupView } from '../api/types';

export const ACTIVE_GROUP_KEY = 'tarvio:active-group';

export class GroupsStoreClass {
  groups = $state<GroupView[]>([]);
  games = $state<GameDefinition[]>([]);
  error = $state<string | null>(null);

  load = async () => {
    this.error = null;
    try {
      this.groups = await ApiClient.get<GroupView[]>('/api/groups');
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    }
  };

  loadGames = async () => {
    try {
      this.games = await ApiClient.get<GameDefinition[]>('/api/groups/games');
    } catch {
      // the catalogue stays as it was
    }
  };
}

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

export function resolveActiveGroup(groups: GroupView[], requested: string | null, stored: string | null) {
  if (!groups.length) return null;
  return (
    (requested ? groups.find((g) => g.id === requested) : undefined) ??
    (stored ? groups.find((g) => g.id === stored) : undefined) ??
    groups[0]
  );
}

export const GroupsStore = new GroupsStoreClass();
