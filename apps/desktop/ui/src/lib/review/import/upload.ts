// An import's markers and sync points sent in slices, with the uploading line moving as they
// go. The dialog runs this on the window's thread, or a worker runs it where it keeps the parse.

import { fightPositionsByEncounter, markerUploadBody, syncPointUploadBody, type FightPositions } from '../../actlog';
import type { ActEncounter, ActFight, ActMarker, ActSyncPoint, MarkerUpload, SyncPointUpload } from '../../actlog';
import type { ImportColumns } from '../../local/routes/imports';

/** Where the markers and sync points go: the service's routes, or the local adapter's. */
export interface RecordsClient {
  /** `replace`: the list stands for all of the import's markers (the first slice of several). */
  uploadMarkers(sessionId: string, importId: string, markers: MarkerUpload[], replace: boolean): Promise<unknown>;
  uploadSyncPoints(sessionId: string, importId: string, points: SyncPointUpload[], replace: boolean): Promise<unknown>;
  /**
   * The local store only: adds a later slice given as columns; answers `{ as_bodies: true }`
   * when it could not, and the slice's bodies go instead.
   */
  appendColumns?(sessionId: string, importId: string, collection: 'markers' | 'syncPoints', slice: ImportColumns): Promise<unknown>;
}

/** Makes a slice of the records as columns, for a client that takes them. */
export interface SliceMaker {
  markerSlice(from: number, to: number): ImportColumns;
  syncPointSlice(from: number, to: number): ImportColumns;
  /** The records before `to` are stored and read no more: the maker may let them go. */
  stored?(collection: 'markers' | 'syncPoints', to: number): void;
}

/** How often the dialog's progress line changes at most: each change repaints the dialog over its blurred backdrop. */
export const PROGRESS_EVERY_MS = 500;

/**
 * Records per request when the import is stored in this window (local mode): each request is
 * work on the window's thread, so a long night goes in slices and the window paints between
 * them. The service takes each list in one request.
 */
export const LOCAL_SLICE = 4000;

/** The uploading line: the whole count, and once slices have gone, how many are stored so far. */
export function uploadingText(total: number, noun: string, stored?: number): string {
  const head = `Uploading ${total} ${noun}…`;
  return stored === undefined ? head : `${head} ${stored} stored`;
}

/** Records read by place: a list, or the columns a parse keeps them in. */
export interface RecordList<T> {
  readonly length: number;
  at(i: number): T | undefined;
}

/** What the slices are made of: the fights and encounters, and the markers and sync points. */
export interface ImportRecords {
  fights: ActFight[];
  encounters: ActEncounter[];
  markers: RecordList<ActMarker>;
  sync_points: RecordList<ActSyncPoint>;
}

/**
 * Sends the list in slices of `size`, each made into its bodies only when it goes (a long
 * night's bodies are never all held at once), the first replacing what the import had, the
 * rest adding to it. The line moves with the slices, at most once per PROGRESS_EVERY_MS.
 */
async function inSlices<T, B>(
  list: RecordList<T>,
  size: number,
  body: (item: T) => B,
  send: (slice: B[], replace: boolean) => Promise<unknown>,
  onStored: (stored: number) => void,
  now: () => number,
  sendColumns?: (from: number, to: number) => Promise<boolean>,
  onSent?: (to: number) => void
) {
  let shownAt = now();
  for (let from = 0; from < list.length; from += size) {
    const to = Math.min(list.length, from + size);
    // The first slice replaces what the import had, which only bodies do.
    if (from === 0 || !sendColumns || !(await sendColumns(from, to))) {
      const slice: B[] = new Array(to - from);
      for (let i = from; i < to; i++) slice[i - from] = body(list.at(i) as T);
      await send(slice, from === 0);
    }
    onSent?.(to);
    if (to < list.length && now() - shownAt >= PROGRESS_EVERY_MS) {
      shownAt = now();
      onStored(to);
    }
  }
}

/** Sends the markers and the sync points of a parse (each only when there are any), in slices of `sliceSize`. */
export async function uploadRecords(
  client: RecordsClient,
  sessionId: string,
  importId: string,
  result: ImportRecords,
  onStatus: (text: string) => void,
  sliceSize = Infinity,
  now: () => number = () => Date.now(),
  slices?: (positions: FightPositions) => SliceMaker
): Promise<void> {
  const positions = fightPositionsByEncounter(result);
  const { markers, sync_points: points } = result;
  const maker = client.appendColumns && slices ? slices(positions) : null;
  const columns = (collection: 'markers' | 'syncPoints', length: number) => {
    if (!maker || !client.appendColumns) return undefined;
    const append = client.appendColumns.bind(client);
    const make = (from: number, to: number) => (collection === 'markers' ? maker.markerSlice(from, to) : maker.syncPointSlice(from, to));
    // The next slice, made while the store writes this one.
    let ahead: { from: number; slice: ImportColumns } | null = null;
    return async (from: number, to: number) => {
      const slice = ahead?.from === from ? ahead.slice : make(from, to);
      ahead = null;
      const stored = append(sessionId, importId, collection, slice);
      if (to < length) ahead = { from: to, slice: make(to, Math.min(length, to + sliceSize)) };
      const answer = await stored;
      return !(answer as { as_bodies?: boolean } | null)?.as_bodies;
    };
  };
  if (markers.length > 0) {
    onStatus(uploadingText(markers.length, 'markers'));
    await inSlices(
      markers,
      sliceSize,
      (m) => markerUploadBody(m, positions),
      (slice, replace) => client.uploadMarkers(sessionId, importId, slice, replace),
      (stored) => onStatus(uploadingText(markers.length, 'markers', stored)),
      now,
      columns('markers', markers.length),
      (to) => maker?.stored?.('markers', to)
    );
  }
  if (points.length > 0) {
    onStatus(uploadingText(points.length, 'sync points'));
    await inSlices(
      points,
      sliceSize,
      (p) => syncPointUploadBody(p, positions),
      (slice, replace) => client.uploadSyncPoints(sessionId, importId, slice, replace),
      (stored) => onStatus(uploadingText(points.length, 'sync points', stored)),
      now,
      columns('syncPoints', points.length),
      (to) => maker?.stored?.('syncPoints', to)
    );
  }
}
