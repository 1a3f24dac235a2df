// Test helpers for the record layout: a document with every collection filled, requests that
// touch every route family, and deterministic ids and clock so two stores can be compared.
import { IDBFactory } from 'fake-indexeddb';
import { vi } from 'vitest';
import { LocalApiAdapter, type AdapterOptions } from './adapter';
import { defaultDb, DEFAULT_GROUP_ID, LOCAL_USER_ID, type LocalDb, type Row } from './db';
import { FakeLocalStorage, passFile } from './local.fixture';
import { closeLocalConnection, DB_KEY, IDB_NAME, IDB_STORE, LocalKvStorage } from './storage';

export const T0 = Date.UTC(2025, 2, 1, 19, 0, 0);
const at = (ms: number) => new Date(ms).toISOString();

/** Two raid nights of two groups with pulls, markers, sync points, comments, videos, imports, positions and mechanics. */
export function filledDb(): LocalDb {
  const db = defaultDb(T0);
  db.groups.push({
    ...structuredClone(db.groups[0]),
    id: 'group-second',
    name: 'Second Static',
    active_encounter_key: 'fru',
    active_tier_key: 'ultimate'
  });
  db.members['group-second'] = [
    { ...db.members[DEFAULT_GROUP_ID][0] },
    { user_id: 'member-bob', character_name: 'Bob', username: 'bob', email: null, role: 'member', joined_at: at(T0) }
  ];
  db.invites[DEFAULT_GROUP_ID] = [
    {
      id: 'invite-1',
      group_id: DEFAULT_GROUP_ID,
      inviter_user_id: LOCAL_USER_ID,
      invitee_email: 'a@example.com',
      invitee_username: null,
      invitee_user_id: null,
      role: 'member',
      status: 'pending',
      created_at: at(T0),
      accepted_at: null
    }
  ];
  db.invites['group-second'] = [];
  const nights = [
    { id: db.sessions[0].id, group: DEFAULT_GROUP_ID },
    { id: 'session-b', group: 'group-second' }
  ];
  db.sessions.unshift({
    ...structuredClone(db.sessions[0]),
    id: 'session-b',
    group_id: 'group-second',
    title: 'B night',
    scheduled_for: at(T0 + 86_400_000)
  });
  nights.forEach((night, n) => {
    const base = T0 + n * 86_400_000;
    const act = {
      id: `act-${n}`,
      group_id: night.group,
      session_id: night.id,
      uploaded_by: LOCAL_USER_ID,
      filename: 'Network.log',
      source_type: 'manual',
      source_hash: `hash-${n}`,
      encounter_count: 3,
      fight_count: 3,
      marker_count: 0,
      sync_point_count: 0,
      fight_ids: [] as string[],
      created_at: at(base),
      completed_at: at(base)
    };
    db.actImports.push(act);
    for (let i = 0; i < 3; i++) {
      const id = `pull-${n}-${i}`;
      act.fight_ids.push(id);
      db.pulls.push({
        id,
        session_id: night.id,
        act_import_id: act.id,
        encounter_key: i === 2 ? 'm6s' : 'fru',
        title: `Pull ${i + 1}`,
        sort_order: i,
        pull_index: i + 1,
        status: i === 1 ? 'clear' : 'wipe',
        duration_ms: 120_000,
        boss_hp_remaining_pct: 40 - i * 10,
        phase_reached_key: i ? 'p2' : null,
        note: i === 0 ? 'first' : null,
        tagged_by: null,
        tagged_at: null,
        fflogs_report_id: i === 1 ? 'rep1' : null,
        fflogs_fight_index: i === 1 ? 3 : null,
        started_at: at(base + i * 600_000),
        ended_at: at(base + i * 600_000 + 120_000),
        source: 'act',
        primary_act_import_id: null,
        created_at: at(base + i * 600_000),
        territory_id: '1238',
        territory_name: 'FRU'
      });
      for (let m = 0; m < 4; m++) {
        // equal offsets across pulls, so the order between pulls shows in the answers
        db.markers.push({
          id: `marker-${n}-${i}-${m}`,
          session_id: night.id,
          video_id: null,
          fight_id: id,
          act_import_id: act.id,
          user_id: LOCAL_USER_ID,
          timestamp_ms: m * 1000,
          marker_type: 'death',
          label: `m${m}`,
          metadata: { kind: 'death', confidence: 'high', source_id: null, source_name: null, target_id: null, target_name: 'x' },
          created_at: at(base)
        });
        db.syncPoints.push({
          id: `sync-${n}-${i}-${m}`,
          session_id: night.id,
          act_import_id: act.id,
          fight_id: id,
          encounter_index: i + 1,
          occurred_at: at(base + m),
          timestamp_ms: base + m,
          fight_offset_ms: m,
          kind: 'ability',
          label: 'l',
          confidence: 'high',
          source_id: null,
          source_name: null,
          target_id: null,
          target_name: null,
          ability_id: null,
          ability_name: null,
          metadata: null,
          created_at: at(base)
        });
      }
      for (let s = 0; s < 6; s++) {
        db.positions.push({
          id: `pos-${n}-${i}-${s}`,
          session_id: night.id,
          fight_id: id,
          act_import_id: act.id,
          actor_id: `a${s % 2}`,
          actor_name: `A${s % 2}`,
          actor_kind: s % 2 ? 'boss' : 'player',
          group_member_id: null,
          fight_offset_ms: (s >> 1) * 1000,
          x: s,
          y: s,
          z: null,
          heading: null,
          created_at: at(base)
        });
      }
      db.mechanicEvents.push({
        id: `mech-${n}-${i}`,
        session_id: night.id,
        fight_id: id,
        act_import_id: act.id,
        ability_id: '1',
        ability_name: 'Cleave',
        mechanic_kind: 'cleave',
        fight_offset_ms: 5000,
        duration_ms: 0,
        source_actor_id: null,
        source_actor_name: null,
        target_actor_id: null,
        target_actor_name: null,
        source_x: 1,
        source_y: 2,
        target_x: null,
        target_y: null,
        metadata: null,
        created_at: at(base)
      });
    }
    db.markers.push({
      id: `marker-${n}-loose`,
      session_id: night.id,
      video_id: null,
      fight_id: null,
      act_import_id: act.id,
      user_id: LOCAL_USER_ID,
      timestamp_ms: 0,
      marker_type: 'phase',
      label: 'no pull',
      metadata: { kind: 'phase' },
      created_at: at(base)
    });
    act.marker_count = 13;
    act.sync_point_count = 12;
    db.comments.push({
      id: `comment-${n}`,
      session_id: night.id,
      user_id: LOCAL_USER_ID,
      parent_id: null,
      timestamp_ms: 5,
      body: `hello ${n}`,
      created_at: at(base + 1000),
      updated_at: at(base + 1000)
    });
    db.videos.push({
      id: `video-${n}`,
      session_id: night.id,
      uploader_id: LOCAL_USER_ID,
      player_name: 'Local Raider',
      s3_key: `local:/v/${n}.mkv`,
      file_size_bytes: 10,
      duration_ms: 3_600_000,
      width: null,
      height: null,
      codec: null,
      state: 'ready',
      sync_offset_ms: 0,
      fight_id: n ? null : `pull-${n}-0`,
      captured_at: at(base - 60_000),
      created_at: at(base)
    });
  });
  return db;
}

export const nightIds = (db: LocalDb) => db.sessions.map((s) => s.id);

/** GET requests of every route family, for a document made by `filledDb`. */
export function readRequests(db: LocalDb): string[] {
  const day = at(T0).slice(0, 10);
  const paths = [
    '/api/auth/me',
    '/api/groups',
    '/api/groups/games',
    '/api/encounters?game_key=ffxiv',
    '/api/encounters/fru',
    '/api/library/videos',
    '/api/library/pulls',
    '/api/library/parses',
    `/api/library/timeline?date=${day}T12:00:00.000Z`,
    '/api/library/pulls?group_id=group-second&limit=2'
  ];
  for (const group of db.groups) {
    paths.push(
      `/api/groups/${group.id}`,
      `/api/groups/${group.id}/summary`,
      `/api/groups/${group.id}/progress`,
      `/api/groups/${group.id}/sessions`,
      `/api/groups/${group.id}/invites`
    );
  }
  for (const session of db.sessions) {
    const s = encodeURIComponent(session.id);
    paths.push(
      `/api/sessions/${s}`,
      `/api/sessions/${s}/pulls`,
      `/api/sessions/${s}/comments`,
      `/api/sessions/${s}/videos`,
      `/api/sessions/${s}/markers`,
      `/api/sessions/${s}/act-sync-points`,
      `/api/sessions/${s}/fights`,
      `/api/sessions/${s}/act-imports`
    );
    for (const pull of db.pulls.filter((p) => p.session_id === session.id)) {
      paths.push(
        `/api/sessions/${s}/pulls/${pull.id}`,
        `/api/sessions/${s}/pulls/${pull.id}/positions`,
        `/api/sessions/${s}/pulls/${pull.id}/positions?actor_kind=boss&from_ms=1000`,
        `/api/sessions/${s}/pulls/${pull.id}/mechanic-events`
      );
    }
    for (const video of db.videos.filter((v) => v.session_id === session.id)) paths.push(`/api/sessions/${s}/videos/${video.id}/status`);
  }
  return paths;
}

type Step = [method: string, path: string, body?: unknown] | ((adapter: LocalApiAdapter) => Promise<unknown>);

/** Changes through every writing route of every family, each followed by reads of what it changed. */
export function changeSteps(db: LocalDb): Step[] {
  const a = db.sessions.find((s) => s.group_id === DEFAULT_GROUP_ID)!.id;
  const b = 'session-b';
  const imp = (s: string, rest: string) => `/api/sessions/${s}/act-imports/${rest}`;
  return [
    ['POST', '/api/groups', { name: ' New Static ', description: 'd' }],
    ['PATCH', `/api/groups/${DEFAULT_GROUP_ID}`, { name: 'Renamed', active_encounter_key: 'm7s' }],
    ['PATCH', `/api/groups/${DEFAULT_GROUP_ID}/members/${LOCAL_USER_ID}`, { character_name: 'Alisaie' }],
    ['POST', `/api/groups/${DEFAULT_GROUP_ID}/invites`, { username: 'cee' }],
    ['DELETE', `/api/groups/${DEFAULT_GROUP_ID}/invites/invite-1`],
    ['POST', `/api/groups/${DEFAULT_GROUP_ID}/sessions`, { title: 'Tuesday', scheduled_for: at(T0 + 3 * 86_400_000) }],
    ['PATCH', `/api/sessions/${a}`, { title: 'Renamed night', ended_at: at(T0 + 7_200_000) }],
    ['POST', `/api/sessions/${a}/pulls`, { title: 'Extra', started_at: at(T0 + 4_000_000), status: 'wipe' }],
    ['PATCH', `/api/sessions/${a}/pulls/pull-0-1`, { note: ' tagged ', boss_hp_remaining_pct: 3 }],
    ['DELETE', `/api/sessions/${a}/pulls/pull-0-0`],
    ['POST', `/api/sessions/${a}/comments`, { body: 'new', timestamp_ms: 5 }],
    ['PATCH', `/api/sessions/${a}/comments/comment-0`, { body: 'edited' }],
    ['DELETE', `/api/sessions/${b}/comments/comment-1`],
    (adapter) =>
      adapter.registerLocalVideo({
        sessionId: a,
        memberUserId: LOCAL_USER_ID,
        playerName: 'p',
        filePath: '/v/new.mkv',
        sizeBytes: 5,
        capturedAt: at(T0),
        durationMs: 600_000,
        exists: true
      }),
    ['POST', imp(a, 'initiate'), { filename: 'second.log', source_hash: 'hash-new' }],
    (adapter) => importRun(adapter, a),
    ['POST', imp(a, 'initiate'), { source_hash: 'hash-new' }],
    [
      'POST',
      imp(b, 'act-1/markers'),
      {
        markers: [{ encounter_index: 2, timestamp: at(T0 + 86_400_000 + 600_500), marker_type: 'wipe', label: 'again' }],
        replace_existing: true
      }
    ],
    [
      'POST',
      imp(b, 'act-1/positions'),
      {
        samples: [{ fight_index: 1, actor_id: 'z', actor_name: 'Z', actor_kind: 'player', fight_offset_ms: 0, x: 1, y: 1 }],
        replace_existing: true
      }
    ],
    ['DELETE', `/api/sessions/${b}`],
    ['POST', `/api/groups/group-second/sessions`, { title: 'After the delete' }]
  ];
}

/** The steps of an import after initiate: fights, markers, sync points, positions, mechanics, complete. */
async function importRun(adapter: LocalApiAdapter, sessionId: string) {
  const imports = (await adapter.request('GET', `/api/sessions/${sessionId}/act-imports`)) as Row[];
  const id = imports.find((i) => i.source_hash === 'hash-new')!.id;
  const base = `/api/sessions/${sessionId}/act-imports/${id}`;
  const answers = [];
  answers.push(
    await adapter.request('POST', `${base}/fights`, {
      fights: [
        { title: 'F1', started_at: at(T0), ended_at: at(T0 + 60_000), zone_id: 7, zone_name: 'Z' },
        { started_at: at(T0 + 5_000_000), ended_at: at(T0 + 5_060_000) }
      ]
    })
  );
  answers.push(
    await adapter.request('POST', `${base}/markers`, {
      markers: [
        { encounter_index: 1, timestamp: at(T0 + 1000), marker_type: 'death', label: 'd' },
        { encounter_index: 2, timestamp: at(T0 + 5_000_500), marker_type: 'wipe', label: 'w', metadata: { extra: 1 } }
      ],
      replace_existing: true
    })
  );
  answers.push(
    await adapter.request('POST', `${base}/sync-points`, {
      sync_points: [{ encounter_index: 2, timestamp: at(T0 + 5_000_100), kind: 'k' }],
      replace_existing: true
    })
  );
  answers.push(
    await adapter.request('POST', `${base}/positions`, {
      samples: [
        { fight_index: 2, actor_id: 'p', actor_name: 'P', actor_kind: 'player', fight_offset_ms: 10, x: 1, y: 2 },
        { fight_index: 9, actor_id: 'q', actor_name: 'Q', actor_kind: 'boss', fight_offset_ms: 0, x: 0, y: 0 }
      ],
      replace_existing: false
    })
  );
  answers.push(
    await adapter.request('POST', `${base}/mechanic-events`, { events: [{ fight_index: 1, ability_name: 'Hit', fight_offset_ms: 3 }] })
  );
  answers.push(await adapter.request('POST', `${base}/complete`, { encounter_count: 2 }));
  return answers;
}

export async function runStep(adapter: LocalApiAdapter, step: Step): Promise<unknown> {
  try {
    return typeof step === 'function' ? await step(adapter) : await adapter.request(step[0], step[1], step[2]);
  } catch (error) {
    return { failed: (error as Error).message, status: (error as { status?: number }).status };
  }
}

/** Ids and the clock made the same for every store a test compares. */
export function steadyIdsAndClock() {
  let n = 0;
  let now = T0 + 10 * 86_400_000;
  vi.spyOn(globalThis.crypto, 'randomUUID').mockImplementation(
    () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}` as `${string}-${string}-${string}-${string}-${string}`
  );
  vi.spyOn(Date, 'now').mockImplementation(() => now);
  return { restart: () => ((n = 0), (now = T0 + 10 * 86_400_000)), tick: () => (now += 1000) };
}

/** A page's storage over its own IndexedDB (a fresh one unless given). */
export function indexedStorage(factory = new IDBFactory(), local = new FakeLocalStorage()) {
  return { storage: new LocalKvStorage(local, factory), factory, local };
}

export const recordAdapter = (storage: LocalKvStorage, options: AdapterOptions = {}) =>
  new LocalApiAdapter(storage, { checkFile: passFile, ...options });

/** Every entry of the page's store "kv", read straight from IndexedDB. */
export async function rawEntries(factory: IDBFactory): Promise<Map<string, unknown>> {
  closeLocalConnection();
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const open = factory.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const entries = new Map<string, unknown>();
  await new Promise<void>((resolve) => {
    const store = db.transaction(IDB_STORE).objectStore(IDB_STORE);
    const keys = store.getAllKeys();
    const values = store.getAll();
    values.onsuccess = () => {
      keys.result.forEach((key, i) => entries.set(String(key), values.result[i]));
      resolve();
    };
  });
  db.close();
  return entries;
}

/** Stores a text under the old document key, as the earlier build left it. */
export async function putOldDocument(factory: IDBFactory, text: string) {
  closeLocalConnection();
  const db = await new Promise<IDBDatabase>((resolve) => {
    const open = factory.open(IDB_NAME, 1);
    open.onupgradeneeded = () => open.result.createObjectStore(IDB_STORE);
    open.onsuccess = () => resolve(open.result);
  });
  await new Promise<void>((resolve) => {
    const tx = db.transaction(IDB_STORE, 'readwrite');
    tx.objectStore(IDB_STORE).put(text, DB_KEY);
    tx.oncomplete = () => resolve();
  });
  db.close();
}
