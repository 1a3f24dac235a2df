// The messages between the page and the parse worker, and the worker's side of them.
//
// page → worker: { type: 'chunk', buffer } for each chunk of raw bytes (transferred),
//                then { type: 'end' }.
// worker → page: { type: 'parsed', bytesParsed } once a chunk is parsed,
//                then { type: 'done', result, sourceHash }, or { type: 'failed', ... } at the
//                first error (nothing follows it).

import { columnsSourceHash } from './canonical.js';
import { columnsResult } from './parser.js';
import { ActLogStream } from './stream.js';
import type { ActParseResult } from './types.js';

export type ParseRequest = { type: 'chunk'; buffer: ArrayBuffer } | { type: 'end' };

export type ParseReply =
  | { type: 'parsed'; bytesParsed: number }
  | { type: 'done'; result: ActParseResult; sourceHash: string }
  | { type: 'failed'; name: string; message: string };

/** The worker's side: parses the chunks as they come and answers through `post`. */
export function parseReceiver(post: (reply: ParseReply) => void): (request: ParseRequest) => void {
  const stream = new ActLogStream();
  let failed = false;
  return (request) => {
    if (failed) return;
    try {
      if (request.type === 'chunk') {
        stream.pushBytes(new Uint8Array(request.buffer));
        post({ type: 'parsed', bytesParsed: stream.bytesRead });
      } else {
        const parsed = stream.finishColumns();
        const sourceHash = columnsSourceHash(parsed);
        post({ type: 'done', result: columnsResult(parsed), sourceHash });
      }
    } catch (error) {
      failed = true;
      const e = error instanceof Error ? error : new Error(String(error));
      post({ type: 'failed', name: e.name, message: e.message });
    }
  };
}
