import { describe, expect, it } from 'vitest';
import type { TimelineEntry } from '../api/types';
import { clockText, lengthText, pullPath, resultText, sessionPath, sizeText, timelineKind, timelineOrder, timelineSubtitle } from './rules';

describe('archive cells', () => {
  it.each([
    [1_500_000_000, '1.5 GB'],
    [1_000_000_000, '1.0 GB'],
    [999_999_999, '1000 MB'],
    [734_003_200, '734 MB'],
    [499_999, '0 MB'],
    [0, '—'],
    [null, '—']
  ])('%j bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [null, '—'],
    [0, '—'],
    [61_000, '1m 1s']
  ])('length %j', (ms, text) => {
    expect(lengthText(ms)).toBe(text);
  });

  it.each([
    ['clear', 'CLEAR'],
    [null, '—'],
    ['', '—']
  ])('result %j', (status, text) => {
    expect(resultText(status)).toBe(text);
  });

  it('rows lead to the review page, pulls with the pull chosen; ids cannot change the route', () => {
    const item = { group_id: 'g 1', session_id: 's/2', id: 'p?3' };
    expect(sessionPath(item)).toBe('/static/g%201/session/s%2F2');
    expect(pullPath(item)).toBe('/static/g%201/session/s%2F2?pull=p%3F3');
  });
});

describe('timeline', () => {
  const entry = (kind: string, at: string, title = kind): TimelineEntry => ({
    kind,
    at,
    title,
    detail: null,
    session_id: 's',
    group_id: 'g',
    ref_id: title
  });

  it('lists newest first and keeps the service order for equal times', () => {
    const list = [
      entry('comment', '2025-03-05T21:05:00.000Z', 'note'),
      entry('pull', '2025-03-05T21:30:00.000Z', 'pull'),
      entry('video', '2025-03-05T21:05:00.000Z', 'video'),
      entry('pull', 'not a time', 'bad'),
      entry('pull', '2025-03-05T22:30:00+01:00', 'offset')
    ];
    expect(timelineOrder(list).map((e) => e.title)).toEqual(['pull', 'offset', 'note', 'video', 'bad']);
  });

  it.each([
    ['pull', 'Pull', 'danger'],
    ['video', 'Upload', 'crystal'],
    ['comment', 'Note', 'success'],
    ['marker', 'Event', 'dim']
  ])('kind %j reads %j in %s', (kind, label, tone) => {
    expect(timelineKind(kind)).toEqual({ label, tone });
  });

  it.each([
    [true, 0, ''],
    [true, 3, ''],
    [false, 0, 'Nothing on this day'],
    [false, 1, '1 event on this day'],
    [false, 2, '2 events on this day']
  ])('subtitle while loading %j with %j entries', (loading, count, text) => {
    expect(timelineSubtitle(loading, count)).toBe(text);
  });

  it('a time that does not read shows no clock', () => {
    expect(clockText('soon')).toBe('');
  });
});
