// Who in a group is recording now, and the heartbeat that tells the service this player is.
import { presenceApi } from '../api/client';
import type { PresenceEntry, PresenceReport } from '../api/types';
import { LocalModeStore } from '../local';

export const DEFAULT_PERIOD_MS = 30_000;

export interface PresenceNight {
  id: string;
  title: string;
  opened: boolean;
}

export type SessionGetter = () => string | null;
const noSession: SessionGetter = () => null;

/** The night after a heartbeat answer: a new session id resets `opened`, the same one keeps it once set. */
export function nextNight(previous: PresenceNight | null, report: PresenceReport): PresenceNight | null {
  if (!report.session_id) return previous;
  const sameAndOpened = previous?.id === report.session_id && previous.opened;
  return { id: report.session_id, title: report.session_title || '', opened: report.session_opened === true || sameAndOpened };
}

export class PresenceStoreClass {
  entries = $state<PresenceEntry[]>([]);
  night = $state<PresenceNight | null>(null);
  #beatingGroup = $state<string | null>(null);
  #period = DEFAULT_PERIOD_MS;
  #watchedGroup: string | null = null;
  #listTimer: ReturnType<typeof setInterval> | null = null;
  #beatTimer: ReturnType<typeof setInterval> | null = null;
  #getter: SessionGetter = noSession;

  get beating(): boolean {
    return this.#beatingGroup !== null;
  }

  /** Interval of the timers started from now on. */
  get periodMs(): number {
    return this.#period;
  }

  recordersOf = (sessionId: string): PresenceEntry[] => this.entries.filter((e) => e.session_id === sessionId);

  // Presence is the service's: local mode has no one to list or tell, so it watches and beats nothing.
  watch = (groupId: string | null) => {
    if (LocalModeStore.enabled || groupId === this.#watchedGroup) return;
    this.unwatch();
    if (!groupId) return;
    this.#watchedGroup = groupId;
    this.#list(groupId);
    this.#listTimer = setInterval(() => this.#list(groupId), this.#period);
  };

  unwatch = () => {
    if (this.#listTimer) clearInterval(this.#listTimer);
    this.#listTimer = null;
    this.#watchedGroup = null;
    if (!this.beating) this.entries = [];
  };

  startBeating = (groupId: string, getter: SessionGetter = noSession) => {
    if (LocalModeStore.enabled) return;
    if (groupId === this.#beatingGroup) {
      this.#getter = getter;
      return;
    }
    this.stopBeating();
    this.#getter = getter;
    this.#beatingGroup = groupId;
    this.#beat(groupId);
    this.#beatTimer = setInterval(() => this.#beat(groupId), this.#period);
  };

  stopBeating = () => {
    const group = this.#beatingGroup;
    if (this.#beatTimer) clearInterval(this.#beatTimer);
    this.#beatTimer = null;
    this.#beatingGroup = null;
    this.#getter = noSession;
    if (group)
      presenceApi.stop(group).then(
        (report) => this.#apply(group, report),
        () => undefined
      );
  };

  // An answer about a group that is neither watched nor beaten any more is dropped, so the
  // list never shows another group's recorders.
  #concerns(groupId: string): boolean {
    return groupId === this.#watchedGroup || groupId === this.#beatingGroup;
  }

  #apply(groupId: string, report: PresenceReport | undefined) {
    if (!report || !this.#concerns(groupId)) return;
    this.entries = Array.isArray(report.recording) ? report.recording : [];
    if (typeof report.heartbeat_seconds === 'number' && report.heartbeat_seconds > 0) {
      this.#period = report.heartbeat_seconds * 1000;
    }
  }

  #list(groupId: string) {
    presenceApi.list(groupId).then(
      (report) => this.#apply(groupId, report),
      () => {
        if (this.#concerns(groupId)) this.entries = [];
      }
    );
  }

  #beat(groupId: string) {
    presenceApi.beat(groupId, this.#getter()).then(
      (report) => {
        if (groupId !== this.#beatingGroup) return;
        this.#apply(groupId, report);
        if (report) this.night = nextNight(this.night, report);
      },
      () => undefined
    );
  }
}

export const PresenceStore = new PresenceStoreClass();
