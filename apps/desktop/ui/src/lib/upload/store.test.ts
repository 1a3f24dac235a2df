import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import { ALREADY_UPLOADING, UploadStoreClass } from './store.svelte';
import type { TransferAnswer, TransferRequest } from './transport';

type Step = 'initiate' | 'transfer' | 'complete' | 'status' | 'fail';

// A scripted service and transport: records every call in order; a step may fail or answer.
function fakeService(script: Partial<Record<Step, unknown>> = {}) {
  const calls: string[] = [];
  const bodies: Record<string, unknown> = {};
  const progress: number[] = [];
  const act = async (step: Step, body?: unknown) => {
    calls.push(step);
    if (body !== undefined) bodies[step] = body;
    const scripted = script[step];
    if (scripted instanceof Error) throw scripted;
    if (typeof scripted === 'function') return scripted();
    return scripted;
  };
  const stepOf = (path: string): Step => path.split('/').pop() as Step;
  const store: UploadStoreClass = new UploadStoreClass({
    baseUrl: () => 'http://service.test',
    authHeader: (url): Record<string, string> => (url.startsWith('http://service.test/') ? { Authorization: 'Bearer at-1' } : {}),
    post: async <T>(path: string, body?: unknown) => {
      const step = stepOf(path);
      const answer = await act(step, body);
      if (step === 'initiate') return (answer ?? { video_id: 'v-1', upload_url: '/upload/v-1' }) as T;
      return answer as T;
    },
    get: async <T>(path: string) => (await act(stepOf(path))) as T,
    transport: async (request: TransferRequest): Promise<TransferAnswer> => {
      bodies.transfer = { url: request.url, headers: request.headers };
      request.onProgress(10, null);
      request.onProgress(50, 100);
      progress.push(store.progress);
      request.onProgress(100, 100);
      progress.push(store.progress);
      const answer = await act('transfer');
      return (answer as TransferAnswer) ?? { status: 201, statusText: 'Created', body: '' };
    }
  });
  return { store, calls, bodies, progress };
}

const file = new File([new Uint8Array(1234)], 'pull.mkv', { type: 'video/x-matroska' });
const dropped = new Error('Upload failed');

describe('UploadStore', () => {
  it('initiates, sends the bytes with only the bearer, completes and answers the video id', async () => {
    const { store, calls, bodies, progress } = fakeService();
    const id = await store.upload('s-1', 'u-1', 'Mira', file, { capturedAt: '2026-01-05T19:04:00.000Z', segmentIndex: 3 });
    expect(id).toBe('v-1');
    expect(calls).toEqual(['initiate', 'transfer', 'complete']);
    expect(JSON.stringify(bodies.initiate)).toBe(
      JSON.stringify({
        member_user_id: 'u-1',
        filename: 'pull.mkv',
        file_size: 1234,
        fight_id: null,
        captured_at: '2026-01-05T19:04:00.000Z',
        zone_id: null,
        zone_name: null,
        segment_status: null,
        segment_index: 3
      })
    );
    expect(bodies.transfer).toEqual({ url: 'http://service.test/upload/v-1', headers: { Authorization: 'Bearer at-1' } });
    // Sent bytes are not shown as accepted before the service answers.
    expect(progress).toEqual([50, 99]);
    expect([store.status, store.progress, store.error, store.fileName, store.playerName]).toEqual(['done', 100, null, 'pull.mkv', 'Mira']);
  });

  it('uses an absolute upload address unchanged and sends it no bearer', async () => {
    const { store, bodies } = fakeService({ initiate: { video_id: 'v-2', upload_url: 'https://storage.test/put?sig=1' } });
    await store.upload('s-1', 'u-1', null, file);
    expect(bodies.transfer).toEqual({ url: 'https://storage.test/put?sig=1', headers: {} });
  });

  const refused = (status: number, statusText: string, body: string) => () => ({ status, statusText, body });
  it.each([
    [
      'a failed initiate sends neither status nor fail',
      { initiate: new ApiError(500, { message: 'No such session' }) },
      ['initiate'],
      'No such session',
      0
    ],
    ['a failed initiate without a message', { initiate: new Error('') }, ['initiate'], 'Upload failed', 0],
    [
      'a dropped transfer, the video still uploading: fail is reported',
      { transfer: dropped, status: { state: 'uploading' } },
      ['initiate', 'transfer', 'status', 'fail'],
      'Upload failed',
      99
    ],
    [
      'a refused transfer with a JSON message',
      { transfer: refused(413, 'Payload Too Large', '{"message":"File too large"}'), status: { state: 'uploading' } },
      ['initiate', 'transfer', 'status', 'fail'],
      'File too large',
      99
    ],
    [
      'a refused transfer with nothing to say',
      { transfer: refused(413, '', ''), status: { state: 'uploading' } },
      ['initiate', 'transfer', 'status', 'fail'],
      'Upload failed with status 413',
      99
    ],
    [
      'the service already failed the video: its message wins, no fail report',
      { transfer: dropped, status: { state: 'failed', error_message: 'Corrupt container' } },
      ['initiate', 'transfer', 'status'],
      'Corrupt container',
      99
    ],
    [
      'a failed video without a message keeps ours',
      { transfer: dropped, status: { state: 'failed', error_message: '' } },
      ['initiate', 'transfer', 'status'],
      'Upload failed',
      99
    ],
    [
      'an unknown state: nothing more',
      { transfer: dropped, status: { state: 'deleted' } },
      ['initiate', 'transfer', 'status'],
      'Upload failed',
      99
    ],
    [
      'the status call fails: fail is reported once',
      { transfer: dropped, status: new Error('down') },
      ['initiate', 'transfer', 'status', 'fail'],
      'Upload failed',
      99
    ],
    [
      'the fail report fails: it is sent once more',
      { transfer: dropped, status: { state: 'uploading' }, fail: new Error('down') },
      ['initiate', 'transfer', 'status', 'fail', 'fail'],
      'Upload failed',
      99
    ],
    [
      'a failed complete, the video still uploading',
      { complete: new ApiError(409, { message: 'Video is not uploading' }), status: { state: 'uploading' } },
      ['initiate', 'transfer', 'complete', 'status', 'fail'],
      'Video is not uploading',
      100
    ]
  ])('%s', async (_, script, expectedCalls, message, progress) => {
    const { store, calls, bodies } = fakeService(script as Partial<Record<Step, unknown>>);
    await expect(store.upload('s-1', 'u-1', 'Mira', file)).rejects.toThrow(message);
    expect(calls).toEqual(expectedCalls);
    expect([store.status, store.error, store.progress]).toEqual(['error', message, progress]);
    if (expectedCalls.includes('fail')) expect(bodies.fail).toEqual({ error_message: message });
  });

  // The service holds the whole file once it is processing it: a lost answer to complete is no
  // failure, and the video is left alone (no fail report).
  it.each([
    ['a dropped transfer', { transfer: dropped }, 'ready'],
    ['a failed complete', { complete: new Error('timeout') }, 'ready'],
    ['a dropped transfer', { transfer: dropped }, 'processing'],
    ['a lost answer to complete', { complete: new Error('timeout') }, 'processing']
  ])('%s with the video %s counts as done', async (_, script, state) => {
    const { store, calls } = fakeService({ ...script, status: { state } });
    await expect(store.upload('s-1', 'u-1', 'Mira', file)).resolves.toBe('v-1');
    expect(calls.slice(-1)).toEqual(['status']);
    expect([store.status, store.progress, store.error]).toEqual(['done', 100, null]);
  });

  it('refuses a second upload while one runs and leaves the running one as it was', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { store, calls } = fakeService({ transfer: async () => (await gate, undefined) });
    const first = store.upload('s-1', 'u-1', 'Mira', file);
    await Promise.resolve();
    await Promise.resolve();
    expect(store.status).toBe('uploading');
    const other = new File([new Uint8Array(3)], 'other.mp4');
    await expect(store.upload('s-1', 'u-2', 'Sol', other)).rejects.toThrow(ALREADY_UPLOADING);
    expect([store.status, store.progress, store.error, store.fileName, store.playerName]).toEqual([
      'uploading',
      99,
      ALREADY_UPLOADING,
      'pull.mkv',
      'Mira'
    ]);
    release();
    await first;
    expect([store.status, store.error]).toEqual(['done', null]);
    expect(calls.filter((c) => c === 'initiate')).toHaveLength(1);
  });

  it('starts afresh after a failure and is back to idle after reset', async () => {
    const failing = fakeService({ initiate: new Error('nope') });
    await expect(failing.store.upload('s-1', 'u-1', 'Mira', file)).rejects.toThrow('nope');
    failing.store.reset();
    expect([failing.store.status, failing.store.progress, failing.store.error, failing.store.fileName, failing.store.playerName]).toEqual([
      'idle',
      0,
      null,
      null,
      null
    ]);
  });
});
