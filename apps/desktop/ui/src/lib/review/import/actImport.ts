// The combat-log import's steps: read and parse (as the file streams in), identify by
// hash, initiate, upload fights, markers and sync points, complete. The dialog and the
// command-line driver both run these; the client they talk to is passed in.

import { actImportsApi, membersApi, sessionsApi } from '../../api/client';
import type { ImportCompleteResult, ImportInitiateResult } from '../../api/types';
import { CoreBridge } from '../../core';
import { errorMessage } from '../../stores/toast.svelte';
import { fightPositionsByEncounter, fightUploadBody, markerUploadBody, NO_FIGHTS_MESSAGE, syncPointUploadBody } from '../../actlog';
import type { ActParseResult, FightUpload, MarkerUpload, SyncPointUpload } from '../../actlog';
import { parseLogChunks } from '../../actlog/parseInWorker';
import { boundedText } from '../../actlog/upload';

export const IMPORT_FAILED = 'ACT import failed';
export const READ_FAILED = 'Failed to read ACT log file';
export const NAME_SYNC_FAILED = 'Failed to sync local ACT player name';

/** A parsed log and its identity, the hash of the parse result. */
export interface ParsedLog {
  result: ActParseResult;
  sourceHash: string;
}

export interface ActImportClient {
  /** Reads and parses the log as it streams in, reporting the bytes parsed so far. */
  parseLog(path: string, onProgress: (bytesRead: number, totalBytes: number) => void): Promise<ParsedLog>;
  sessionGroupId(sessionId: string): Promise<string>;
  setCharacterName(groupId: string, userId: string, name: string): Promise<unknown>;
  initiate(sessionId: string, body: { filename: string; source_type: string; source_hash: string }): Promise<ImportInitiateResult>;
  uploadFights(sessionId: string, importId: string, fights: FightUpload[]): Promise<unknown>;
  /** `replace`: the list stands for all of the import's markers (the first slice of several). */
  uploadMarkers(sessionId: string, importId: string, markers: MarkerUpload[], replace: boolean): Promise<unknown>;
  uploadSyncPoints(sessionId: string, importId: string, points: SyncPointUpload[], replace: boolean): Promise<unknown>;
  complete(sessionId: string, importId: string, encounterCount: number): Promise<ImportCompleteResult>;
}

/** Parses a log the host reads in chunks, off the window's thread. */
export async function parseLogFromHost(
  path: string,
  onProgress: (bytesRead: number, totalBytes: number) => void
): Promise<ParsedLog> {
  const { stream_id: streamId, size_bytes: size } = await CoreBridge.openLogStream(path);
  try {
    return await parseLogChunks(
      async () => {
        const chunk = await CoreBridge.readLogChunk(streamId);
        return chunk.byteLength === 0 ? null : chunk;
      },
      (parsed) => onProgress(parsed, size)
    );
  } finally {
    CoreBridge.closeLogStream(streamId).catch(() => undefined);
  }
}

/** The client over the host's log stream and the service (or, in local mode, the local adapter). */
export const serviceImportClient: ActImportClient = {
  parseLog: parseLogFromHost,
  sessionGroupId: async (sessionId) => (await sessionsApi.detail(sessionId)).group_id,
  setCharacterName: (groupId, userId, name) => membersApi.update(groupId, userId, { character_name: name }),
  initiate: (sessionId, body) => actImportsApi.initiate(sessionId, body),
  uploadFights: (sessionId, importId, fights) => actImportsApi.uploadFights(sessionId, importId, fights),
  uploadMarkers: (sessionId, importId, markers, replace) => actImportsApi.uploadMarkers(sessionId, importId, markers, replace),
  uploadSyncPoints: (sessionId, importId, points, replace) => actImportsApi.uploadSyncPoints(sessionId, importId, points, replace),
  complete: (sessionId, importId, count) => actImportsApi.complete(sessionId, importId, count)
};

export interface ImportRequest {
  sessionId: string;
  file: { file_path: string; file_name: string };
  /** True for "Import anyway": the run does not stop at fights the session already has. */
  confirmDuplicate: boolean;
  localMode: boolean;
  /** The signed-in user's id, or null. */
  userId: string | null;
  onStatus: (text: string) => void;
  warn?: (message: string, error: unknown) => void;
}

export type ImportOutcome =
  | { kind: 'already-imported'; success: string }
  | { kind: 'duplicate'; count: number; by: string | null }
  | { kind: 'imported'; success: string; lastFightId: string | null; sourceHash: string }
  | { kind: 'failed'; error: string };

export const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

export const importedText = (fights: number, markers: number) =>
  `Imported ${plural(fights, 'pull')} · ${plural(markers, 'marker')}.`;

const MIB = 1048576;

/** The parsing line: how far the parse got, in the megabytes the dialog shows the file in. */
export function parsingText(bytesRead: number, totalBytes: number): string {
  if (totalBytes < MIB) return 'Parsing log file…';
  const total = Math.round(totalBytes / MIB);
  return `Parsing log file… ${Math.min(Math.floor(bytesRead / MIB), total)} of ${total} MB`;
}

/** How often the parsing line changes at most: each change repaints the dialog over its blurred backdrop. */
export const PROGRESS_EVERY_MS = 500;

/** The parsing line's updates, at most one per PROGRESS_EVERY_MS, the last one always. */
function progressLine(onStatus: (text: string) => void, now = () => Date.now()) {
  let shownAt = -Infinity;
  let shown = '';
  return (read: number, total: number) => {
    const text = parsingText(read, total);
    const at = now();
    if (text === shown || (read < total && at - shownAt < PROGRESS_EVERY_MS)) return;
    shown = text;
    shownAt = at;
    onStatus(text);
  };
}

export const alreadyImportedText = (fightCount: number) => `This log was already imported (${fightCount} pulls).`;

async function syncLocalPlayerName(client: ActImportClient, request: ImportRequest, result: ActParseResult) {
  // Cut as every other text from the log that is kept.
  const name = boundedText(result.local_player?.name?.trim() ?? '');
  if (!request.localMode || name === '' || !request.userId) return;
  try {
    const groupId = await client.sessionGroupId(request.sessionId);
    await client.setCharacterName(groupId, request.userId, name);
  } catch (error) {
    (request.warn ?? console.warn)(NAME_SYNC_FAILED, error);
  }
}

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

/**
 * Uploads fights, markers and sync points (the last two only when there are any) and completes
 * the import; `sliceSize` cuts the markers and sync points into several requests.
 */
export async function uploadImport(
  client: ActImportClient,
  sessionId: string,
  importId: string,
  result: ActParseResult,
  onStatus: (text: string) => void,
  sliceSize = Infinity,
  now: () => number = () => Date.now()
): Promise<{ lastFightId: string | null }> {
  const positions = fightPositionsByEncounter(result);
  onStatus('Uploading fights…');
  await client.uploadFights(sessionId, importId, result.fights.map(fightUploadBody));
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
  onStatus('Finalizing…');
  const completed = await client.complete(sessionId, importId, result.encounters.length);
  const fights = completed?.fights ?? [];
  return { lastFightId: fights.length > 0 ? fights[fights.length - 1].id : null };
}

async function importSteps(client: ActImportClient, request: ImportRequest): Promise<ImportOutcome> {
  const { sessionId, onStatus } = request;
  onStatus('Parsing log file…');
  const { result, sourceHash } = await client.parseLog(request.file.file_path, progressLine(onStatus));
  if (result.fights.length === 0) throw new Error(NO_FIGHTS_MESSAGE);

  await syncLocalPlayerName(client, request, result);

  onStatus('Initiating import…');
  const initiated = await client.initiate(sessionId, {
    filename: request.file.file_name,
    source_type: 'manual',
    source_hash: sourceHash
  });
  if (initiated.already_imported) {
    return { kind: 'already-imported', success: alreadyImportedText(initiated.import.fight_count) };
  }
  const existing = initiated.existing_fight_count ?? 0;
  if (!request.confirmDuplicate && existing > 0) {
    return { kind: 'duplicate', count: existing, by: initiated.existing_import_by ?? null };
  }

  const uploaded = await uploadImport(client, sessionId, initiated.import.id, result, onStatus, request.localMode ? LOCAL_SLICE : Infinity);
  return {
    kind: 'imported',
    success: importedText(result.fights.length, result.markers.length),
    lastFightId: uploaded.lastFightId,
    sourceHash
  };
}

/** Runs one import. Never throws: a failure comes back as its text. */
export async function runActImport(client: ActImportClient, request: ImportRequest): Promise<ImportOutcome> {
  try {
    return await importSteps(client, request);
  } catch (error) {
    return { kind: 'failed', error: errorMessage(error) || IMPORT_FAILED };
  }
}
