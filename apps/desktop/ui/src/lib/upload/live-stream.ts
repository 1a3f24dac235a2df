// LiveActStream's logic: each finished fight segment goes to the session's live combat-log import.
import type { ImportInitiateResult } from '../api/types';
import { CoreBridge, type SegmentEnded, type SegmentStarted } from '../core';

const { epochSecondsToIso } = CoreBridge;

export interface PendingSegment {
  startedAt: string;
  zoneId: string | null;
  zoneName: string | null;
}

export interface StreamedFight {
  title: string;
  started_at: string;
  ended_at: string;
  zone_id: string | null;
  zone_name: string | null;
  status: string | null;
  pull_index: number | null;
}

/** Where the segment goes, read when it ends. */
export interface StreamContext {
  sessionId: string | null;
  userId: string | null;
  localMode: boolean;
}

export interface LiveStreamDeps {
  initiate: (sessionId: string, body: { filename: string; source_type: string; source_hash: string }) => Promise<ImportInitiateResult>;
  stream: (sessionId: string, importId: string, body: { fights: StreamedFight[] }) => Promise<unknown>;
  warn: (message: string, error: unknown) => void;
}

export const liveSourceHash = (sessionId: string, userId: string) => `stream:${sessionId}:${userId}`;

export function pendingSegment(started: SegmentStarted): PendingSegment {
  return { startedAt: epochSecondsToIso(started.at_epoch), zoneId: started.zone_id ?? null, zoneName: started.zone_name ?? null };
}

export function streamedFight(pending: PendingSegment, ended: SegmentEnded): StreamedFight {
  return {
    title: pending.zoneName ?? 'Segment',
    started_at: pending.startedAt,
    ended_at: epochSecondsToIso(ended.at_epoch),
    zone_id: pending.zoneId,
    zone_name: pending.zoneName,
    status: ended.outcome ?? null,
    pull_index: ended.index ?? null
  };
}

export class LiveActStreamState {
  pending: PendingSegment | null = null;
  #cache: { sessionId: string; importId: string } | null = null;
  #deps: LiveStreamDeps;

  constructor(deps: LiveStreamDeps) {
    this.#deps = deps;
  }

  started = (event: SegmentStarted) => {
    this.pending = pendingSegment(event);
  };

  ended = async (event: SegmentEnded, context: StreamContext): Promise<void> => {
    const pending = this.pending;
    this.pending = null;
    const { sessionId, userId } = context;
    if (!sessionId || !pending || context.localMode || !userId) return;
    let importId: string;
    if (this.#cache?.sessionId === sessionId) {
      importId = this.#cache.importId;
    } else {
      try {
        const answer = await this.#deps.initiate(sessionId, {
          filename: 'live',
          source_type: 'stream',
          source_hash: liveSourceHash(sessionId, userId)
        });
        importId = answer.import.id;
        this.#cache = { sessionId, importId };
      } catch (error) {
        this.#deps.warn('Could not open a live ACT stream', error);
        return;
      }
    }
    try {
      await this.#deps.stream(sessionId, importId, { fights: [streamedFight(pending, event)] });
    } catch (error) {
      this.#deps.warn('Could not stream a segment', error);
    }
  };
}
