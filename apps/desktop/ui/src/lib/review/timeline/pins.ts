// The marker pins of the pull timeline card as pixel columns: however many markers a pull has,
// a track of W pixels draws at most W pins, and a pointer finds its markers by binary search.
import type { MarkerRecord } from '../../api/types';
import { formatClock } from '../format';
import { firstAtOrAfter, markerLook, markerSeconds, percentAt, trackLength, type TimedMarker } from '../markers';

/** A pin is 3 px wide, centred on its time, with a 6 px glow. */
export const PIN_WIDTH = 3;
export const PIN_GLOW = 6;
/** A pointer this many pixels from a pin's centre is on it. */
export const PIN_REACH = 2;
/** At most this many markers are named in one pin's tooltip. */
export const TOOLTIP_LINES = 5;

// Where pins share a column, the rarer, more telling type is drawn over the others.
const PIN_RANK = ['other', 'ability', 'pull', 'phase', 'clear', 'wipe', 'death'];
const rankOf = (type: string) => Math.max(0, PIN_RANK.indexOf(type));

/** The columns drawn in one colour, bottom layers first. */
export interface PinLayer {
  type: string;
  colour: string;
  columns: number[];
}

/** The pixel column of a time on a track `width` px wide: the pin's centre, within the track. */
export function pinColumn(seconds: number, length: number, width: number): number {
  return Math.min(width, Math.max(0, Math.round((percentAt(seconds, length) / 100) * width)));
}

/**
 * One pin per pixel column that holds markers, in the colour of its highest-ranked type, grouped
 * into one layer per type so that each layer is one fill.
 */
export function pinLayers(markers: MarkerRecord[], length: number, width: number): PinLayer[] {
  if (!(width > 0)) return [];
  const top = new Map<number, number>();
  for (const marker of markers) {
    const column = pinColumn(markerSeconds(marker), length, width);
    const rank = rankOf(marker.marker_type);
    if ((top.get(column) ?? -1) < rank) top.set(column, rank);
  }
  const layers = PIN_RANK.map((type) => ({ type, colour: markerLook(type).pin, columns: [] as number[] }));
  for (const [column, rank] of top) layers[rank].columns.push(column);
  return layers.filter((layer) => layer.columns.length > 0).map((layer) => ({ ...layer, columns: layer.columns.sort((a, b) => a - b) }));
}

/**
 * The tooltip of the pins under a pointer `x` px into a track `width` px wide: each marker's time
 * and label joined by " · ", one line per marker in time order; empty when no pin is there. Where
 * more markers are in reach than it names, it names the most telling (deaths, wipes, clears,
 * phases first), nearest the pointer first, and counts the rest.
 */
export function pinTooltip(byTime: TimedMarker[], x: number, width: number, length: number): string {
  if (!(width > 0) || byTime.length === 0) return '';
  const msPerPixel = (trackLength(length) * 1000) / width;
  // A pin drawn at column c covers pointers within PIN_REACH of c: the times whose columns round
  // to c − PIN_REACH … c + PIN_REACH.
  const column = Math.round(x);
  const inReach: { entry: TimedMarker; rank: number; distance: number }[] = [];
  for (let i = firstAtOrAfter(byTime, (column - PIN_REACH - 0.5) * msPerPixel); i < byTime.length; i++) {
    const entry = byTime[i];
    const at = pinColumn(markerSeconds(entry.marker), length, width);
    if (at > column + PIN_REACH) break;
    if (at >= column - PIN_REACH) inReach.push({ entry, rank: rankOf(entry.marker.marker_type), distance: Math.abs(at - x) });
  }
  const named = [...inReach]
    .sort((a, b) => b.rank - a.rank || a.distance - b.distance || a.entry.ms - b.entry.ms)
    .slice(0, TOOLTIP_LINES)
    .sort((a, b) => a.entry.ms - b.entry.ms || a.entry.index - b.entry.index);
  const lines = named.map(({ entry }) => `${formatClock(markerSeconds(entry.marker))} · ${entry.marker.label}`);
  if (inReach.length > named.length) lines.push(`+${inReach.length - named.length} more`);
  return lines.join('\n');
}

/** A colour as a canvas takes it: "var(--name)" read from the element's style, else the value itself. */
export function canvasColour(value: string, readProperty: (name: string) => string): string {
  const match = /^var\((--[\w-]+)\)$/.exec(value.trim());
  if (!match) return value;
  return readProperty(match[1]).trim() || '#c9c9d2';
}
