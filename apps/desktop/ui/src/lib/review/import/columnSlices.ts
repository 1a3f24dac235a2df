// Slices of a parse's markers and sync points, kept in columns, as the local store takes them
// from the import's worker: what their upload bodies would carry, without a body per record.

import { formatLogTime } from '../../actlog/time';
import { M, NONE, S, type MarkerColumns, type SyncPointColumns, type TextTable } from '../../actlog/columns';
import { boundedMetadata, boundedText, type FightPositions } from '../../actlog/upload';
import type { ImportColumns } from '../../local/routes/imports';

/** The body fields of a marker and of a sync point, with where each sits in its columns. */
const MARKER_FIELDS: [string, number][] = [
  ['marker_type', M.markerType],
  ['kind', M.kind],
  ['label', M.label],
  ['confidence', M.confidence],
  ['source_id', M.sourceId],
  ['source_name', M.sourceName],
  ['target_id', M.targetId],
  ['target_name', M.targetName]
];
const SYNC_FIELDS: [string, number][] = [
  ['kind', S.kind],
  ['label', S.label],
  ['confidence', S.confidence],
  ['source_id', S.sourceId],
  ['source_name', S.sourceName],
  ['target_id', S.targetId],
  ['target_name', S.targetName],
  ['ability_id', S.abilityId],
  ['ability_name', S.abilityName]
];

interface Columns {
  length: number;
  time(i: number): number;
  get(i: number, k: number): number;
}

/** Makes the slices of one parse; its texts and metadata are cut once for all of them. */
export class ColumnSlices {
  private readonly texts: string[];
  private readonly metadata: ReturnType<typeof boundedMetadata>[];

  constructor(
    private readonly markers: MarkerColumns,
    private readonly syncPoints: SyncPointColumns,
    private readonly positions: FightPositions
  ) {
    // Fixed kinds and types are short: cutting every text cuts only what a body cuts.
    this.texts = boundedTexts(markers.texts);
    this.metadata = markers.metadata.records.map(boundedMetadata);
  }

  markerSlice(from: number, to: number): ImportColumns {
    const slice = this.slice(this.markers, from, to, MARKER_FIELDS, M.encounter);
    const metadataOf = new Int32Array(slice.count);
    for (let i = from; i < to; i++) metadataOf[i - from] = this.markers.get(i, M.metadata);
    return { ...slice, metadataOf, metadata: this.metadata };
  }

  syncPointSlice(from: number, to: number): ImportColumns {
    const slice = this.slice(this.syncPoints, from, to, SYNC_FIELDS, S.encounter);
    const timeText: string[] = new Array(slice.count);
    for (let i = 0; i < slice.count; i++) timeText[i] = formatLogTime(slice.time[i]);
    return { ...slice, timeText };
  }

  /** The records of the collection before `to` are stored: their columns are let go. */
  stored(collection: 'markers' | 'syncPoints', to: number): void {
    (collection === 'markers' ? this.markers : this.syncPoints).releaseBefore(to);
  }

  private slice(columns: Columns, from: number, to: number, names: [string, number][], encounter: number): ImportColumns {
    const count = to - from;
    const fight = new Int32Array(count);
    const time = new Float64Array(count);
    const fields: Record<string, Int32Array> = {};
    for (const [name] of names) fields[name] = new Int32Array(count);
    for (let i = from; i < to; i++) {
      const index = columns.get(i, encounter);
      fight[i - from] = index === NONE ? 0 : (this.positions.get(index) ?? 0);
      time[i - from] = columns.time(i);
      for (const [name, k] of names) fields[name][i - from] = columns.get(i, k);
    }
    return { count, fight, time, fields, texts: this.texts };
  }
}

function boundedTexts(table: TextTable): string[] {
  return table.texts.map((text) => boundedText(text));
}
