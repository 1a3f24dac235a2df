import { describe, expect, it } from 'vitest';
import { S, SyncPointColumns, TextTable, type RecordTexts } from './columns.js';

const BLOCK = 1 << 14;
const REFS: RecordTexts = { kind: 0, label: 1, confidence: 2, sourceId: 3, sourceName: 4, targetId: 5, targetName: 6 };

/** Sync points whose time is their place, `count` of them. */
function numbered(count: number): SyncPointColumns {
  const columns = new SyncPointColumns(new TextTable());
  for (let i = 0; i < count; i++) columns.push(i, 7, REFS, i, NaN);
  return columns;
}

describe('columns let go of the records already stored', () => {
  const length = 2 * BLOCK + 100;
  it.each([
    ['before the end of the first block: nothing', BLOCK - 1, 0],
    ['at the end of the first block: that block', BLOCK, BLOCK],
    ['inside the second block: only the first', BLOCK + 50, BLOCK],
    ['past the end: every whole block, not the last one begun', length + BLOCK, 2 * BLOCK]
  ])('%s', (_, to, firstKept) => {
    const columns = numbered(length);
    columns.releaseBefore(to);
    if (firstKept > 0) expect([columns.time(0), columns.time(firstKept - 1)]).toEqual([undefined, undefined]);
    for (const i of [firstKept, length - 1])
      expect([columns.time(i), columns.get(i, S.encounter), columns.get(i, S.abilityId)]).toEqual([i, 7, i]);
    expect(columns.length).toBe(length);
  });
});
