import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEPT_ASIDE_KEY, LocalApiAdapter } from './adapter';
import { DEFAULT_GROUP_ID, type Row } from './db';
import { STORAGE_FULL_TEXT } from './errors';
import { failure, FakeLocalStorage, passFile } from './local.fixture';
import { decodeBatch, encodeBatch, HEAD_KEY, recordsInOrder, recordsInOrderPaced } from './records';
import {
  changeSteps,
  filledDb,
  indexedStorage,
  putOldDocument,
  rawEntries,
  readRequests,
  recordAdapter,
  runStep,
  steadyIdsAndClock
} from './records.fixture';
import { closeLocalConnection, DB_KEY, LocalKvStorage, MemoryKvStorage, RECORDS_PREFIX } from './storage';

afterEach(() => {
  clock = null;
  vi.restoreAllMocks();
  closeLocalConnection();
});

const memoryOver = (text: string) => {
  const storage = new MemoryKvStorage();
  storage.setItem(DB_KEY, text);
  return new LocalApiAdapter(storage, { checkFile: passFile });
};

let clock: { restart: () => void; tick: () => void } | null = null;
async function answers(adapter: LocalApiAdapter, paths: string[]) {
  clock?.restart();
  const out: Record<string, unknown> = {};
  for (const path of paths) out[path] = await runStep(adapter, ['GET', path]);
  return out;
}

const recordKeys = (entries: Map<string, unknown>) => [...entries.keys()].filter((k) => k.startsWith(RECORDS_PREFIX));

describe('moving a document of the earlier layout', () => {
  it.each([
    ['its IndexedDB entry', 'idb'],
    ['its older home in local storage', 'local']
  ])('from %s keeps every record: every route family answers as before, and the old entry is gone', async (_, home) => {
    clock = steadyIdsAndClock();
    const text = JSON.stringify(filledDb());
    const { storage, factory, local } = indexedStorage();
    if (home === 'idb') await putOldDocument(factory, text);
    else local.setItem(DB_KEY, text);
    const paths = readRequests(filledDb());
    const expected = await answers(memoryOver(text), paths);

    const moved = recordAdapter(storage);
    expect(await answers(moved, paths)).toEqual(expected);
    const entries = await rawEntries(factory);
    expect(entries.has(DB_KEY)).toBe(false);
    expect(local.getItem(DB_KEY)).toBeNull();
    expect(recordKeys(entries).length).toBeGreaterThan(20);
    // A later page reads the same from the records alone.
    expect(await answers(recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory)), paths)).toEqual(expected);
    // and the whole document read back is the document that was moved, record for record
    expect(JSON.parse(JSON.stringify(await recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory)).readDb()))).toEqual(
      JSON.parse(JSON.stringify(await memoryOver(text).readDb()))
    );
  });

  it('keeps the old entry whole when the move cannot commit, and moves it at the next start', async () => {
    const text = JSON.stringify(filledDb());
    const { storage, factory } = indexedStorage();
    await putOldDocument(factory, text);
    const setItem = storage.setItem.bind(storage);
    let puts = 0;
    vi.spyOn(storage, 'setItem').mockImplementation((key, value) => {
      if (++puts === 7) throw new DOMException('disk full', 'QuotaExceededError');
      return setItem(key, value);
    });
    const error = await failure(recordAdapter(storage).request('GET', '/api/groups'));
    expect([error.status, error.message]).toEqual([507, STORAGE_FULL_TEXT]);
    const after = await rawEntries(factory);
    expect([after.get(DB_KEY), recordKeys(after)]).toEqual([text, []]);

    vi.restoreAllMocks();
    const groups = (await recordAdapter(storage).request('GET', '/api/groups')) as Row[];
    expect(groups.map((g) => g.name)).toEqual(['Local Static', 'Second Static']);
    expect((await rawEntries(factory)).has(DB_KEY)).toBe(false);
  });

  it('keeps an unreadable document aside (entry and file) and starts afresh in the record layout', async () => {
    const { storage, factory } = indexedStorage();
    await putOldDocument(factory, '{"version":3}');
    const onKeptAside = vi.fn();
    const saveKeptAside = vi.fn(async () => '/data/local-raid-kept-aside-20250301-190000.json');
    const adapter = recordAdapter(storage, { onKeptAside, saveKeptAside });
    expect(((await adapter.request('GET', '/api/groups')) as Row[]).map((g) => g.name)).toEqual(['Local Static']);
    await recordAdapter(storage, { onKeptAside, saveKeptAside }).request('GET', '/api/groups');
    expect(saveKeptAside.mock.calls).toEqual([['{"version":3}']]);
    expect(onKeptAside.mock.calls).toEqual([[KEPT_ASIDE_KEY, '/data/local-raid-kept-aside-20250301-190000.json']]);
    const entries = await rawEntries(factory);
    expect([entries.get(KEPT_ASIDE_KEY), entries.has(DB_KEY)]).toEqual(['{"version":3}', false]);
  });

  it('a document an earlier build writes beside the records is kept aside, never read over them', async () => {
    const { storage, factory } = indexedStorage();
    const adapter = recordAdapter(storage);
    await adapter.request('POST', '/api/groups', { name: 'Made here' });
    const old = filledDb();
    old.groups[0].name = 'Written by an earlier build';
    await putOldDocument(factory, JSON.stringify(old));
    const onKeptAside = vi.fn();
    const later = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory), { onKeptAside });
    expect(((await later.request('GET', '/api/groups')) as Row[]).map((g) => g.name)).toEqual(['Made here', 'Local Static']);
    expect(onKeptAside.mock.calls).toEqual([[KEPT_ASIDE_KEY, null, 'beside-records']]);
    expect(JSON.parse((await rawEntries(factory)).get(KEPT_ASIDE_KEY) as string).groups[0].name).toBe('Written by an earlier build');
  });
});

describe('the record layout against the whole document', () => {
  // A page of its own for each request reads what the route needs and nothing else; one page
  // that lets the bulky records go after each request reads them again from the store.
  it.each([
    ['a page of its own for each request', (storage: LocalKvStorage) => () => recordAdapter(storage)],
    [
      'one page that keeps no bulky records between requests',
      (storage: LocalKvStorage) => {
        const page = recordAdapter(storage, { bulkyLimit: 0 });
        return () => page;
      }
    ]
  ])(
    'on %s, answers every change and read of every route family exactly as the memory store does, and stores the same document',
    async (_, pages) => {
      const ids = steadyIdsAndClock();
      const text = JSON.stringify(filledDb());
      const steps = changeSteps(filledDb());
      const reads = readRequests(filledDb());
      const run = async (page: () => LocalApiAdapter) => {
        ids.restart();
        const out: unknown[] = [];
        for (const step of steps) {
          ids.tick();
          out.push(await runStep(page(), step));
          for (const path of reads) out.push(await runStep(page(), ['GET', path]));
        }
        return out;
      };
      const memoryStorage = new MemoryKvStorage();
      memoryStorage.setItem(DB_KEY, text);
      const memory = new LocalApiAdapter(memoryStorage, { checkFile: passFile });
      const expected = await run(() => memory);
      const { storage, factory } = indexedStorage();
      await putOldDocument(factory, text);
      expect(await run(pages(storage))).toEqual(expected);
      const stored = await recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory)).readDb();
      expect(JSON.parse(JSON.stringify(stored))).toEqual(JSON.parse(JSON.stringify(await memory.readDb())));
    },
    120_000
  ); // thousands of requests on fresh pages: a loaded machine runs them slowly

  it('a change writes only the entries it touched, and no entry grows with the archive', async () => {
    const { storage, factory } = indexedStorage();
    const adapter = recordAdapter(storage);
    const db = await adapter.readDb();
    const session = db.sessions[0].id;
    const pull = (await adapter.request('POST', `/api/sessions/${session}/pulls`, {})) as Row;
    const before = await rawEntries(factory);
    const puts = vi.spyOn(storage, 'setItem');
    await adapter.request('PATCH', `/api/sessions/${session}/pulls/${pull.id}`, { status: 'wipe' });
    expect(puts.mock.calls.map(([key]) => key).sort()).toEqual(
      [HEAD_KEY, `${RECORDS_PREFIX}night/${encodeURIComponent(session)}/pulls/${encodeURIComponent(pull.id)}`].sort()
    );
    const after = await rawEntries(factory);
    expect(recordKeys(after).filter((k) => after.get(k) !== before.get(k)).length).toBe(2);

    // Nights of imports: the largest entry stays the size of one pull's batch.
    const largest = async () => Math.max(...[...(await rawEntries(factory)).values()].map((v) => String(v).length));
    const night = async (n: number) => {
      const s = (await adapter.request('POST', `/api/groups/${DEFAULT_GROUP_ID}/sessions`, { title: `N${n}` })) as Row;
      const { import: imp } = (await adapter.request('POST', `/api/sessions/${s.id}/act-imports/initiate`, {
        source_hash: `h${n}`
      })) as Row;
      const base = `/api/sessions/${s.id}/act-imports/${imp.id}`;
      await adapter.request('POST', `${base}/fights`, {
        fights: [0, 1, 2].map((i) => ({ started_at: new Date(Date.UTC(2025, 0, n, 20, i)).toISOString() }))
      });
      const samples = Array.from({ length: 300 }, (_, i) => ({
        fight_index: (i % 3) + 1,
        actor_id: 'a',
        actor_name: 'A',
        actor_kind: 'player',
        fight_offset_ms: i,
        x: i,
        y: i
      }));
      await adapter.request('POST', `${base}/positions`, { samples });
      await adapter.request('POST', `${base}/markers`, {
        markers: samples.map((p) => ({
          encounter_index: p.fight_index,
          timestamp: new Date(Date.UTC(2025, 0, n, 20, 3)).toISOString(),
          marker_type: 'death',
          label: 'x'
        }))
      });
    };
    await night(1);
    const afterOne = await largest();
    for (let n = 2; n <= 12; n++) await night(n);
    expect(await largest()).toBeLessThanOrEqual(afterOne * 1.05);
  });

  it('the first request after switching on reads the base and the night it needs, not the archive', async () => {
    const { storage, factory } = indexedStorage();
    await putOldDocument(factory, JSON.stringify(filledDb()));
    await recordAdapter(storage).readUser();
    const reads = vi.spyOn(storage, 'readEntries');
    const fresh = recordAdapter(storage);
    await fresh.request('GET', '/api/sessions/session-b/pulls');
    const prefixes = reads.mock.calls.flatMap(([, p]) => p ?? []);
    expect(prefixes.filter((p) => p.includes('/night/'))).toEqual([`${RECORDS_PREFIX}night/session-b/pulls/`]);
    // A second read of the same night reads only the generation.
    reads.mockClear();
    await fresh.request('GET', '/api/sessions/session-b/pulls');
    expect(reads.mock.calls).toEqual([[[HEAD_KEY], []]]);
  });
});

describe('a batch entry', () => {
  const pos = (i: number, extra: Row = {}) => ({
    id: `pos-${i}`,
    session_id: 's',
    fight_id: 'p',
    actor_kind: 'player',
    fight_offset_ms: i * 10,
    x: i / 3,
    z: null,
    metadata: { a: 1 },
    ...extra
  });
  it.each([
    ['one shape', [pos(1), pos(2), pos(3)]],
    ['a shared object and a varying one', [pos(1, { metadata: { a: 1 } }), pos(2, { metadata: { a: 2 } })]],
    ['null beside an object', [pos(1, { metadata: null }), pos(2)]],
    [
      'keys in another order',
      [pos(1), { fight_offset_ms: 1, id: 'pos-9', session_id: 's', fight_id: 'p', actor_kind: 'player', x: 0, z: null, metadata: { a: 1 } }]
    ],
    ['a key missing', [pos(1), (({ z: _z, ...rest }) => rest)(pos(2))]],
    ['an undefined value', [pos(1), pos(2, { z: undefined })]],
    ['one record', [pos(1)]],
    [
      'values and objects that repeat, with null, NaN and -0 among them',
      Array.from({ length: 9 }, (_, i) => pos(i, { actor_kind: [null, 'boss', NaN, -0, 0][i % 5], metadata: i % 3 ? { a: i % 2 } : null }))
    ],
    [
      "a table key that is an object's own name",
      Array.from({ length: 6 }, (_, i) => pos(i, { constructor: i % 2 ? 'x' : 'y', toString: 'z' }))
    ]
  ])('reads back as the same JSON (%s)', (_, records) => {
    const orders = records.map((_, i) => 10 + i);
    const text = encodeBatch(orders, records);
    const back = decodeBatch(text);
    expect(back.orders).toEqual(orders);
    expect(back.records.map((r) => JSON.stringify(r))).toEqual(records.map((r) => JSON.stringify(r)));
  });

  it("keeps a dense pull's markers, whose labels and metadata repeat, in a third of their JSON", () => {
    const abilities = ['Paradeigma', 'Synthetic Shield', 'Ultima Blade', 'Trinity of Souls'];
    const records = Array.from({ length: 4000 }, (_, i) => ({
      id: `marker-${crypto.randomUUID()}`,
      session_id: 'local-session-20240309',
      fight_id: `pull-${'b'.repeat(36)}`,
      timestamp_ms: i * 500,
      label: abilities[i % 4],
      metadata: {
        kind: 'boss_cast_start',
        confidence: 'high',
        source_id: '40001234',
        source_name: 'Athena',
        ability_id: String(8682 + (i % 4)),
        cast_time: '4.700'
      },
      created_at: '2025-01-01T20:00:00.000Z'
    }));
    const text = encodeBatch(
      records.map((_, i) => i),
      records
    );
    expect(text.length).toBeLessThan(JSON.stringify(records).length / 3);
    expect(decodeBatch(text).records).toEqual(records);
  });

  it("keeps a pull's positions in well under half their JSON", () => {
    const records = Array.from({ length: 1000 }, (_, i) => ({
      ...pos(i),
      id: `pos-${crypto.randomUUID()}`,
      session_id: `session-${'a'.repeat(36)}`,
      fight_id: `pull-${'b'.repeat(36)}`,
      created_at: '2025-01-01T20:00:00.000Z'
    }));
    expect(
      encodeBatch(
        records.map((_, i) => i),
        records
      ).length
    ).toBeLessThan(JSON.stringify(records).length * 0.45);
  });
});

describe('two pages over one store', () => {
  it('write in turn and keep both writes; each then reads the other', async () => {
    const factory = new IDBFactory();
    const first = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory));
    const second = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory));
    const session = (await first.readDb()).sessions[0].id;
    // Both have read the night before either writes.
    await first.request('GET', `/api/sessions/${session}/comments`);
    await second.request('GET', `/api/sessions/${session}/comments`);
    await first.request('POST', `/api/sessions/${session}/comments`, { body: 'from the first page', timestamp_ms: 1 });
    await second.request('POST', `/api/sessions/${session}/comments`, { body: 'from the second page', timestamp_ms: 2 });
    await first.request('PATCH', `/api/groups/${DEFAULT_GROUP_ID}`, { name: 'Renamed by the first' });
    await second.request('POST', `/api/sessions/${session}/pulls`, { title: 'By the second' });
    for (const page of [first, second]) {
      const comments = (await page.request('GET', `/api/sessions/${session}/comments`)) as Row[];
      expect(comments.map((c) => c.body)).toEqual(['from the first page', 'from the second page']);
      expect(((await page.request('GET', '/api/groups')) as Row[])[0].name).toBe('Renamed by the first');
      expect(((await page.request('GET', `/api/sessions/${session}/pulls`)) as Row[]).map((p) => p.title)).toEqual(['By the second']);
    }
  });

  it('two pages writing at once lose nothing either', async () => {
    const factory = new IDBFactory();
    const pages = [0, 1].map(() => recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory)));
    const session = (await pages[0].readDb()).sessions[0].id;
    await pages[1].readDb();
    await Promise.all(
      Array.from({ length: 10 }, (_, i) =>
        pages[i % 2].request('POST', `/api/sessions/${session}/comments`, { body: `c${i}`, timestamp_ms: i })
      )
    );
    const comments = (await pages[0].request('GET', `/api/sessions/${session}/comments`)) as Row[];
    expect(comments.map((c) => c.body)).toEqual(Array.from({ length: 10 }, (_, i) => `c${i}`));
  });
});

describe('storage failures in the record layout', () => {
  it('a write killed half-way (a put that fails) leaves the stored state whole, and the page reads it again', async () => {
    const { storage, factory } = indexedStorage();
    await putOldDocument(factory, JSON.stringify(filledDb()));
    const adapter = recordAdapter(storage);
    const session = 'session-b';
    const { import: imp } = (await adapter.request('POST', `/api/sessions/${session}/act-imports/initiate`, {
      source_hash: 'fresh'
    })) as Row;
    const before = await rawEntries(factory);
    const samples = Array.from({ length: 9000 }, (_, i) => ({
      fight_index: 1,
      actor_id: 'a',
      actor_name: 'A',
      actor_kind: 'player',
      fight_offset_ms: i,
      x: 0,
      y: 0
    }));
    await adapter.request('POST', `/api/sessions/${session}/act-imports/${imp.id}/fights`, {
      fights: [{ started_at: '2025-03-02T22:00:00.000Z' }]
    });
    const afterFights = await rawEntries(factory);
    expect(afterFights.size).toBeGreaterThan(before.size);
    // The third batch entry of the positions fails: two were already put in the transaction.
    const { IDBObjectStore } = await import('fake-indexeddb');
    const put = IDBObjectStore.prototype.put;
    let n = 0;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (String(key).includes('/positions/') && ++n === 3) throw new DOMException('the disk went away', 'UnknownError');
      return put.call(this, value, key);
    });
    const error = await failure(
      adapter.request('POST', `/api/sessions/${session}/act-imports/${imp.id}/positions`, { samples, replace_existing: true })
    );
    expect(error.message).toBe('the disk went away');
    expect(n).toBe(3);
    vi.restoreAllMocks();
    expect(await rawEntries(factory)).toEqual(afterFights);
    const pull = ((await adapter.request('GET', `/api/sessions/${session}/fights`)) as Row[]).at(-1)!;
    expect(await adapter.request('GET', `/api/sessions/${session}/pulls/${pull.id}/positions`)).toEqual([]);
    expect(
      await recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory)).request(
        'GET',
        `/api/sessions/${session}/pulls/${pull.id}/positions`
      )
    ).toEqual([]);
  });

  it('a connection closed under the page (the storage process restarted) is opened again at the next request', async () => {
    const real = new IDBFactory();
    const opened: IDBDatabase[] = [];
    const factory = {
      open: (name: string, version?: number) => {
        const request = real.open(name, version);
        request.addEventListener('success', () => opened.push(request.result));
        return request;
      },
      deleteDatabase: (name: string) => real.deleteDatabase(name),
      cmp: (a: unknown, b: unknown) => real.cmp(a, b),
      databases: () => real.databases()
    } as IDBFactory;
    const adapter = recordAdapter(new LocalKvStorage(new FakeLocalStorage(), factory));
    const session = (await adapter.readDb()).sessions[0].id;
    await adapter.request('POST', `/api/sessions/${session}/comments`, { body: 'before' });
    opened[0].close();
    await adapter.request('POST', `/api/sessions/${session}/comments`, { body: 'after' });
    // and once more with the close event WebKit sends when its storage process goes away
    opened[1].close();
    opened[1].onclose?.(new Event('close'));
    const comments = (await adapter.request('GET', `/api/sessions/${session}/comments`)) as Row[];
    expect([comments.map((c) => c.body), opened.length]).toEqual([['before', 'after'], 3]);
  });
});

describe('the markers of one pull, read without the rest of the night', () => {
  /** A night whose first pull also holds 9,000 markers out of time order, many at equal times (more than two batches). */
  function nightWithALongPull() {
    const db = filledDb();
    const night = db.sessions[0].id;
    const pulls = db.pulls.filter((p) => p.session_id === night).map((p) => p.id as string);
    const template = db.markers.find((m) => m.session_id === night)!;
    for (let i = 0; i < 9000; i++) {
      db.markers.push({ ...template, id: `long-${i}`, fight_id: pulls[0], timestamp_ms: (i * 7919) % 5000, label: `l${i}` });
    }
    return { db, night, pulls };
  }
  const nightRoute = (adapter: LocalApiAdapter, night: string) =>
    adapter.request('GET', `/api/sessions/${night}/markers`) as Promise<Row[]>;

  it.each([
    ['the record layout', true],
    ['a whole document (no IndexedDB)', false]
  ])('over %s, each pull gets what the night’s route answers for it, in its order, made between pauses', async (_, indexed) => {
    const { db, night, pulls } = nightWithALongPull();
    let adapter: LocalApiAdapter;
    if (indexed) {
      const { factory, storage } = indexedStorage();
      await putOldDocument(factory, JSON.stringify(db));
      adapter = recordAdapter(storage);
    } else {
      adapter = memoryOver(JSON.stringify(db));
    }
    const everyPull = [...pulls, 'no-such-pull'];
    const expected = await nightRoute(adapter, night);
    let pauses = 0;
    const pause = () => (pauses++, Promise.resolve());
    for (const pull of everyPull) {
      expect(await adapter.pullMarkers(night, pull, pause)).toEqual(expected.filter((m) => m.fight_id === pull));
    }
    // a pause after each batch of at most 4,000 records
    if (indexed) expect(pauses).toBeGreaterThanOrEqual(3);
  });

  it('answers records the caller may change, leaving what a later read answers as stored', async () => {
    const { db, night, pulls } = nightWithALongPull();
    const { factory, storage } = indexedStorage();
    await putOldDocument(factory, JSON.stringify(db));
    const adapter = recordAdapter(storage);
    const first = await adapter.pullMarkers(night, pulls[0]);
    first[0].label = 'changed by the page';
    const again = await adapter.pullMarkers(night, pulls[0]);
    expect(again[0].label).not.toBe('changed by the page');
    expect(again).toEqual((await nightRoute(adapter, night)).filter((m) => m.fight_id === pulls[0]));
  });

  it.each([
    [
      'apart, stored out of turn',
      [
        [5, 6, 7],
        [1, 2, 3]
      ]
    ],
    [
      'interleaved (records put between others later)',
      [
        [1, 3, 5],
        [2, 2.5, 4, 6]
      ]
    ],
    ['one empty', [[], [1, 2]]]
  ])('puts batches %s in their stored order, as the one-at-a-time reader does', async (_, orderLists) => {
    const texts = orderLists.map((orders) =>
      encodeBatch(
        orders,
        orders.map((o) => ({ id: `r${o}`, fight_id: 'p', timestamp_ms: 0 }))
      )
    );
    expect(await recordsInOrderPaced(texts, () => Promise.resolve())).toEqual([...recordsInOrder('markers', texts)]);
  });

  it('refuses a night that is not there, as the route does', async () => {
    const adapter = recordAdapter(indexedStorage().storage);
    await expect(adapter.pullMarkers('no-such-night', 'p')).rejects.toMatchObject({ status: 404, message: 'Session not found.' });
  });
});
