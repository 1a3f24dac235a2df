// Page state of the group dashboard: the group with its roster and invites, its progress, the
// game's encounters, the join codes and the viewer's own invitations.
import { encountersApi, groupsApi, invitesApi, joinCodesApi, membersApi } from '../../api/client';
import type { EncounterRecord, GroupDetail, GroupInvite, GroupMember, GroupSummary, JoinCode, MyInvite } from '../../api/types';
import { AuthStore } from '../../stores/auth.svelte';
import { Startup } from '../../stores/startup.svelte';
import { ToastStore, errorMessage } from '../../stores/toast.svelte';
import { gameVocabulary } from '../../text/vocabulary';
import { afterMint, currentJoinCode, liveJoinCode, rosterOrder, type MintBody } from './rules';

const nowIso = () => new Date().toISOString();
const listOrEmpty = async <T>(request: Promise<T[]>): Promise<T[]> => {
  try {
    const list = await request;
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
};

export class DashboardState {
  detail = $state<GroupDetail | null>(null);
  summary = $state<GroupSummary | null>(null);
  encounters = $state<EncounterRecord[]>([]);
  joinCodes = $state<JoinCode[]>([]);
  myInvites = $state<MyInvite[]>([]);
  busyInvite = $state<string | null>(null);
  addMemberOpen = $state(false);
  linkBusy = $state(false);
  loading = $state(true);
  loadError = $state<string | null>(null);
  /** The tier chosen in the picker; it outlives reloads and a change of group. */
  pickedTier = $state<string | null>(null);

  // The group the page shows; every answer is checked against it, so an answer for a group the
  // page has left, or of a load that a newer one replaced, is dropped.
  #groupId = '';
  #loadTicket = 0;
  #pinTicket = 0;

  get group() {
    return this.detail?.group ?? null;
  }
  get nouns() {
    return gameVocabulary(this.group?.game);
  }
  get canManageMembers() {
    return Boolean(this.group?.entitlements?.can_manage_members);
  }
  get canManageSessions() {
    return Boolean(this.group?.entitlements?.can_manage_sessions);
  }
  get viewerId() {
    return AuthStore.user?.id ?? null;
  }
  get members(): GroupMember[] {
    return rosterOrder(this.detail?.members ?? []);
  }
  get invites(): GroupInvite[] {
    return this.detail?.invites ?? [];
  }
  /** The first code that is not revoked, usable or not (the card shows its state). */
  get currentCode() {
    return currentJoinCode(this.joinCodes);
  }
  /** The code whose link may be shown and copied: not revoked, not expired, not used up. */
  get liveCode() {
    return liveJoinCode(this.joinCodes);
  }

  #still = (groupId: string) => groupId === this.#groupId;

  /** Opens a group: a different id starts from nothing but the picked tier. */
  open = (groupId: string) => {
    if (groupId === this.#groupId && (this.detail || this.loading)) return;
    this.#groupId = groupId;
    this.detail = null;
    this.summary = null;
    this.encounters = [];
    this.joinCodes = [];
    this.myInvites = [];
    this.busyInvite = null;
    this.addMemberOpen = false;
    this.linkBusy = false;
    return this.load();
  };

  load = async () => {
    const groupId = this.#groupId;
    const ticket = ++this.#loadTicket;
    const current = () => ticket === this.#loadTicket && this.#still(groupId);
    this.loading = true;
    this.loadError = null;
    try {
      await Startup.whenHydrated();
      // The codes and the viewer's invites need nothing from the group, so they load alongside it;
      // they answer an empty list on failure, so a failed group load leaves nothing unhandled.
      const lists = Promise.all([listOrEmpty(joinCodesApi.list(groupId)), listOrEmpty(invitesApi.mine())]);
      const [detail, summary] = await Promise.all([groupsApi.detail(groupId), groupsApi.summary(groupId)]);
      const encounters = await encountersApi.list(detail.group.game_key);
      const [codes, mine] = await lists;
      if (!current()) return;
      this.detail = detail;
      this.summary = summary;
      this.encounters = Array.isArray(encounters) ? encounters : [];
      this.joinCodes = codes;
      this.myInvites = mine;
    } catch (error) {
      if (current()) this.loadError = errorMessage(error) || `Failed to load this ${this.nouns.group}`;
    } finally {
      if (current()) this.loading = false;
    }
  };

  changeRole = async (member: GroupMember, role: 'manager' | 'member') => {
    const groupId = this.#groupId;
    try {
      const detail = await membersApi.update(groupId, member.user_id, { role });
      if (this.#still(groupId) && detail?.group) this.detail = detail;
    } catch (error) {
      ToastStore.fromError(error, 'Could not change that role');
    }
  };

  removeMember = async (member: GroupMember) => {
    const groupId = this.#groupId;
    try {
      await membersApi.remove(groupId, member.user_id);
      if (this.#still(groupId) && this.detail) {
        this.detail = { ...this.detail, members: this.detail.members.filter((m) => m.user_id !== member.user_id) };
      }
    } catch (error) {
      ToastStore.fromError(error, 'Could not remove that member');
    }
  };

  revokeInvite = async (invite: GroupInvite) => {
    const groupId = this.#groupId;
    try {
      await invitesApi.remove(groupId, invite.id);
      if (this.#still(groupId) && this.detail) {
        this.detail = { ...this.detail, invites: this.detail.invites.filter((i) => i.id !== invite.id) };
      }
    } catch (error) {
      ToastStore.fromError(error, 'Could not revoke that invite');
    }
  };

  /** A created invite from the add-member dialog goes in front of the pending invites. */
  invited = (invite: GroupInvite) => {
    if (this.detail) this.detail = { ...this.detail, invites: [invite, ...this.detail.invites.filter((i) => i.id !== invite.id)] };
    this.addMemberOpen = false;
  };

  answerInvite = async (invite: MyInvite, accept: boolean) => {
    if (this.busyInvite === invite.id) return;
    this.busyInvite = invite.id;
    try {
      await (accept ? invitesApi.accept(invite.id) : invitesApi.decline(invite.id));
      this.myInvites = this.myInvites.filter((i) => i.id !== invite.id);
      if (accept) void this.load();
    } catch (error) {
      ToastStore.fromError(error, accept ? 'Could not accept that invite' : 'Could not decline that invite');
    } finally {
      if (this.busyInvite === invite.id) this.busyInvite = null;
    }
  };

  /** Mints a code; the earlier live codes count as revoked from then on. Answers the new code. */
  mint = async (body: MintBody = {}): Promise<JoinCode | null> => {
    const groupId = this.#groupId;
    if (!this.group) return null;
    try {
      const minted = await joinCodesApi.create(groupId, body);
      if (this.#still(groupId)) this.joinCodes = afterMint(this.joinCodes, minted, nowIso());
      return minted;
    } catch (error) {
      ToastStore.fromError(error, 'Could not mint a join link');
      return null;
    }
  };

  /** Revokes the current code; false when the service refused. */
  revoke = async (): Promise<boolean> => {
    const groupId = this.#groupId;
    const code = this.currentCode;
    if (!this.group || !code) return false;
    this.linkBusy = true;
    try {
      await joinCodesApi.revoke(groupId, code.id);
      if (this.#still(groupId)) {
        const at = nowIso();
        this.joinCodes = this.joinCodes.map((c) => (c.id === code.id ? { ...c, revoked_at: at } : c));
      }
      return true;
    } catch (error) {
      ToastStore.fromError(error, 'Could not revoke the join link');
      return false;
    } finally {
      this.linkBusy = false;
    }
  };

  /**
   * Rotating ends the old code for real: it is revoked first, then a new one is minted, and the
   * list shown is the service's own afterwards. A refused revocation mints nothing.
   */
  rotate = async (body: MintBody) => {
    const groupId = this.#groupId;
    if (!(await this.revoke())) return;
    await this.mint(body);
    try {
      const codes = await joinCodesApi.list(groupId);
      if (this.#still(groupId) && Array.isArray(codes)) this.joinCodes = codes;
    } catch {
      // the page's own copy already shows the revocation and the new code
    }
  };

  /** Pins the active fight; the refresh after it is reported apart from the pin. */
  pin = async (encounterKey: string) => {
    const groupId = this.#groupId;
    if (!this.group) return;
    const ticket = ++this.#pinTicket;
    try {
      await groupsApi.update(groupId, { active_encounter_key: encounterKey });
    } catch (error) {
      ToastStore.fromError(error, 'Failed to set active encounter');
      return;
    }
    ToastStore.success('Active fight updated');
    try {
      const [summary, detail] = await Promise.all([groupsApi.summary(groupId), groupsApi.detail(groupId)]);
      if (ticket !== this.#pinTicket || !this.#still(groupId)) return;
      this.summary = summary;
      this.detail = detail;
    } catch (error) {
      if (this.#still(groupId))
        ToastStore.error('Could not refresh the dashboard', errorMessage(error) || 'The pin took effect; open the page again to see it.');
    }
  };
}
