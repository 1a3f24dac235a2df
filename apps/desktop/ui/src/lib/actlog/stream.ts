// A combat-log parse fed in pieces: raw UTF-8 bytes cut anywhere, or text cut
// anywhere. It holds the parse, the unfinished last line and at most three bytes of
// a character cut by a chunk's end; never the text read so far.

import { ActLogParser, columnsResult, type ActParseColumns } from './parser.js';
import type { ActParseResult } from './types.js';

// Bytes decoded at a time. A short string stays a young, ordinary one: a decoded
// window of megabytes costs the engine far more than the same bytes in small ones.
const WINDOW_BYTES = 32 * 1024;

/**
 * A place in bytes[from, end) up to which a decoder can be flushed and started anew
 * with the same output as one pass: before a byte that cannot continue a character,
 * after a plain ASCII byte, or after three continuation bytes. `from` must be such a
 * place. Only the last three bytes are looked at.
 */
function cutBefore(bytes: Uint8Array, from: number, end: number): number {
  for (let i = end - 1; i >= from && i >= end - 3; i--) {
    const byte = bytes[i];
    if (byte < 0x80) return end;
    if (byte >= 0xc0) return i;
  }
  return end;
}

function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) bytes += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2;
      i++;
    } else bytes += 2;
  }
  return bytes;
}

export class ActLogStream {
  private readonly parser = new ActLogParser();
  // Keeps a byte-order mark, as a whole read of the file does.
  private readonly decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  // Pieces of the line begun but not ended yet.
  private tail: string[] = [];
  // The first bytes of a character the last chunk cut, with nothing after them.
  private pending: Uint8Array = new Uint8Array(0);
  private read = 0;
  private finished = false;

  /** Bytes taken so far (a text pushed counts as its UTF-8 length). */
  get bytesRead(): number {
    return this.read;
  }

  /** Raw UTF-8 bytes; invalid ones read as U+FFFD, as a whole decode of the file does. */
  pushBytes(chunk: Uint8Array): void {
    this.assertOpen();
    this.read += chunk.length;
    let from = 0;
    if (this.pending.length > 0) {
      // The cut character's bytes and this chunk's first three, where a decoder is fresh again.
      const take = Math.min(chunk.length, 3);
      const head = new Uint8Array(this.pending.length + take);
      head.set(this.pending);
      head.set(chunk.subarray(0, take), this.pending.length);
      const cut = cutBefore(head, 0, head.length);
      if (cut > 0) this.text(this.decoder.decode(head.subarray(0, cut)));
      if (cut < this.pending.length) {
        // So short a chunk that the character is still not done: take it all.
        this.pending = head.slice(cut);
        return;
      }
      from = cut - this.pending.length;
      this.pending = new Uint8Array(0);
    }
    const end = cutBefore(chunk, from, chunk.length);
    while (from < end) {
      const stop = from + WINDOW_BYTES >= end ? end : cutBefore(chunk, from, from + WINDOW_BYTES);
      const window = chunk.subarray(from, stop);
      const text = this.decoder.decode(window);
      // Where each byte became one character, the parser reads types and times from the bytes.
      this.text(text, text.length === window.length ? window : null);
      from = stop;
    }
    if (end < chunk.length) this.pending = chunk.slice(end);
  }

  /** Text cut anywhere, even between the halves of a surrogate pair. */
  pushText(chunk: string): void {
    this.assertOpen();
    this.read += utf8Length(chunk);
    this.text(chunk);
  }

  /**
   * Ends the input: the last line, ended or not, is parsed and the result returned.
   * Throws as `parseActLog` does (a log without a readable time).
   */
  finish(): ActParseResult {
    return columnsResult(this.finishColumns());
  }

  /** Like `finish`, the markers and sync points left in their columns. */
  finishColumns(): ActParseColumns {
    this.assertOpen();
    if (this.pending.length > 0) this.text(this.decoder.decode(this.pending));
    this.pending = new Uint8Array(0);
    this.finished = true;
    const last = this.tail.join('');
    this.tail = [];
    if (last !== '') this.parser.parseText(last);
    return this.parser.finishColumns();
  }

  private text(chunk: string, bytes: Uint8Array | null = null): void {
    let from = 0;
    if (this.tail.length > 0) {
      const lf = chunk.indexOf('\n');
      if (lf < 0) {
        this.tail.push(chunk);
        return;
      }
      this.tail.push(chunk.slice(0, lf + 1));
      this.parser.parseText(this.tail.join(''));
      this.tail = [];
      from = lf + 1;
    }
    const rest = this.parser.parseLines(chunk, from, bytes);
    if (rest < chunk.length) this.tail.push(chunk.slice(rest));
  }

  private assertOpen(): void {
    if (this.finished) throw new Error('The log stream is already finished.');
  }
}
