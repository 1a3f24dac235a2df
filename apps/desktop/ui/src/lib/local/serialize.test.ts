import { describe, expect, it } from 'vitest';
import { defaultDb, type LocalDb } from './db';
import { sealDb, serializeDb } from './serialize';

const marker = (id: string, extra: object = {}) => ({ id, fight_id: 'p', metadata: { kind: 'death', ...extra } });

describe('serializeDb', () => {
  it('writes the same document as JSON.stringify across appends, removals and other changes', () => {
    const db: LocalDb = defaultDb(Date.UTC(2025, 0, 1));
    db.markers.push(marker('m1'), marker('m2'));
    sealDb(db);
    const same = () => expect(JSON.parse(serializeDb(db))).toEqual(JSON.parse(JSON.stringify(db)));
    same();
    db.markers.push(marker('m3', { note: 'new' }));
    db.positions.push({ id: 'pos-1', x: 1 });
    same();
    db.markers = db.markers.filter((m) => m.id !== 'm2');
    same();
    db.markers.splice(0, 1, marker('m9'));
    same();
    db.groups[0].name = 'Changed';
    db.pulls.push({ id: 'p' });
    same();
    db.markers = [];
    same();
  });

  it('refuses a change in place of a kept record instead of writing a stale text', () => {
    const db = defaultDb();
    db.markers.push(marker('m1'));
    serializeDb(db);
    expect(() => {
      db.markers[0].metadata.kind = 'changed';
    }).toThrow(TypeError);
  });
});
