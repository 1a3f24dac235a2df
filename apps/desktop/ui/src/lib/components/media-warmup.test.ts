import { afterEach, describe, expect, it, vi } from 'vitest';
import { warmMediaEngineAfterFirstPaint, WARMUP_LATEST_MS, WARMUP_TYPE, type WarmupTargets } from './media-warmup';

/** A page whose frames and idle periods come when the test says. */
function fakePage({ idle = true } = {}) {
  const frames = new Map<number, () => void>();
  const idles = new Map<number, () => void>();
  const asked: string[] = [];
  const idleOptions: { timeout: number }[] = [];
  let next = 1;
  const targets: WarmupTargets = {
    requestFrame: (run) => (frames.set(next, run), next++),
    cancelFrame: (id) => frames.delete(id),
    ...(idle
      ? {
          requestIdle: (run, options) => (idleOptions.push(options), idles.set(next, run), next++),
          cancelIdle: (id) => idles.delete(id)
        }
      : {}),
    ask: (type) => asked.push(type)
  };
  const runAll = (queue: Map<number, () => void>) => {
    const due = [...queue.values()];
    queue.clear();
    due.forEach((run) => run());
  };
  return { targets, asked, idleOptions, frame: () => runAll(frames), idlePeriod: () => runAll(idles) };
}

describe('the media engine warm-up', () => {
  afterEach(() => vi.useRealTimers());

  it('asks once, only after the first paint and in idle time', () => {
    const page = fakePage();
    warmMediaEngineAfterFirstPaint(page.targets);
    page.idlePeriod();
    page.frame(); // before the first paint
    page.idlePeriod();
    expect(page.asked).toEqual([]);
    page.frame(); // the first paint is on screen
    expect(page.asked).toEqual([]);
    page.idlePeriod();
    expect(page.asked).toEqual([WARMUP_TYPE]);
    expect(page.idleOptions).toEqual([{ timeout: WARMUP_LATEST_MS }]);
    for (let i = 0; i < 3; i++) page.frame(), page.idlePeriod();
    expect(page.asked).toHaveLength(1);
  });

  it('without idle callbacks it asks in a turn of its own after the first paint', () => {
    vi.useFakeTimers();
    const page = fakePage({ idle: false });
    warmMediaEngineAfterFirstPaint(page.targets);
    page.frame();
    vi.runAllTimers();
    expect(page.asked).toEqual([]);
    page.frame();
    expect(page.asked).toEqual([]);
    vi.runAllTimers();
    expect(page.asked).toEqual([WARMUP_TYPE]);
  });

  it('a shell that goes before it runs leaves the engine alone', () => {
    for (const framesBefore of [0, 1, 2]) {
      const page = fakePage();
      const undo = warmMediaEngineAfterFirstPaint(page.targets);
      for (let i = 0; i < framesBefore; i++) page.frame();
      undo();
      page.frame();
      page.frame();
      page.idlePeriod();
      expect(page.asked, `undone after ${framesBefore} frames`).toEqual([]);
    }
  });
});
