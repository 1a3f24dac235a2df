// The combat-log import's steps: read and parse (as the file streams in), identify by
// hash, initiate, upload fights, markers and sync points, complete. The dialog and the
// command-line driver both run these; the client they talk to is passed in.

import { actImportsApi, membersApi, sessionsApi } from '../../api/client';
import type { ImportCompleteResult, ImportInitiateResult } from '../../api/types';
import { CoreBridge } from '../../core';
import { LocalKvStorage, LocalModeStore } from '../../local';
import { errorMessage } from '../../stores/toast.svelte';
import { fightUploadBody, NO_FIGHTS_MESSAGE } from '../../actlog';
import type { ActParseResult, FightUpload } from '../../actlog';
import { parseLogChunks } from '../../actlog/parseInWorker';
import { boundedText } from '../../actlog/upload';
import { parseAndKeep, type KeptRecords } from './keptLog';
import { LOCAL_SLICE, PROGRESS_EVERY_MS, uploadRecords, type RecordsClient } from './upload';

export { LOCAL_SLICE, PROGRESS_EVERY_MS, uploadingText } from './upload';

export const IMPORT_FAILED = 'ACT import failed';
export const READ_FAILED = 'Failed to read ACT log file';
export const NAME_SYNC_FAILED = 'Failed to sync local ACT player name';

/**
 * A parsed log and its identity, the hash of the parse result. With `kept`, the markers and
 * sync points stayed where the log was parsed (the result's lists are empty) and go into the
 * store from there.
 */
export interface ParsedLog {
  result: ActParseResult;
  sourceHash: string;
  kept?: KeptRecords;
}

export interface ActImportClient extends RecordsClient {
  /**
   * Reads and parses the log as it streams in, reporting the bytes parsed so far. With `keep`
   * (local mode) it may keep the markers and sync points where it parsed them, to be stored
   * from there (a worker over the local store), so the window never holds them.
   */
  parseLog(path: string, onProgress: (bytesRead: number, totalBytes: number) => void, keep?: boolean): Promise<ParsedLog>;
  sessionGroupId(sessionId: string): Promise<string>;
  setCharacterName(groupId: string, userId: string, name: string): Promise<unknown>;
  initiate(sessionId: string, body: { filename: string; source_type: string; source_hash: string }): Promise<ImportInitiateResult>;
  uploadFights(sessionId: string, importId: string, fights: FightUpload[]): Promise<unknown>;
  complete(sessionId: string, importId: string, encounterCount: number): Promise<ImportCompleteResult>;
}

type ChunkParse = (nextChunk: () => Promise<ArrayBuffer | null>, onProgress: (bytesParsed: number) => void) => Promise<ParsedLog>;

/** Parses a log the host reads in chunks with `parse`, off the window's thread. */
async function parseFromHost(
  path: string,
  onProgress: (bytesRead: number, totalBytes: number) => void,
  parse: ChunkParse
): Promise<ParsedLog> {
  const { stream_id: streamId, size_bytes: size } = await CoreBridge.openLogStream(path);
  try {
    return await parse(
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

/** Whether a worker can store what it parses: it has workers, and the local store is IndexedDB, which a worker opens too. */
function keepsInWorker(): boolean {
  const storage = LocalModeStore.storage;
  return typeof Worker !== 'undefined' && storage instanceof LocalKvStorage && storage.indexed;
}

/** The client over the host's log stream and the service (or, in local mode, the local adapter). */
export const serviceImportClient: ActImportClient = {
  parseLog: (path, onProgress, keep) => parseFromHost(path, onProgress, keep && keepsInWorker() ? parseAndKeep : parseLogChunks),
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

export const importedText = (fights: number, markers: number) => `Imported ${plural(fights, 'pull')} · ${plural(markers, 'marker')}.`;

const MIB = 1048576;

/** The parsing line: how far the parse got, in the megabytes the dialog shows the file in. */
export function parsingText(bytesRead: number, totalBytes: number): string {
  if (totalBytes < MIB) return 'Parsing log file…';
  const total = Math.round(totalBytes / MIB);
  return `Parsing log file… ${Math.min(Math.floor(bytesRead / MIB), total)} of ${total} MB`;
}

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

/** Records a worker stores in slices this large: no frame waits on it, and each slice is a request. */
export const KEPT_SLICE = 16000;

/**
 * Uploads fights, markers and sync points (the last two only when there are any) and completes
 * the import; `sliceSize` cuts the markers and sync points into several requests. Records that
 * `kept` holds are stored from where it keeps them.
 */
export async function uploadImport(
  client: ActImportClient,
  sessionId: string,
  importId: string,
  result: ActParseResult,
  onStatus: (text: string) => void,
  sliceSize = Infinity,
  now: () => number = () => Date.now(),
  kept?: KeptRecords
): Promise<{ lastFightId: string | null }> {
  onStatus('Uploading fights…');
  await client.uploadFights(sessionId, importId, result.fights.map(fightUploadBody));
  if (kept) await kept.store(sessionId, importId, KEPT_SLICE, onStatus);
  else await uploadRecords(client, sessionId, importId, result, onStatus, sliceSize, now);
  onStatus('Finalizing…');
  const completed = await client.complete(sessionId, importId, result.encounters.length);
  const fights = completed?.fights ?? [];
  return { lastFightId: fights.length > 0 ? fights[fights.length - 1].id : null };
}

async function importSteps(client: ActImportClient, request: ImportRequest): Promise<ImportOutcome> {
  const { sessionId, onStatus } = request;
  onStatus('Parsing log file…');
  const { result, sourceHash, kept } = await client.parseLog(request.file.file_path, progressLine(onStatus), request.localMode);
  try {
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

    const slice = request.localMode ? LOCAL_SLICE : Infinity;
    const uploaded = await uploadImport(client, sessionId, initiated.import.id, result, onStatus, slice, undefined, kept);
    return {
      kind: 'imported',
      success: importedText(result.fights.length, kept ? kept.markers : result.markers.length),
      lastFightId: uploaded.lastFightId,
      sourceHash
    };
  } finally {
    kept?.release();
  }
}

/** Runs one import. Never throws: a failure comes back as its text. */
export async function runActImport(client: ActImportClient, request: ImportRequest): Promise<ImportOutcome> {
  try {
    return await importSteps(client, request);
  } catch (error) {
    return { kind: 'failed', error: errorMessage(error) || IMPORT_FAILED };
  }
}
