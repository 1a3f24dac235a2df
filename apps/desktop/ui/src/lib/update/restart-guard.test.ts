import { describe, expect, it, vi } from 'vitest';
import { RestartPrompt, restartCleanly, restartInterrupts } from './restart-guard.svelte';

describe('Restart now while work runs', () => {
  it.each([
    ['nothing', { recording: false, bufferMode: false, uploading: false }, null],
    [
      'a buffer',
      { recording: true, bufferMode: true, uploading: false },
      'Tarvio is buffering: the restart stops it, and footage not saved as a clip is lost.'
    ],
    [
      'a recording',
      { recording: true, bufferMode: false, uploading: false },
      'A recording is running: the restart stops it (what it recorded is kept).'
    ],
    ['an upload', { recording: false, bufferMode: false, uploading: true }, 'An upload is still running: the restart cancels it.'],
    [
      'a buffer and an upload',
      { recording: true, bufferMode: true, uploading: true },
      'Tarvio is buffering: the restart stops it, and footage not saved as a clip is lost. An upload is still running: the restart cancels it.'
    ]
  ])('with %s running asks %s', (_name, work, question) => expect(restartInterrupts(work)).toBe(question));

  it('stops the capture before the restart, and a failed stop does not restart', async () => {
    const steps: string[] = [];
    const run = (recording: boolean, stop: () => Promise<unknown>) =>
      restartCleanly({
        recording: () => recording,
        stopRecording: () => (steps.push('stop'), stop()),
        restart: async () => void steps.push('restart')
      });
    await run(true, async () => undefined);
    expect(steps).toEqual(['stop', 'restart']);
    steps.length = 0;
    await expect(run(true, () => Promise.reject('Not recording'))).rejects.toBe('Not recording');
    expect(steps).toEqual(['stop']);
    steps.length = 0;
    await run(false, async () => undefined);
    expect(steps).toEqual(['restart']);
  });

  it('"Restart now" asks first while a buffer runs, and restarts at once when nothing runs', async () => {
    const steps: string[] = [];
    let work = { recording: true, bufferMode: true, uploading: false };
    const prompt = new RestartPrompt(
      () => work,
      {
        recording: () => work.recording,
        stopRecording: async () => void steps.push('stop'),
        restart: async () => void steps.push('restart')
      },
      (error) => steps.push(`error ${error}`)
    );
    prompt.ask();
    expect(prompt.question).toMatch(/^Tarvio is buffering/);
    expect(steps).toEqual([]);
    prompt.cancel();
    expect(prompt.question).toBeNull();
    prompt.ask();
    await prompt.confirm();
    expect(steps).toEqual(['stop', 'restart']);
    expect(prompt.question).toBeNull();
    work = { recording: false, bufferMode: false, uploading: false };
    prompt.ask();
    await vi.waitFor(() => expect(steps).toEqual(['stop', 'restart', 'restart']));
    expect(prompt.question).toBeNull();
  });
});
