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
// The interface's TypeScript is loaded through Vite, which the interface already uses.

import { readFile } from 'node:fs/promises';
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

export async function importLog(file, modules) {
  const [{ runActImport, serviceImportClient }, { setAdapter }, local] = await Promise.all([
    modules.load('/src/lib/review/import/actImport.ts'),
    modules.load('/src/lib/api/client.ts'),
    modules.load('/src/lib/local/index.ts')
  ]);
  const adapter = new local.LocalApiAdapter(new local.MemoryKvStorage());
  const db = await adapter.reset();
  const session = db.sessions[0];
  setAdapter(adapter);
  const outcome = await runActImport(
    // Invalid UTF-8 becomes U+FFFD, as the core's text read does.
    { ...serviceImportClient, readTextFile: async (path) => (await readFile(path)).toString('utf8') },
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

// Run only when started as a program: the window tests load the interface's modules from here.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  process.exitCode = await main(process.argv.slice(2));
}
