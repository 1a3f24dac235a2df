// Parses a combat log that arrives in chunks of raw bytes, in a worker so the window
// stays responsive. Without Worker (Node: the tests and scripts) the same steps run on
// this thread, a chunk per turn of the event loop.

import { chunkPump } from './chunkPump.js';
import { ActLogParseError } from './parser.js';
import { parseReceiver, type ParseReply, type ParseRequest } from './parseMessages.js';
import type { ActParseResult } from './types.js';

export { CHUNKS_IN_FLIGHT } from './chunkPump.js';

interface ParseChannel {
  send(request: ParseRequest, transfer?: Transferable[]): void;
  close(): void;
}

type Replies = (reply: ParseReply) => void;
type Failures = (error: Error) => void;

function workerChannel(onReply: Replies, onFailure: Failures): ParseChannel {
  // Vite bundles the worker as a file of its own from this exact form.
  const worker = new Worker(new URL('./parse.worker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (event: MessageEvent<ParseReply>) => onReply(event.data);
  worker.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    onFailure(new Error(event.message || 'The log parser stopped.'));
  };
  worker.onmessageerror = () => onFailure(new Error('The log parser sent a message that could not be read.'));
  return {
    send: (request, transfer = []) => worker.postMessage(request, transfer),
    close: () => worker.terminate()
  };
}

type Later = (task: () => void) => void;
const setImmediateOf = (globalThis as { setImmediate?: Later }).setImmediate;
const later: Later = typeof setImmediateOf === 'function' ? (task) => setImmediateOf(task) : (task) => setTimeout(task, 0);

function inThreadChannel(onReply: Replies): ParseChannel {
  let open = true;
  const receive = parseReceiver((reply) => {
    if (open) onReply(reply);
  });
  return {
    send: (request) =>
      later(() => {
        if (open) receive(request);
      }),
    close: () => {
      open = false;
    }
  };
}

function replyError(reply: { name: string; message: string }): Error {
  return reply.name === 'ActLogParseError' ? new ActLogParseError(reply.message) : new Error(reply.message);
}

/**
 * Pulls the log's chunks with `nextChunk` (null: the end) and parses them, reporting the
 * bytes parsed as each chunk is done; resolves with the result and its source hash. A
 * chunk's buffer is handed over (it is empty afterwards). Rejects with the parser's error
 * (an ActLogParseError with its message), or with `nextChunk`'s.
 */
export function parseLogChunks(
  nextChunk: () => Promise<ArrayBuffer | null>,
  onProgress?: (bytesParsed: number) => void
): Promise<{ result: ActParseResult; sourceHash: string }> {
  return new Promise((resolve, reject) => {
    let settled = false;
    let channel: ParseChannel | null = null;

    const settle = (finish: () => void) => {
      if (settled) return;
      settled = true;
      channel?.close();
      finish();
    };
    const fail = (error: unknown) => settle(() => reject(error));

    const pump = chunkPump(
      nextChunk,
      (request, transfer) => channel?.send(request, transfer),
      () => settled || channel === null,
      fail,
      onProgress
    );

    const onReply = (reply: ParseReply) => {
      if (settled) return;
      if (reply.type === 'parsed') {
        pump.parsed(reply.bytesParsed);
      } else if (reply.type === 'done') {
        settle(() => resolve({ result: reply.result, sourceHash: reply.sourceHash }));
      } else {
        fail(replyError(reply));
      }
    };

    channel = typeof Worker === 'undefined' ? inThreadChannel(onReply) : workerChannel(onReply, fail);
    void pump.pull();
  });
}
