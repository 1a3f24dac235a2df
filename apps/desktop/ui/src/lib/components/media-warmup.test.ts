import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { warmMediaEngineAfterFirstPaint, WARMUP_LATEST_MS, WARMUP_QUIET_MS, WARMUP_TYPE, type WarmupTargets } from './media-warmup';

/** A page whose frames and element changes come when the test says. */
function fakePage() {
  const frames = new Map<number, () => void>();
  const watchers = new Set<() => void>();
  const asked: string[] = [];
  let next = 1;
  const targets: WarmupTargets = {
    requestFrame: (run) => (frames.set(next, run), next++),
    cancelFrame: (id) => frames.delete(id),
    watchPage: (changed) => (watchers.add(changed), () => watchers.delete(changed)),
    ask: (type) => asked.push(type)
  };
  const frame = () => {
    const due = [...frames.values()];
    frames.clear();
    due.forEach((run) => run());
  };
  const change = () => watchers.forEach((changed) => changed());
  return { targets, asked, watchers, frame, change };
}

describe('the media engine warm-up', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks once, only after the first paint and once the page has settled', () => {
    const page = fakePage();
    warmMediaEngineAfterFirstPaint(page.targets);
    vi.advanceTimersByTime(WARMUP_LATEST_MS * 2);
    page.frame(); // before the first paint
    vi.advanceTimersByTime(WARMUP_LATEST_MS * 2);
    expect(page.asked).toEqual([]);
    page.frame(); // the first paint is on screen
    vi.advanceTimersByTime(WARMUP_QUIET_MS - 100);
    page.change(); // the page's rows come in: the quiet spell starts again
    vi.advanceTimersByTime(WARMUP_QUIET_MS - 100);
    expect(page.asked).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(page.asked).toEqual([WARMUP_TYPE]);
    expect(page.watchers.size).toBe(0);
    page.change();
    page.frame();
    vi.advanceTimersByTime(WARMUP_LATEST_MS * 2);
    expect(page.asked).toHaveLength(1);
  });

  it('a page that never settles is warmed at the latest time', () => {
    const page = fakePage();
    warmMediaEngineAfterFirstPaint(page.targets);
    page.frame();
    page.frame();
    for (let spent = 0; spent < WARMUP_LATEST_MS - 100; spent += 100) {
      vi.advanceTimersByTime(100);
      page.change();
    }
    expect(page.asked).toEqual([]);
    vi.advanceTimersByTime(100);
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
      vi.advanceTimersByTime(WARMUP_LATEST_MS * 2);
      expect(page.asked, `undone after ${framesBefore} frames`).toEqual([]);
      expect(page.watchers.size).toBe(0);
    }
  });
});
