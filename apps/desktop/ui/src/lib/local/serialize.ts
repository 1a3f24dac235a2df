// Writing the whole document quickly: the large collections only ever gain or lose records, so
// each of their records is frozen once and its JSON text kept; a write joins the kept texts and
// serialises only the rest of the document.
import type { LocalDb, Row } from './db';

/** Collections whose records no route changes in place. */
const APPEND_ONLY = ['markers', 'syncPoints', 'positions', 'mechanicEvents'] as const;

const texts = new WeakMap<object, string>();

function deepFreeze(value: unknown) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return;
  Object.freeze(value);
  for (const inner of Object.values(value)) deepFreeze(inner);
}

function textOf(record: Row): string {
  let text = texts.get(record);
  if (text === undefined) {
    // Frozen, so a later change in place fails loudly instead of leaving a stale text behind.
    deepFreeze(record);
    text = JSON.stringify(record);
    texts.set(record, text);
  }
  return text;
}

/** Freezes the records of the large collections of a document just read. */
export function sealDb(db: LocalDb) {
  for (const key of APPEND_ONLY) for (const record of db[key]) deepFreeze(record);
}

// The joined text of a collection, with the records it was made from.
const joined = new WeakMap<Row[], { records: Row[]; text: string }>();

/** The elements' texts joined by commas; reused, or extended, while the list only grew. */
function listText(list: Row[]): string {
  const kept = joined.get(list);
  let text: string;
  if (kept && kept.records.length <= list.length && kept.records.every((record, i) => record === list[i])) {
    const added = list.slice(kept.records.length).map(textOf).join(',');
    text = kept.text && added ? `${kept.text},${added}` : kept.text || added;
  } else {
    text = list.map(textOf).join(',');
  }
  joined.set(list, { records: [...list], text });
  return text;
}

/** The compact JSON text of the whole document. */
export function serializeDb(db: LocalDb): string {
  const { markers: _m, syncPoints: _s, positions: _p, mechanicEvents: _e, ...rest } = db;
  const head = JSON.stringify(rest);
  const lists = APPEND_ONLY.map((key) => `${JSON.stringify(key)}:[${listText(db[key])}]`);
  return `${head.slice(0, -1)}${head.length > 2 ? ',' : ''}${lists.join(',')}}`;
}
