import { describe, expect, it, vi } from 'vitest';
import { LiveUploaderState, type LiveUploadDeps, type LiveUploadInputs } from './live-uploader.svelte';

const offered: LiveUploadInputs = {
  promptAvailable: true,
  lastFilePath: '/v/tarvio/saved/a/a.mkv',
  lastFileName: 'a.mkv',
  lastStoppedAtEpoch: 1767639840000,
  sessionId: 's-1',
  user: { id: 'u-1', username: 'mira' },
  localMode: false
};

function fakes(mode = 'transcode', upload: LiveUploadDeps['upload'] = async () => 'v-1') {
  const seen: unknown[][] = [];
  const deps: LiveUploadDeps = {
    liveUpload: () => mode,
    dismissPrompt: (path) => seen.push(['dismiss', path]),
    upload: (request) => (seen.push(['upload', request]), upload(request)),
    notify: (...args) => seen.push(['notify', ...args]),
    showError: (error, fallback) => seen.push(['error', error instanceof Error ? error.message : error, fallback])
  };
  return { uploader: new LiveUploaderState(deps), seen };
}

describe('LiveUploader', () => {
  it.each([
    ['transcode', false],
    ['raw', true]
  ])('with %s dismisses the prompt, uploads once and tells the session', async (mode, skipTranscode) => {
    const { uploader, seen } = fakes(mode);
    await uploader.consider(offered);
    await uploader.consider(offered);
    expect(seen).toEqual([
      ['dismiss', '/v/tarvio/saved/a/a.mkv'],
      [
        'upload',
        {
          sessionId: 's-1',
          userId: 'u-1',
          playerName: 'mira',
          filePath: '/v/tarvio/saved/a/a.mkv',
          fileName: 'a.mkv',
          skipTranscode,
          stoppedAtEpochMs: 1767639840000
        }
      ],
      ['notify', 's-1', null]
    ]);
  });

  it.each([
    ['"after"', 'after', offered],
    ['local mode', 'transcode', { ...offered, localMode: true }],
    ['nobody signed in', 'transcode', { ...offered, user: null }],
    ['no session', 'transcode', { ...offered, sessionId: null }],
    ['no prompt', 'transcode', { ...offered, promptAvailable: false }],
    ['a whole buffer kept at its stop', 'transcode', { ...offered, keptBuffer: true }]
  ])('leaves the recording alone with %s, and takes it once the session is open', async (_, mode, inputs) => {
    const { uploader, seen } = fakes(mode);
    await uploader.consider(inputs);
    expect(seen).toEqual([]);
    if (inputs.sessionId === null) {
      await uploader.consider(offered);
      expect(seen[0]).toEqual(['dismiss', '/v/tarvio/saved/a/a.mkv']);
    }
  });

  it('names a recording without a name "recording.mkv"', async () => {
    const { uploader, seen } = fakes();
    await uploader.consider({ ...offered, lastFileName: null });
    expect(seen[1][1]).toMatchObject({ fileName: 'recording.mkv' });
  });

  it('shows a failure, forgets the path so the same recording offered again is taken again', async () => {
    const { uploader, seen } = fakes('transcode', () => Promise.reject(new Error('')));
    await uploader.consider(offered);
    expect(seen.at(-1)).toEqual(['error', '', 'Could not upload that pull']);
    await uploader.consider(offered);
    expect(seen.filter((s) => s[0] === 'upload')).toHaveLength(2);
  });

  it('keeps every clip saved during a slow upload and uploads them all in order, one at a time', async () => {
    const finishes: (() => void)[] = [];
    const { uploader, seen } = fakes('transcode', () => new Promise((resolve) => finishes.push(() => resolve('v'))));
    const clip = (name: string) => ({ ...offered, lastFilePath: `/v/tarvio/saved/${name}/${name}.mkv`, lastFileName: `${name}.mkv` });
    const first = uploader.consider(clip('a'));
    for (const name of ['b', 'c', 'd']) await uploader.consider(clip(name));
    const uploads = () => seen.filter((s) => s[0] === 'upload').map((s) => (s[1] as { fileName: string }).fileName);
    expect(uploads()).toEqual(['a.mkv']); // no second upload while one runs
    expect(seen.filter((s) => s[0] === 'dismiss')).toHaveLength(4);
    for (let done = 1; done <= 4; done++) {
      finishes[done - 1]();
      await vi.waitFor(() => expect(uploads()).toHaveLength(Math.min(done + 1, 4)));
    }
    await first;
    expect(uploads()).toEqual(['a.mkv', 'b.mkv', 'c.mkv', 'd.mkv']);
    expect(seen.filter((s) => s[0] === 'notify')).toHaveLength(4);
    expect(uploader.busy).toBe(false);
  });

  it('goes on with the next clip when one fails', async () => {
    let calls = 0;
    const { uploader, seen } = fakes('transcode', async () => {
      if (calls++ === 0) throw new Error('Upload failed');
      return 'v-2';
    });
    const first = uploader.consider(offered);
    await uploader.consider({ ...offered, lastFilePath: '/v/tarvio/saved/b/b.mkv' });
    await first;
    expect(seen.filter((s) => s[0] === 'error')).toEqual([['error', 'Upload failed', 'Could not upload that pull']]);
    expect(seen.filter((s) => s[0] === 'notify')).toHaveLength(1);
  });
});
