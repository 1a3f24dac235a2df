// Feeds a log's chunks to a parse that answers each one: at most CHUNKS_IN_FLIGHT chunks
// are sent and not yet parsed, so the bytes held stay bounded however large the log is.

import type { ParseRequest } from './parseMessages.js';

/** Chunks sent to the parse and not yet acknowledged, at most. */
export const CHUNKS_IN_FLIGHT = 2;

export interface ChunkPump {
  /** Sends chunks until CHUNKS_IN_FLIGHT are unanswered or the log has ended ('end' sent). */
  pull(): Promise<void>;
  /** The parse answered a chunk: reports its progress and lets the next one go. */
  parsed(bytesParsed: number): void;
}

/**
 * `nextChunk` gives the log's chunks (null: the end); `send` hands a request on, the chunk's
 * buffer transferred; `stopped` says the parse has ended or failed, and stops sending; `fail`
 * takes an error of `nextChunk` or `onProgress`.
 */
export function chunkPump(
  nextChunk: () => Promise<ArrayBuffer | null>,
  send: (request: ParseRequest, transfer?: Transferable[]) => void,
  stopped: () => boolean,
  fail: (error: unknown) => void,
  onProgress?: (bytesParsed: number) => void
): ChunkPump {
  let inFlight = 0;
  let pulling = false;
  let ended = false;

  const pull = async () => {
    if (pulling) return;
    pulling = true;
    try {
      while (!stopped() && !ended && inFlight < CHUNKS_IN_FLIGHT) {
        const chunk = await nextChunk();
        if (stopped()) return;
        if (chunk === null) {
          ended = true;
          send({ type: 'end' });
        } else {
          inFlight += 1;
          send({ type: 'chunk', buffer: chunk }, [chunk]);
        }
      }
    } catch (error) {
      fail(error);
    } finally {
      pulling = false;
    }
  };

  const parsed = (bytesParsed: number) => {
    inFlight -= 1;
    try {
      onProgress?.(bytesParsed);
    } catch (error) {
      fail(error);
      return;
    }
    void pull();
  };

  return { pull, parsed };
}
