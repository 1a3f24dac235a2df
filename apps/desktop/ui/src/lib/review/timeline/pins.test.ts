import { describe, expect, it } from 'vitest';
import type { MarkerRecord } from '../../api/types';
import { markersByTime } from '../markers';
import { canvasColour, pinColumn, pinLayers, pinTooltip, TOOLTIP_LINES } from './pins';

const mark = (id: string, ms: number, type = 'ability', label = id): MarkerRecord => ({
  id,
  fight_id: 'p1',
  act_import_id: null,
  timestamp_ms: ms,
  marker_type: type,
  label,
  metadata: null
});

describe('pins drawn as pixel columns', () => {
  it.each([
    ['the start', 0, 0],
    ['a third of the way, to the nearest column', 100, 333],
    ['the end', 300, 1000],
    ['past the end stays on the track', 400, 1000],
    ['before the start stays on the track', -5, 0]
  ])('%s', (_name, seconds, column) => expect(pinColumn(seconds, 300, 1000)).toBe(column));

  it('draws one pin per column, in the colour of the most telling type there, layers of one colour each', () => {
    // On a track of 300 px for 300 s, each pixel is one second.
    const markers = [
      mark('a', 10_000),
      mark('d', 10_200, 'death'),
      mark('a2', 10_400),
      mark('w', 50_000, 'wipe'),
      mark('n', 80_000, 'note'),
      mark('p', 80_100, 'phase')
    ];
    expect(pinLayers(markers, 300, 300)).toEqual([
      { type: 'phase', colour: 'var(--lp-accent)', columns: [80] },
      { type: 'wipe', colour: 'var(--lp-mark-wipe)', columns: [50] },
      { type: 'death', colour: 'var(--lp-mark-death)', columns: [10] }
    ]);
    expect(pinLayers(markers, 300, 0)).toEqual([]);
  });

  it('draws at most one pin per pixel however many markers there are', () => {
    const many = [...Array(30000).keys()].map((i) => mark(`m${i}`, i * 10, i % 100 === 0 ? 'death' : 'ability'));
    const layers = pinLayers(many, 300, 1200);
    const columns = layers.flatMap((l) => l.columns);
    expect(new Set(columns).size).toBe(columns.length);
    expect(columns.length).toBe(1201);
    expect(layers.map((l) => l.type)).toEqual(['ability', 'death']);
  });
});

describe('the tooltip of the pins under the pointer', () => {
  const markers = [
    mark('w', 90_000, 'wipe', 'Wipe'),
    mark('d', 12_000, 'death', 'Mira died'),
    mark('a', 12_400, 'ability', 'Cleave'),
    mark('far', 200_000)
  ];
  const byTime = markersByTime(markers);
  // A track of 300 px for 300 s: one pixel is one second, and a pointer reaches 2 px either side.
  it.each([
    ['on a pin: its time and label', 90, '1:30 · Wipe'],
    ['two px off still reaches it', 92, '1:30 · Wipe'],
    ['three px off reaches nothing', 93, ''],
    ['two pins in reach, one line each in time order', 12, '0:12 · Mira died\n0:12 · Cleave'],
    ['nowhere near a pin', 150, '']
  ])('%s', (_name, x, text) => expect(pinTooltip(byTime, x, 300, 300)).toBe(text));

  it('names the most telling of a crowded column first, then the nearest, and counts the rest', () => {
    const crowded = [58, 59, 60, 60, 61, 62].map((t, i) => mark(`a${i}`, t * 1000, 'ability', `Cleave ${t}${'ab'[i - 2] ?? ''}`));
    crowded.push(mark('d', 62_000, 'death', 'Mira died'));
    expect(TOOLTIP_LINES).toBe(5);
    expect(pinTooltip(markersByTime(crowded), 60, 300, 300).split('\n')).toEqual([
      '0:59 · Cleave 59',
      '1:00 · Cleave 60a',
      '1:00 · Cleave 60b',
      '1:01 · Cleave 61',
      '1:02 · Mira died',
      '+2 more'
    ]);
  });

  it('has nothing to say on an empty or unmeasured track', () => {
    expect(pinTooltip([], 10, 300, 300)).toBe('');
    expect(pinTooltip(byTime, 10, 0, 300)).toBe('');
  });
});

describe('colours for the canvas', () => {
  const tokens: Record<string, string> = { '--lp-mark-death': ' #e05263' };
  it.each([
    ['a token is read from the page', 'var(--lp-mark-death)', '#e05263'],
    ['a plain colour stays', '#123456', '#123456'],
    ['a token the page lacks falls back to the soft ink', 'var(--nope)', '#c9c9d2']
  ])('%s', (_name, value, colour) => expect(canvasColour(value, (name) => tokens[name] ?? '')).toBe(colour));
});
