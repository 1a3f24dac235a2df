// Runs in UTC, Pacific/Auckland and Europe/Berlin (see scripts/test.sh).
import { describe, expect, it } from 'vitest';
import { LocalApiAdapter } from './adapter';
import { catalogueOrder, defaultDb, newId } from './db';
import { DB_KEY, MemoryKvStorage } from './storage';

describe('the default document', () => {
  it('names the session of the day by the local date it was made, and a later day adds none', async () => {
    const lateEvening = new Date(2025, 11, 31, 23, 59, 30).getTime();
    const db = defaultDb(lateEvening);
    expect(db.sessions.map((s) => s.id)).toEqual(['local-session-20251231']);
    const storage = new MemoryKvStorage();
    storage.setItem(DB_KEY, JSON.stringify(db));
    const read = await new LocalApiAdapter(storage).readDb();
    expect(read.sessions.map((s) => s.id)).toEqual(['local-session-20251231']);
  });

  it('stores the catalogue in its own order and answers it by tier, then encounter', () => {
    const { encounters } = defaultDb();
    expect(encounters.map((e) => e.key)).toEqual(['m5s', 'm6s', 'm7s', 'm8s', 'm9s', 'm10s', 'm11s', 'm12s', 'fru']);
    expect(catalogueOrder(encounters).map((e) => e.key)).toEqual(['fru', 'm5s', 'm6s', 'm7s', 'm8s', 'm9s', 'm10s', 'm11s', 'm12s']);
  });
});

describe('ids', () => {
  it.each([
    ['with a UUID source', globalThis.crypto],
    ['without one', undefined]
  ])('are the kind word, a hyphen and a unique part, %s', (_, source) => {
    const ids = Array.from({ length: 50 }, () => newId('marker', source));
    expect(new Set(ids).size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^marker-[0-9a-z-]+$/);
  });
});
