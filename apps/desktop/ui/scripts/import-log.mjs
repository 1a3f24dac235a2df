#!/usr/bin/env node
// Runs the combat-log import dialog's steps for FILE against the local adapter over an
// in-memory IndexedDB that holds the default local document (the record layout the window
// keeps), into its session of the day, and prints what the local store then holds as JSON:
//
//   node scripts/import-log.mjs FILE
//
//   {"source_hash": "...", "pulls": [...], "markers": [...], "sync_points": [...]}
//
// pulls, markers and sync points are the session's records exactly as the local store keeps
// them, in its order. A failing import prints its message on standard error and exits with 1.
// The file is read in chunks and parsed as it is read, as the dialog parses the host's, and the
// answer is written out record by record: a dense night holds more than one string can.
// The interface's TypeScript is loaded through Vite, which the interface already uses.

import { realpathSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Vite's loader for the interface's modules (TypeScript and Svelte); close it when done. */
export async function loadInterfaceModules() {
  const server = await createServer({
    configFile: false,
    root: ui,
    logLevel: 'silent',
    appType: 'custom',
    plugins: [svelte({ configFile: false })],
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  return { load: (path) => server.ssrLoadModule(path), close: () => server.close() };
}

const CHUNK_BYTES = 4 << 20;

/** The file's chunks as fresh buffers, for parseLogChunks; `read.bytes` counts what was read. */
async function fileChunks(path) {
  const handle = await open(path, 'r');
  const { size } = await handle.stat();
  const read = { bytes: 0, size };
  let closed = false;
  const close = async () => {
    if (!closed) await handle.close();
    closed = true;
  };
  const next = async () => {
    if (closed) return null;
    try {
      const chunk = new Uint8Array(CHUNK_BYTES);
      const { bytesRead } = await handle.read(chunk, 0, chunk.length, null);
      if (bytesRead === 0) {
        await close();
        return null;
      }
      read.bytes += bytesRead;
      return bytesRead === chunk.length ? chunk.buffer : chunk.buffer.slice(0, bytesRead);
    } catch (error) {
      await close();
      throw error;
    }
  };
  return { next, close, read };
}

/** A page's local storage in memory (only the mode flag lives there). */
class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }
  getItem(key) {
    return this.#items.get(key) ?? null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
  clear() {
    this.#items.clear();
  }
}

/**
 * Imports `file` into a fresh local store; answers the source hash and, for each of pulls,
 * markers and sync points, the session's records one at a time in stored order.
 */
export async function importLogRecords(file, modules) {
  const [{ runActImport, serviceImportClient }, { setAdapter }, local, { parseLogChunks }] = await Promise.all([
    modules.load('/src/lib/review/import/actImport.ts'),
    modules.load('/src/lib/api/client.ts'),
    modules.load('/src/lib/local/index.ts'),
    modules.load('/src/lib/actlog/parseInWorker.ts')
  ]);
  let bytesRead = null;
  const parseLog = async (path, onProgress) => {
    const chunks = await fileChunks(path);
    try {
      return await parseLogChunks(chunks.next, (parsed) => onProgress(parsed, chunks.read.size));
    } finally {
      bytesRead = chunks.read.bytes;
      await chunks.close();
    }
  };
  globalThis.IDBKeyRange ??= IDBKeyRange;
  local.closeLocalConnection();
  const adapter = new local.LocalApiAdapter(new local.LocalKvStorage(new MemoryStorage(), new IDBFactory()));
  const session = (await adapter.reset()).sessions[0];
  setAdapter(adapter);
  const outcome = await runActImport(
    // Invalid UTF-8 becomes U+FFFD, as the core's text read does.
    { ...serviceImportClient, parseLog },
    {
      sessionId: session.id,
      file: { file_path: file, file_name: file.split('/').pop() },
      confirmDuplicate: false,
      localMode: true,
      userId: local.LOCAL_USER_ID,
      onStatus: () => {},
      warn: (message, error) => process.stderr.write(`${message}: ${error?.message ?? error}\n`)
    }
  );
  if (bytesRead === 0) throw new Error('no input was read (the file is empty)');
  if (outcome.kind !== 'imported') throw new Error(outcome.error ?? outcome.success ?? 'ACT import failed');
  const imports = new Set();
  for await (const record of adapter.nightRecords(session.id, 'actImports')) imports.add(record.id);
  async function* ofImports(collection) {
    for await (const record of adapter.nightRecords(session.id, collection)) if (imports.has(record.act_import_id)) yield record;
  }
  return {
    source_hash: outcome.sourceHash,
    lists: [
      ['pulls', adapter.nightRecords(session.id, 'pulls')],
      ['markers', ofImports('markers')],
      ['sync_points', ofImports('syncPoints')]
    ]
  };
}

/** The import's records as lists (for a night that fits in memory, as the tests' logs do). */
export async function importLog(file, modules) {
  const { source_hash, lists } = await importLogRecords(file, modules);
  const result = { source_hash };
  for (const [name, records] of lists) {
    result[name] = [];
    for await (const record of records) result[name].push(record);
  }
  return result;
}

/** Writes text to the stream, waiting while it holds more than it has sent. */
function writer(stream) {
  return async (text) => {
    if (!stream.write(text)) await new Promise((resolve) => stream.once('drain', resolve));
  };
}

/** The same text as JSON.stringify(answer, null, 2), written a record at a time. */
export async function writeImport({ source_hash, lists }, stream) {
  const write = writer(stream);
  await write(`{\n  "source_hash": ${JSON.stringify(source_hash)},\n`);
  for (const [i, [name, records]] of lists.entries()) {
    await write(`  ${JSON.stringify(name)}: `);
    let first = true;
    for await (const record of records) {
      await write(`${first ? '[\n' : ',\n'}    ${JSON.stringify(record, null, 2).replace(/\n/g, '\n    ')}`);
      first = false;
    }
    await write(`${first ? '[]' : '\n  ]'}${i === lists.length - 1 ? '\n' : ',\n'}`);
  }
  await write('}\n');
}

async function main(argv) {
  if (argv.length !== 1 || argv[0].startsWith('-')) {
    process.stderr.write('usage: node scripts/import-log.mjs FILE\n');
    return 2;
  }
  const modules = await loadInterfaceModules();
  try {
    await writeImport(await importLogRecords(argv[0], modules), process.stdout);
    return 0;
  } catch (error) {
    process.stderr.write(`${argv[0]}: ${error?.message ?? error}\n`);
    return 1;
  } finally {
    await modules.close();
  }
}

// Run only when started as a program (also through a symbolic link): the window tests
// load the interface's modules from here.
if (process.argv[1] && realpathSync(fileURLToPath(import.meta.url)) === realpathSync(process.argv[1])) {
  process.exitCode = await main(process.argv.slice(2));
}
