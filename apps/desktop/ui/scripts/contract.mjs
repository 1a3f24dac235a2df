// The command contract between the core and the page (apps/desktop/contract/commands.json):
// loading it, and checking a value against one of its schemas. The checker knows the subset the
// contract uses: type (one or a list), enum, properties, required, additionalProperties, items,
// anyOf and $ref to a definition; `format: "bytes"` marks a raw-bytes answer.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const CONTRACT_PATH = fileURLToPath(new URL('../../contract/commands.json', import.meta.url));

export function loadContract(path = CONTRACT_PATH) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

/** The name a `$ref` points at: "#/definitions/RecordingStatus" is "RecordingStatus". */
export function refName(ref) {
  const prefix = '#/definitions/';
  if (!ref.startsWith(prefix)) throw new Error(`Unsupported $ref ${ref}`);
  return ref.slice(prefix.length);
}

function typeOfValue(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (Number.isInteger(value)) return 'integer';
  return typeof value;
}

function typeMatches(wanted, actual) {
  return wanted === actual || (wanted === 'number' && actual === 'integer');
}

/** The faults of `value` against `schema`, each as "path: what is wrong"; none when it fits. */
export function validate(contract, schema, value, path = '$') {
  if (schema.$ref) {
    const target = contract.definitions[refName(schema.$ref)];
    if (!target) return [`${path}: the contract has no definition ${schema.$ref}`];
    return validate(contract, target, value, path);
  }
  if (schema.anyOf) {
    const each = schema.anyOf.map((option) => validate(contract, option, value, path));
    if (each.some((faults) => faults.length === 0)) return [];
    return each.flat();
  }
  if (schema.format === 'bytes') {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value) ? [] : [`${path}: expected bytes`];
  }
  const actual = typeOfValue(value);
  if (schema.type) {
    const types = [schema.type].flat();
    if (!types.some((type) => typeMatches(type, actual))) return [`${path}: expected ${types.join(' or ')}, got ${actual}`];
  }
  if (schema.enum && !schema.enum.includes(value))
    return [`${path}: ${JSON.stringify(value)} is not one of ${JSON.stringify(schema.enum)}`];
  const faults = [];
  if (actual === 'object') {
    const properties = schema.properties ?? {};
    for (const key of schema.required ?? []) if (!(key in value)) faults.push(`${path}: missing field "${key}"`);
    for (const [key, field] of Object.entries(value)) {
      if (key in properties) faults.push(...validate(contract, properties[key], field, `${path}.${key}`));
      else if (schema.additionalProperties === false) faults.push(`${path}: field "${key}" is not in the contract`);
    }
  }
  if (actual === 'array' && schema.items)
    value.forEach((item, i) => faults.push(...validate(contract, schema.items, item, `${path}[${i}]`)));
  return faults;
}

/** The schema of a command's answer, a core command or a host command. */
export function answerSchema(contract, command) {
  const entry = contract.commands[command] ?? contract.hostCommands[command];
  if (!entry) throw new Error(`The contract has no command ${command}`);
  return entry.answer;
}

/** The faults of one answer of `command`; none when it fits its contract. */
export function checkAnswer(contract, command, value) {
  return validate(contract, answerSchema(contract, command), value, command);
}

/** A definition's examples, each a fresh copy. */
export function examplesOf(contract, name) {
  const definition = contract.definitions[name];
  if (!definition?.examples?.length) throw new Error(`The contract has no example of ${name}`);
  return definition.examples.map((example) => structuredClone(example));
}
