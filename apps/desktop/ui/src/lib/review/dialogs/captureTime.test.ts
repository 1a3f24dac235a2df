import { describe, expect, it } from 'vitest';
import { CaptureTimeProbe, estimateLine, type CaptureTimeEstimate } from './captureTime';

const MTIME = Date.parse('2026-01-05T20:10:00.000Z');
const meta = (extra: object = {}) => ({ file_path: '/v/a.mp4', modified_at_epoch_ms: MTIME, ...extra });

describe('capture time of a linked video', () => {
  it.each([
    [
      'sidecar with start and length: no probe',
      { started_at_iso: '2026-01-05T20:00:00.000Z', duration_secs: 61.2345 },
      5000,
      false,
      { capturedAt: '2026-01-05T20:00:00.000Z', durationMs: 61235, source: 'sidecar' }
    ],
    [
      'sidecar start, probed length',
      { started_at_iso: '2026-01-05T20:00:00.000Z' },
      90000,
      true,
      { capturedAt: '2026-01-05T20:00:00.000Z', durationMs: 90000, source: 'sidecar' }
    ],
    ['probe and mtime', {}, 600000, true, { capturedAt: '2026-01-05T20:00:00.000Z', durationMs: 600000, source: 'probe-mtime' }],
    [
      'mtime only when the probe gives up',
      {},
      null,
      true,
      { capturedAt: '2026-01-05T20:10:00.000Z', durationMs: null, source: 'mtime-only' }
    ],
    ['nothing at all', { modified_at_epoch_ms: 0 }, null, true, { capturedAt: null, durationMs: null, source: 'mtime-only' }]
  ])('%s', async (_name, extra, probed, probes, estimate) => {
    const asked: string[] = [];
    const got = await CaptureTimeProbe(meta(extra), async (path) => (asked.push(path), probed));
    expect(got).toEqual(estimate);
    expect(asked.length > 0).toBe(probes);
  });

  it('a failing probe counts as no length', async () => {
    const got = await CaptureTimeProbe(meta(), () => Promise.reject(new Error('boom')));
    expect(got.source).toBe('mtime-only');
  });

  it.each([
    [{ capturedAt: 'x', durationMs: 90 * 60000, source: 'sidecar' }, 'Recording sidecar · 90 min'],
    [{ capturedAt: 'x', durationMs: 30000, source: 'probe-mtime' }, 'Probed · best-guess start (mtime − duration) · 1 min'],
    [{ capturedAt: 'x', durationMs: 20000, source: 'probe-mtime' }, 'Probed · best-guess start (mtime − duration) · 0 min'],
    [{ capturedAt: 'x', durationMs: null, source: 'mtime-only' }, 'mtime only · start time unverified · duration unknown']
  ])('estimate line %#', (estimate, line) => expect(estimateLine(estimate as CaptureTimeEstimate)).toBe(line));
});
