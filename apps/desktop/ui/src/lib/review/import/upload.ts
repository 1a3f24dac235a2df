// An import's markers and sync points sent in slices, with the uploading line moving as they
// go. The dialog runs this on the window's thread, or a worker runs it where it keeps the parse.

import { fightPositionsByEncounter, markerUploadBody, syncPointUploadBody } from '../../actlog';
import type { ActParseResult, MarkerUpload, SyncPointUpload } from '../../actlog';

/** Where the markers and sync points go: the service's routes, or the local adapter's. */
export interface RecordsClient {
  /** `replace`: the list stands for all of the import's markers (the first slice of several). */
  uploadMarkers(sessionId: string, importId: string, markers: MarkerUpload[], replace: boolean): Promise<unknown>;
  uploadSyncPoints(sessionId: string, importId: string, points: SyncPointUpload[], replace: boolean): Promise<unknown>;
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

/**
 * Sends the list in slices of `size`, each made into its bodies only when it goes (a long
 * night's bodies are never all held at once), the first replacing what the import had, the
 * rest adding to it. The line moves with the slices, at most once per PROGRESS_EVERY_MS.
 */
async function inSlices<T, B>(
  list: T[],
  size: number,
  body: (item: T) => B,
  send: (slice: B[], replace: boolean) => Promise<unknown>,
  onStored: (stored: number) => void,
  now: () => number
) {
  let shownAt = now();
  for (let from = 0; from < list.length; from += size) {
    const to = Math.min(list.length, from + size);
    const slice: B[] = new Array(to - from);
    for (let i = from; i < to; i++) slice[i - from] = body(list[i]);
    await send(slice, from === 0);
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
  result: ActParseResult,
  onStatus: (text: string) => void,
  sliceSize = Infinity,
  now: () => number = () => Date.now()
): Promise<void> {
  const positions = fightPositionsByEncounter(result);
  const { markers, sync_points: points } = result;
  if (markers.length > 0) {
    onStatus(uploadingText(markers.length, 'markers'));
    await inSlices(
      markers,
      sliceSize,
      (m) => markerUploadBody(m, positions),
      (slice, replace) => client.uploadMarkers(sessionId, importId, slice, replace),
      (stored) => onStatus(uploadingText(markers.length, 'markers', stored)),
      now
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
      now
    );
  }
}
