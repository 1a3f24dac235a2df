import { afterEach, describe, expect, it, vi } from 'vitest';
import { actSourceHash } from './canonical.js';
import { NO_TIMESTAMPS_MESSAGE } from './constants.js';
import { ALICE, cast, director, engage, line, use, zone } from './lines.fixture.js';
import { CHUNKS_IN_FLIGHT, parseLogChunks } from './parseInWorker.js';
import { parseReceiver, type ParseReply, type ParseRequest } from './parseMessages.js';
import { ActLogParseError, parseActLog } from './parser.js';

const BOSS = ['40001234', 'Athéna 😀'] as const;
const TEXT = [zone(0), line('02', 1, ...ALICE), engage(25), cast(27, BOSS), use(40, BOSS), director(200, '40000005')].join('\n');
const BYTES = new TextEncoder().encode(TEXT);

/** The log's bytes as fresh buffers of `size`, recording how far ahead of the parse the pulls run. */
function chunksOf(bytes: Uint8Array, size: number) {
  let at = 0;
  const pulls = { count: 0, acknowledged: 0, mostAhead: 0 };
  const nextChunk = async () => {
    if (at >= bytes.length) return null;
    pulls.count += 1;
    pulls.mostAhead = Math.max(pulls.mostAhead, pulls.count - pulls.acknowledged);
    const chunk = bytes.slice(at, at + size).buffer;
    at += size;
    return chunk;
  };
  return { nextChunk, pulls };
}

async function expectWholeTextParse(parsed: { result: unknown; sourceHash: string }) {
  const whole = parseActLog(TEXT);
  expect(parsed.result).toStrictEqual(whole);
  expect(parsed.sourceHash).toBe(await actSourceHash(whole));
}

describe('parseLogChunks on this thread (no Worker)', () => {
  it('gives the whole-text result and hash, reporting the bytes parsed chunk by chunk', async () => {
    const { nextChunk, pulls } = chunksOf(BYTES, 7);
    const progress: number[] = [];
    const parsed = await parseLogChunks(nextChunk, (bytes) => {
      progress.push(bytes);
      pulls.acknowledged += 1;
    });
    await expectWholeTextParse(parsed);
    expect(progress).toHaveLength(Math.ceil(BYTES.length / 7));
    expect(progress.every((bytes, i) => bytes === Math.min((i + 1) * 7, BYTES.length))).toBe(true);
    // Never more chunks handed out than parsed plus those in flight.
    expect(pulls.mostAhead).toBe(CHUNKS_IN_FLIGHT);
  });

  it.each([
    ['no time in the log', new TextEncoder().encode('253|no time|x\n')],
    ['an empty log', new Uint8Array(0)]
  ])('rejects with the parser error: %s', async (_name, bytes) => {
    const parse = parseLogChunks(chunksOf(bytes, 4).nextChunk);
    await expect(parse).rejects.toThrow(new ActLogParseError(NO_TIMESTAMPS_MESSAGE));
    await expect(parse).rejects.toBeInstanceOf(ActLogParseError);
  });

  it('rejects with the error of a failing pull and pulls no more', async () => {
    let calls = 0;
    const failure = new Error('read failed');
    const nextChunk = async () => {
      calls += 1;
      if (calls === 3) throw failure;
      return BYTES.slice(0, 10).buffer;
    };
    await expect(parseLogChunks(nextChunk)).rejects.toBe(failure);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toBe(3);
  });
});

// A worker that runs the worker's own receiver here, a message per turn of the event
// loop, handing buffers over as postMessage does.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: ParseReply }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  received = 0;
  // Chunks posted to the worker and not yet acknowledged to the page, at most.
  mostInFlight = 0;
  private inFlight = 0;
  private readonly receive = parseReceiver((reply) => {
    setTimeout(() => {
      if (this.terminated) return;
      if (reply.type === 'parsed') this.inFlight -= 1;
      this.onmessage?.({ data: structuredClone(reply) });
    }, 0);
  });

  constructor(
    readonly url: URL,
    readonly options: WorkerOptions
  ) {
    FakeWorker.made.push(this);
  }

  postMessage(request: ParseRequest, transfer: Transferable[]) {
    if (request.type === 'chunk') expect(transfer).toContain(request.buffer);
    const copy = structuredClone(request, { transfer });
    this.received += 1;
    if (request.type === 'chunk') this.inFlight += 1;
    this.mostInFlight = Math.max(this.mostInFlight, this.inFlight);
    setTimeout(() => {
      if (!this.terminated) this.receive(copy);
    }, 0);
  }

  terminate() {
    this.terminated = true;
  }
}

describe('parseLogChunks with a Worker', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeWorker.made = [];
  });

  it('starts the module worker, hands each chunk over, keeps two in flight and ends the worker', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    const buffers: ArrayBuffer[] = [];
    const { nextChunk } = chunksOf(BYTES, 5);
    const parsed = await parseLogChunks(async () => {
      const chunk = await nextChunk();
      if (chunk !== null) buffers.push(chunk);
      return chunk;
    });
    await expectWholeTextParse(parsed);
    const [worker] = FakeWorker.made;
    expect(FakeWorker.made).toHaveLength(1);
    expect(worker.url.pathname).toMatch(/\/parse\.worker\.ts$/);
    expect(worker.options).toEqual({ type: 'module' });
    expect(worker.received).toBe(buffers.length + 1);
    expect(worker.mostInFlight).toBe(CHUNKS_IN_FLIGHT);
    expect(buffers.every((buffer) => buffer.byteLength === 0)).toBe(true);
    expect(worker.terminated).toBe(true);
  });

  it('rejects with the message of the parse error from the worker, and ends it', async () => {
    vi.stubGlobal('Worker', FakeWorker);
    const parse = parseLogChunks(chunksOf(new TextEncoder().encode('no bars\n'), 3).nextChunk);
    await expect(parse).rejects.toThrow(new ActLogParseError(NO_TIMESTAMPS_MESSAGE));
    expect(FakeWorker.made[0].terminated).toBe(true);
  });

  it.each([
    ['a failing pull', 'pull'],
    ['an error in the worker', 'worker']
  ])('ends the worker at %s', async (_name, failing) => {
    vi.stubGlobal('Worker', FakeWorker);
    let calls = 0;
    const parse = parseLogChunks(async () => {
      calls += 1;
      if (calls === 2 && failing === 'pull') throw new Error('read failed');
      if (calls === 2) FakeWorker.made[0].onerror?.({ message: 'worker died', preventDefault() {} });
      return BYTES.slice(0, 4).buffer;
    });
    await expect(parse).rejects.toThrow(failing === 'pull' ? 'read failed' : 'worker died');
    expect(FakeWorker.made[0].terminated).toBe(true);
  });
});
