import { describe, expect, it, vi } from 'vitest';
import { uploadPickedPov, type PovUploadDeps } from './uploadPov';

const request = {
  sessionId: 's-1',
  memberUserId: 'u-1',
  playerName: 'Mira',
  file: { file_path: '/home/m/raid.MKV', file_name: 'raid.MKV' },
  fightId: null
};

function deps(overrides: Partial<PovUploadDeps<object>> = {}) {
  const calls: unknown[][] = [];
  const d: PovUploadDeps<object> = {
    preset: () => ({ crf: 28, maxHeight: 720, audioBitrateKbps: 96 }),
    transcode: async (r) => (calls.push(['transcode', r]), { output_path: '/tmp/raid-720.mp4', output_size_bytes: 5, transcoded: true }),
    fileFor: async (path, name) => (calls.push(['file', path, name]), { path, name }),
    upload: async (...args) => (calls.push(['upload', ...args]), 'v-9'),
    removeCopy: async (path) => calls.push(['remove', path]),
    ...overrides
  };
  return { d, calls };
}

describe('uploading a picked POV', () => {
  it('sends the transcoded bytes under the picked name with only the chosen pull, then removes the copy', async () => {
    const { d, calls } = deps();
    const seen: string[] = [];
    const id = await uploadPickedPov(
      { ...request, fightId: 'p-2', onTranscodeStart: () => seen.push('start'), onTranscodeEnd: () => seen.push('end') },
      d
    );
    await Promise.resolve();
    expect(id).toBe('v-9');
    expect(seen).toEqual(['start', 'end']);
    expect(calls).toEqual([
      ['transcode', { inputPath: '/home/m/raid.MKV', crf: 28, maxHeight: 720, audioBitrateKbps: 96 }],
      ['file', '/tmp/raid-720.mp4', 'raid.MKV'],
      ['upload', 's-1', 'u-1', 'Mira', { path: '/tmp/raid-720.mp4', name: 'raid.MKV' }, { fightId: 'p-2' }],
      ['remove', '/tmp/raid-720.mp4']
    ]);
  });

  it('without a preset sends the file itself and removes nothing', async () => {
    const { d, calls } = deps({ preset: () => null });
    await uploadPickedPov(request, d);
    expect(calls.map((c) => c[0])).toEqual(['file', 'upload']);
    expect(calls[0][1]).toBe('/home/m/raid.MKV');
  });

  it('a failed upload still removes the copy, and a failed removal only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { d, calls } = deps({
      upload: () => Promise.reject(new Error('An upload is already in progress.')),
      removeCopy: (p) => (calls.push(['remove', p]), Promise.reject(new Error('gone')))
    });
    await expect(uploadPickedPov(request, d)).rejects.toThrow('An upload is already in progress.');
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.at(-1)).toEqual(['remove', '/tmp/raid-720.mp4']);
    expect(warn).toHaveBeenCalledWith('Failed to clean up transcoded upload copy');
    warn.mockRestore();
  });

  it('a failed transcode ends the upload with its message', async () => {
    const { d, calls } = deps({ transcode: () => Promise.reject('ffmpeg failed') });
    await expect(uploadPickedPov(request, d)).rejects.toBe('ffmpeg failed');
    expect(calls).toEqual([]);
  });
});
