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

// The joined text of a collection, with how many records it was made from, and the first and last of them.
const joined = new WeakMap<Row[], { length: number; first: Row | undefined; last: Row | undefined; text: string }>();

/**
 * The elements' texts joined by commas; extended while the list only grew. Routes only push
 * onto these lists or put a new list in place, so the same list, longer, kept its records:
 * its first and last kept records still in their places confirm it, without walking it again.
 */
function listText(list: Row[]): string {
  const kept = joined.get(list);
  let text: string;
  if (kept && kept.length <= list.length && list[0] === kept.first && list[kept.length - 1] === kept.last) {
    const added = list.slice(kept.length).map(textOf).join(',');
    text = kept.text && added ? `${kept.text},${added}` : kept.text || added;
  } else {
    text = list.map(textOf).join(',');
  }
  joined.set(list, { length: list.length, first: list[0], last: list[list.length - 1], text });
  return text;
}

/** The compact JSON text of the whole document. */
export function serializeDb(db: LocalDb): string {
  const { markers: _m, syncPoints: _s, positions: _p, mechanicEvents: _e, ...rest } = db;
  const head = JSON.stringify(rest);
  const lists = APPEND_ONLY.map((key) => `${JSON.stringify(key)}:[${listText(db[key])}]`);
  return `${head.slice(0, -1)}${head.length > 2 ? ',' : ''}${lists.join(',')}}`;
}
