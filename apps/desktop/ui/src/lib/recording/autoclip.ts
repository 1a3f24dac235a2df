// AutoClipper: saves the replay buffer around every fight segment the user wants kept, with
// the segment's times and zone in the clip's sidecar.
import { zonesApi } from '../api/client';
import type { ZoneRecord } from '../api/types';
import { CoreBridge, type SegmentEnded, type SegmentStarted } from '../core';
import { loadRecordingDefaults, type RecordingDefaults } from './defaults';
import { classifyDuty, dutySwitchOn, type DutyCategory } from './duty';
import { RecordingStore, type RecordingStoreClass } from './store.svelte';

const { epochSecondsToIso } = CoreBridge;

export const PRE_ROLL_SECS = 15;
export const MIN_SEGMENT_SECS = 15;
export const MAX_WINDOW_SECS = 1800;

export interface Duty {
  label: string;
  category?: DutyCategory;
}

export interface PendingClip {
  startedAt: number;
  startedAtUtcIso: string;
  zoneId: string | null;
  zoneName: string | null;
  duty: Duty;
}

/**
 * Seconds of buffer to save for a segment handled from `startedAtMs` to `endedAtMs` (page
 * clock): the segment (at least the minimum) plus the pre-roll, capped. A save that runs
 * later than the end reaches back by the extra wait too, so it still covers the segment.
 */
export function clipWindowSecs(startedAtMs: number, endedAtMs: number, savedAtMs = endedAtMs): number {
  const length = Math.max(MIN_SEGMENT_SECS, Math.floor((endedAtMs - startedAtMs) / 1000));
  const waited = Math.max(0, Math.floor((savedAtMs - endedAtMs) / 1000));
  return Math.min(length + PRE_ROLL_SECS + waited, MAX_WINDOW_SECS);
}

/** What a segment start is kept as, or null when the user does not keep it. */
export function decideDuty(
  zoneId: string | null | undefined,
  zoneName: string | null | undefined,
  activeGame: string | null,
  catalogue: readonly ZoneRecord[],
  defaults: RecordingDefaults
): Duty | null {
  const id = (zoneId ?? '').trim().toLowerCase();
  const entry = activeGame && id ? catalogue.find((zone) => zone.game_key === activeGame && zone.zone_id === id) : undefined;
  if (entry) return entry.recordable ? { label: entry.display_name } : null;
  if (activeGame !== 'ffxiv') return { label: zoneName ?? 'Segment' };
  const classified = classifyDuty(zoneName);
  if (!classified || !dutySwitchOn(defaults, classified.category)) return null;
  return { label: classified.label, category: classified.category };
}

interface SaveJob {
  pending: PendingClip;
  ended: SegmentEnded;
  endedAt: number;
}

export class AutoClipperRunner {
  catalogue: ZoneRecord[] = [];
  activeGame: string | null = null;
  pending: PendingClip | null = null;

  #store: RecordingStoreClass;
  #jobs: SaveJob[] = [];
  #saving = false;
  #idle: Promise<void> = Promise.resolve();
  #order: Promise<void> = Promise.resolve();
  #alive = true;
  #subs = CoreBridge.subscriptions(() => console.warn('Failed to subscribe to session-segment-* events'));

  constructor(store: RecordingStoreClass = RecordingStore) {
    this.#store = store;
  }

  mount() {
    void this.refreshActiveGame();
    this.#subs.add(CoreBridge.onSegmentStarted(this.onStarted));
    this.#subs.add(CoreBridge.onSegmentEnded(this.onEnded));
  }

  /** Asks for the zone catalogue; the shell calls it once, when a user is first known. */
  loadCatalogue() {
    zonesApi.list().then(
      (zones) => {
        if (this.#alive && Array.isArray(zones)) this.catalogue = zones;
      },
      () => console.warn('Zone catalogue unavailable; using the name heuristic')
    );
  }

  teardown() {
    this.#alive = false;
    this.#subs.teardown();
  }

  refreshActiveGame = async () => {
    try {
      this.activeGame = (await CoreBridge.getActStatus())?.active_game ?? null;
    } catch {
      this.activeGame = null;
    }
  };

  // Starts and ends are handled in arrival order, so an end never overtakes its start while
  // the start still waits for the active game.
  onStarted = (payload: SegmentStarted) => {
    const arrivedAt = Date.now();
    return this.#inOrder(() => this.#handleStart(payload, arrivedAt));
  };

  onEnded = (payload: SegmentEnded) => {
    const arrivedAt = Date.now();
    return this.#inOrder(() => this.#handleEnd(payload, arrivedAt));
  };

  #inOrder(step: () => unknown): Promise<void> {
    this.#order = this.#order.then(step).then(
      () => undefined,
      (error) => console.warn('Segment event not handled', error)
    );
    return this.#order;
  }

  /** Resolves once every queued save has settled. */
  settled = () => this.#order.then(() => this.#idle);

  async #handleStart(payload: SegmentStarted, arrivedAt: number) {
    await this.refreshActiveGame();
    const duty = decideDuty(payload.zone_id, payload.zone_name, this.activeGame, this.catalogue, loadRecordingDefaults());
    this.pending = duty
      ? {
          startedAt: arrivedAt,
          startedAtUtcIso: epochSecondsToIso(payload.at_epoch),
          zoneId: payload.zone_id ?? null,
          zoneName: payload.zone_name ?? null,
          duty
        }
      : null;
  }

  #handleEnd(payload: SegmentEnded, arrivedAt: number) {
    const pending = this.pending;
    this.pending = null;
    if (!pending || !this.#keepsClips()) return;
    // An end that comes while a save runs waits for it rather than being dropped.
    this.#jobs.push({ pending, ended: payload, endedAt: arrivedAt });
    if (!this.#saving) this.#idle = this.#drain();
  }

  #keepsClips = () => this.#store.recording && this.#store.bufferMode;

  async #drain() {
    this.#saving = true;
    try {
      for (let job = this.#jobs.shift(); job; job = this.#jobs.shift()) {
        if (!this.#keepsClips()) continue;
        const { pending, ended, endedAt } = job;
        try {
          await this.#store.saveBuffer(clipWindowSecs(pending.startedAt, endedAt, Date.now()), {
            label: pending.duty.label,
            combatStartedAtUtc: pending.startedAtUtcIso,
            combatEndedAtUtc: epochSecondsToIso(ended.at_epoch),
            zoneId: pending.zoneId,
            zoneName: pending.zoneName,
            outcome: ended.outcome ?? null,
            index: ended.index ?? null
          });
        } catch (error) {
          console.warn('Auto save_buffer failed', error);
        }
      }
    } finally {
      this.#saving = false;
    }
  }
}
