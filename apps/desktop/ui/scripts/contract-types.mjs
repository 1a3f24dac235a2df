// Writes the page's types of the core's and the host's answers (src/lib/core/contract.ts) from the
// command contract, apps/desktop/contract/commands.json. The build runs it; with --check it only
// compares, and fails when the checked-in file is not what the contract makes.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as prettier from 'prettier';
import { loadContract, refName } from './contract.mjs';

export const TYPES_PATH = fileURLToPath(new URL('../src/lib/core/contract.ts', import.meta.url));

const PRIMITIVES = { string: 'string', integer: 'number', number: 'number', boolean: 'boolean', null: 'null' };

function literal(value) {
  return value === null ? 'null' : `'${String(value)}'`;
}

/** The TypeScript type of one schema. */
export function typeOf(schema) {
  if (schema.$ref) return refName(schema.$ref);
  if (schema.anyOf) return schema.anyOf.map(typeOf).join(' | ');
  if (schema.format === 'bytes') return 'ArrayBuffer';
  if (schema.enum) return schema.enum.map(literal).join(' | ');
  const types = [schema.type ?? 'unknown'].flat();
  return types
    .map((type) => {
      if (type in PRIMITIVES) return PRIMITIVES[type];
      if (type === 'array') return `${wrap(schema.items ? typeOf(schema.items) : 'unknown')}[]`;
      if (type === 'object') return schema.properties ? objectType(schema) : 'Record<string, unknown>';
      return 'unknown';
    })
    .join(' | ');
}

function wrap(type) {
  return type.includes(' ') ? `(${type})` : type;
}

function doc(text, indent = '') {
  return text ? `${indent}/** ${text} */\n` : '';
}

function objectType(schema) {
  const required = new Set(schema.required ?? []);
  const fields = Object.entries(schema.properties).map(
    ([key, field]) => `${doc(field.description, '  ')}  ${key}${required.has(key) ? '' : '?'}: ${typeOf(field)};`
  );
  return `{\n${fields.join('\n')}\n}`;
}

function definition(name, schema) {
  const isObject = schema.type === 'object' && schema.properties;
  const body = isObject ? `export interface ${name} ${objectType(schema)}` : `export type ${name} = ${typeOf(schema)};`;
  return doc(schema.description) + body;
}

function answerMap(name, commands) {
  const rows = Object.entries(commands).map(([command, entry]) => `  '${command}': ${typeOf(entry.answer)};`);
  return `export interface ${name} {\n${rows.join('\n')}\n}`;
}

function eventMap(events) {
  const rows = Object.entries(events).map(([event, payload]) => `  '${event}': ${typeOf(payload)};`);
  return `export interface CoreEventPayloads {\n${rows.join('\n')}\n}`;
}

export async function renderTypes(contract) {
  const parts = [
    '// Written by ui/scripts/contract-types.mjs from apps/desktop/contract/commands.json: change the contract\n' +
      '// and run `node scripts/contract-types.mjs`, never this file.',
    ...Object.entries(contract.definitions).map(([name, schema]) => definition(name, schema)),
    '/** What each core command answers. */\n' + answerMap('CoreCommandAnswers', contract.commands),
    '/** What each host command the page calls answers. */\n' + answerMap('HostCommandAnswers', contract.hostCommands),
    '/** What each event sends. */\n' + eventMap(contract.events)
  ];
  const options = (await prettier.resolveConfig(TYPES_PATH)) ?? {};
  return prettier.format(parts.join('\n\n') + '\n', { ...options, filepath: TYPES_PATH });
}

/** The checked-in file's text; null when it is not written yet. */
export function writtenTypes() {
  try {
    return readFileSync(TYPES_PATH, 'utf8');
  } catch {
    return null;
  }
}

async function main() {
  const check = process.argv.includes('--check');
  const wanted = await renderTypes(loadContract());
  const current = writtenTypes();
  if (check) {
    if (current === wanted) return;
    console.error(`${TYPES_PATH} is not what the contract makes: run \`node scripts/contract-types.mjs\` in apps/desktop/ui.`);
    process.exitCode = 1;
    return;
  }
  if (current !== wanted) writeFileSync(TYPES_PATH, wanted);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
