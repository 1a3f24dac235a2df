#!/usr/bin/env node
// Runs the combat-log import dialog's steps for FILE against the local adapter over a
// memory store that holds the default local document, into its session of the day, and
// prints what the document then holds as JSON:
//
//   node scripts/import-log.mjs FILE
//
//   {"source_hash": "...", "pulls": [...], "markers": [...], "sync_points": [...]}
//
// pulls, markers and sync points are the session's records exactly as the local document
// stores them. A failing import prints its message on standard error and exits with 1.
// The file is read in chunks and parsed as it is read, as the dialog parses the host's.
// The interface's TypeScript is loaded through Vite, which the interface already uses.

import { realpathSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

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

export async function importLog(file, modules) {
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
  const adapter = new local.LocalApiAdapter(new local.MemoryKvStorage());
  const db = await adapter.reset();
  const session = db.sessions[0];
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
  const stored = await adapter.readDb();
  const pulls = stored.pulls.filter((p) => p.session_id === session.id);
  const imports = new Set(stored.actImports.filter((i) => i.session_id === session.id).map((i) => i.id));
  return {
    source_hash: outcome.sourceHash,
    pulls,
    markers: stored.markers.filter((m) => imports.has(m.act_import_id)),
    sync_points: stored.syncPoints.filter((p) => imports.has(p.act_import_id))
  };
}

async function main(argv) {
  if (argv.length !== 1 || argv[0].startsWith('-')) {
    process.stderr.write('usage: node scripts/import-log.mjs FILE\n');
    return 2;
  }
  const modules = await loadInterfaceModules();
  try {
    const result = await importLog(argv[0], modules);
    process.stdout.write(JSON.stringify(result, null, 2) + '\n');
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
