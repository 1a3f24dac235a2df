// A combat log parsed in a worker that keeps its markers and sync points and stores them
// there too (local mode over IndexedDB, which the worker opens as the page does): the page
// gets the fights, the encounters and the counts, never the night's records, and its thread
// stays free while a dense log goes into the store.
//
// page → worker: { type: 'chunk', buffer } for each chunk of raw bytes (transferred), then
//                { type: 'end' }; later { type: 'store', sessionId, importId, sliceSize }.
// worker → page: { type: 'parsed', bytesParsed } once a chunk is parsed, then { type: 'done',
//                result, sourceHash, markers, syncPoints } (the result without its markers and
//                sync points); while storing { type: 'status', text }, then { type: 'stored' };
//                or { type: 'failed', name, message } at the first error (nothing follows it).

import { columnsSourceHash } from '../../actlog/canonical';
import { chunkPump } from '../../actlog/chunkPump';
import { ActLogParseError, type ActParseColumns } from '../../actlog/parser';
import { ActLogStream } from '../../actlog/stream';
import type { ActParseResult } from '../../actlog';
import type { FightPositions } from '../../actlog/upload';
import { ColumnSlices } from './columnSlices';
import { uploadRecords, type RecordsClient } from './upload';

export type KeptRequest =
  { type: 'chunk'; buffer: ArrayBuffer } | { type: 'end' } | { type: 'store'; sessionId: string; importId: string; sliceSize: number };

export type KeptReply =
  | { type: 'parsed'; bytesParsed: number }
  | { type: 'done'; result: ActParseResult; sourceHash: string; markers: number; syncPoints: number }
  | { type: 'status'; text: string }
  | { type: 'stored' }
  | { type: 'failed'; name: string; message: string };

/** The worker's side: parses the chunks as they come, keeps the result, and stores its records through `client`. */
export function keptLogReceiver(post: (reply: KeptReply) => void, client: RecordsClient): (request: KeptRequest) => Promise<void> {
  // Let go once the log is parsed: the parse's own state (its actors, its texts) is needed no more.
  let stream: ActLogStream | null = new ActLogStream();
  // The parse with its markers and sync points still in columns.
  let kept: ActParseColumns | null = null;
  let failed = false;
  return async (request) => {
    if (failed) return;
    try {
      if (request.type === 'chunk') {
        if (stream === null) throw new Error('The log was parsed already.');
        stream.pushBytes(new Uint8Array(request.buffer));
        post({ type: 'parsed', bytesParsed: stream.bytesRead });
      } else if (request.type === 'end') {
        if (stream === null) throw new Error('The log was parsed already.');
        const parsing = stream;
        stream = null;
        kept = parsing.finishColumns();
        const { result, markers, syncPoints } = kept;
        post({ type: 'done', result, sourceHash: columnsSourceHash(kept), markers: markers.length, syncPoints: syncPoints.length });
      } else {
        if (kept === null) throw new Error('The log was not parsed.');
        const { result, markers, syncPoints } = kept;
        kept = null;
        const records = { fights: result.fights, encounters: result.encounters, markers, sync_points: syncPoints };
        const slices = (positions: FightPositions) => new ColumnSlices(markers, syncPoints, positions);
        const status = (text: string) => post({ type: 'status', text });
        await uploadRecords(client, request.sessionId, request.importId, records, status, request.sliceSize, undefined, slices);
        post({ type: 'stored' });
      }
    } catch (error) {
      failed = true;
      const e = error instanceof Error ? error : new Error(String(error));
      post({ type: 'failed', name: e.name, message: e.message });
    }
  };
}

/** The page's side of the worker. */
export interface KeptChannel {
  send(request: KeptRequest, transfer?: Transferable[]): void;
  close(): void;
}

export type OpenKeptChannel = (onReply: (reply: KeptReply) => void, onFailure: (error: Error) => void) => KeptChannel;

export const openKeptWorker: OpenKeptChannel = (onReply, onFailure) => {
  // Vite bundles the worker as a file of its own from this exact form.
  const worker = new Worker(new URL('./keptLog.worker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (event: MessageEvent<KeptReply>) => onReply(event.data);
  worker.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    onFailure(new Error(event.message || 'The log import stopped.'));
  };
  worker.onmessageerror = () => onFailure(new Error('The log import sent a message that could not be read.'));
  return {
    send: (request, transfer = []) => worker.postMessage(request, transfer),
    close: () => worker.terminate()
  };
};

/** The records a worker keeps: their counts, and the step that stores them. */
export interface KeptRecords {
  markers: number;
  syncPoints: number;
  /** Stores the kept markers and sync points into the import, in slices; once. */
  store(sessionId: string, importId: string, sliceSize: number, onStatus: (text: string) => void): Promise<void>;
  /** Ends the worker (and lets its records go); the import is done with them. */
  release(): void;
}

export interface KeptLog {
  result: ActParseResult;
  sourceHash: string;
  kept: KeptRecords;
}

const replyError = (reply: { name: string; message: string }) =>
  reply.name === 'ActLogParseError' ? new ActLogParseError(reply.message) : Object.assign(new Error(reply.message), { name: reply.name });

/**
 * Pulls the log's chunks with `nextChunk` (null: the end) into a worker that parses them,
 * reporting the bytes parsed as each chunk is done; resolves with the result (without its
 * markers and sync points, which the worker keeps), its source hash and the kept records.
 * A chunk's buffer is handed over. Rejects with the parser's error or `nextChunk`'s; the worker
 * is ended then.
 */
export function parseAndKeep(
  nextChunk: () => Promise<ArrayBuffer | null>,
  onProgress?: (bytesParsed: number) => void,
  open: OpenKeptChannel = openKeptWorker
): Promise<KeptLog> {
  return new Promise((resolve, reject) => {
    let parsed = false;
    let closed = false;
    // The store in progress: where its lines and its end go.
    let storing: { onStatus: (text: string) => void; resolve: () => void; reject: (error: Error) => void } | null = null;
    let stored = false;

    const close = () => {
      if (closed) return;
      closed = true;
      channel.close();
    };
    const fail = (error: unknown) => {
      close();
      const e = error instanceof Error ? error : new Error(String(error));
      if (!parsed) reject(e);
      storing?.reject(e);
      storing = null;
    };

    const kept = (markers: number, syncPoints: number): KeptRecords => ({
      markers,
      syncPoints,
      store: (sessionId, importId, sliceSize, onStatus) =>
        new Promise<void>((done, failed) => {
          if (closed || stored) return failed(new Error('The log import has ended.'));
          stored = true;
          storing = { onStatus, resolve: done, reject: failed };
          channel.send({ type: 'store', sessionId, importId, sliceSize });
        }),
      release: close
    });

    const onReply = (reply: KeptReply) => {
      if (closed) return;
      if (reply.type === 'parsed') {
        pump.parsed(reply.bytesParsed);
      } else if (reply.type === 'done') {
        parsed = true;
        resolve({ result: reply.result, sourceHash: reply.sourceHash, kept: kept(reply.markers, reply.syncPoints) });
      } else if (reply.type === 'status') {
        storing?.onStatus(reply.text);
      } else if (reply.type === 'stored') {
        storing?.resolve();
        storing = null;
      } else {
        fail(replyError(reply));
      }
    };

    const channel = open(onReply, fail);
    const pump = chunkPump(
      nextChunk,
      (request, transfer) => channel.send(request, transfer),
      () => closed,
      fail,
      onProgress
    );
    void pump.pull();
  });
}
