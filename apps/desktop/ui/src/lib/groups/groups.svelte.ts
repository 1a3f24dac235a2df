// The user's groups and the game catalogue.
import { ApiClient } from '../api/client';
import type { GameDefinition, GroupView } from '../api/types';
import { errorMessage } from '../stores/toast.svelte';

export interface NewGroup {
  name: string;
  gameKey: string;
  description?: string;
}

/** A group record put into a list: a new id goes in front, a known one is replaced in place. */
export function putGroup(groups: GroupView[], group: GroupView): GroupView[] {
  const at = groups.findIndex((g) => g.id === group.id);
  if (at < 0) return [group, ...groups];
  return groups.map((g, i) => (i === at ? group : g));
}

export class GroupsStoreClass {
  groups = $state<GroupView[]>([]);
  games = $state<GameDefinition[]>([]);
  error = $state<string | null>(null);

  load = async () => {
    this.error = null;
    try {
      this.groups = await ApiClient.get<GroupView[]>('/api/groups');
    } catch (error) {
      this.error = errorMessage(error) || 'Failed to load statics';
    }
  };

  loadGames = async () => {
    try {
      this.games = await ApiClient.get<GameDefinition[]>('/api/groups/games');
    } catch {
      this.games = [];
    }
  };

  create = async ({ name, gameKey, description }: NewGroup): Promise<GroupView> => {
    const body: Record<string, string> = { name, game_key: gameKey };
    if (description) body.description = description;
    const group = await ApiClient.post<GroupView>('/api/groups', body);
    this.applyGroup(group);
    return group;
  };

  applyGroup = (group: GroupView) => {
    this.groups = putGroup(this.groups, group);
  };
}

export const GroupsStore = new GroupsStoreClass();
