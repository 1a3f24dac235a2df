// Page state of the sessions dashboard: the active group's sessions and the sheets over them.
import { ApiClient, seg } from '../api/client';
import type { SessionRecord } from '../api/types';
import { GroupsStore } from '../groups';
import { Startup } from '../stores/startup.svelte';
import { errorMessage } from '../stores/toast.svelte';
import { rosterNouns } from '../text/vocabulary';
import type { SessionFilter } from './rules';

export class SessionsDashboardState {
  sessions = $state<SessionRecord[]>([]);
  loading = $state(true);
  error = $state<string | null>(null);
  filter = $state<SessionFilter>('all');
  sheetOpen = $state(false);
  deleteTarget = $state<SessionRecord | null>(null);
  deleting = $state(false);
  /** The group list has been asked for once on this mount; until then the page shows loading. */
  groupsReady = $state(false);

  // Every sessions load takes a new ticket; an answer whose ticket is no longer current (the group
  // changed, or the page went away) is dropped.
  #ticket = 0;
  #groupId: string | null = null;

  loadGroups = async () => {
    // Until the start-up restore ends it is not known whether the service or local mode answers.
    await Startup.whenHydrated();
    await GroupsStore.load();
    this.groupsReady = true;
    if (GroupsStore.error !== null) {
      this.#ticket += 1;
      this.error = GroupsStore.error || `Failed to load your ${rosterNouns.plural}`;
      this.loading = false;
    }
  };

  showGroup = async (groupId: string | null, sessionPlural: string) => {
    const ticket = ++this.#ticket;
    this.#groupId = groupId;
    if (!groupId) {
      this.sessions = [];
      this.loading = false;
      return;
    }
    this.loading = true;
    this.error = null;
    try {
      const list = await ApiClient.get<SessionRecord[]>(`/api/groups/${seg(groupId)}/sessions`);
      if (ticket === this.#ticket) this.sessions = Array.isArray(list) ? list : [];
    } catch (error) {
      if (ticket === this.#ticket) this.error = errorMessage(error) || `Failed to load your ${sessionPlural}`;
    } finally {
      if (ticket === this.#ticket) this.loading = false;
    }
  };

  retry = (sessionPlural: string) => this.showGroup(this.#groupId, sessionPlural);

  /** A session made in the sheet goes on top, unless the dashboard has moved to another group. */
  added = (session: SessionRecord) => {
    if (session.group_id !== this.#groupId) return;
    this.sessions = [session, ...this.sessions.filter((s) => s.id !== session.id)];
  };

  confirmDelete = async (sessionNoun: string) => {
    const target = this.deleteTarget;
    if (!target || this.deleting) return;
    const groupId = this.#groupId;
    this.deleting = true;
    try {
      await ApiClient.delete(`/api/sessions/${seg(target.id)}`);
      this.sessions = this.sessions.filter((s) => s.id !== target.id);
      if (this.deleteTarget?.id === target.id) this.deleteTarget = null;
    } catch (error) {
      if (groupId === this.#groupId) this.error = errorMessage(error) || `Failed to delete the ${sessionNoun}`;
    } finally {
      this.deleting = false;
    }
  };

  /** The page went away: answers still on their way are dropped. */
  dispose = () => {
    this.#ticket += 1;
    this.#groupId = null;
  };
}
