import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEPT_ASIDE_KEY, LocalApiAdapter } from './adapter';
import { DEFAULT_GROUP_ID, LOCAL_USER_ID, type Row } from './db';
import { STORAGE_FULL_TEXT } from './errors';
import { failure, memoryAdapter, passFile, STORAGE_KINDS } from './local.fixture';
import { closeLocalConnection, DB_KEY, MemoryKvStorage } from './storage';

afterEach(() => closeLocalConnection());

async function firstSession(adapter: LocalApiAdapter): Promise<Row> {
  const sessions = (await adapter.request('GET', `/api/groups/${DEFAULT_GROUP_ID}/sessions`)) as Row[];
  return sessions[0];
}

describe.each(STORAGE_KINDS)('the adapter over $name', (kind) => {
  const make = () => {
    const { storage } = kind.make();
    return { storage, adapter: new LocalApiAdapter(storage, { checkFile: passFile }) };
  };

  it('starts from the default document and keeps what the routes write', async () => {
    const { storage, adapter } = make();
    expect(await adapter.request('get', '/api/auth/me')).toMatchObject({ id: LOCAL_USER_ID, username: 'Local Raider' });
    const [group] = (await adapter.request('GET', '/api/groups')) as Row[];
    expect(group).toMatchObject({ id: DEFAULT_GROUP_ID, name: 'Local Static', member_count: 1, active_encounter_key: 'm5s' });
    const session = await firstSession(adapter);
    expect(session.id).toMatch(/^local-session-\d{8}$/);
    await adapter.request('POST', `/api/sessions/${session.id}/pulls`, { title: '  Opener ' });
    const again = new LocalApiAdapter(storage);
    const pulls = (await again.request('GET', `/api/sessions/${encodeURIComponent(session.id)}/pulls`)) as Row[];
    expect(pulls.map((p) => [p.title, p.sort_order, p.pull_index, p.encounter_key])).toEqual([['Opener', 0, 1, 'm5s']]);
  });

  it('runs overlapping writes one after another, so both are kept', async () => {
    const { adapter } = make();
    const session = await firstSession(adapter);
    // A second adapter (as after a new activation) makes both read the stored text afresh.
    const other = new LocalApiAdapter(adapter.storage);
    await Promise.all([
      adapter.request('POST', `/api/sessions/${session.id}/comments`, { body: 'one', timestamp_ms: 1 }),
      other.request('POST', `/api/sessions/${session.id}/comments`, { body: 'two', timestamp_ms: 2 }),
      adapter.request('POST', `/api/sessions/${session.id}/pulls`, {})
    ]);
    const comments = (await adapter.request('GET', `/api/sessions/${session.id}/comments`)) as Row[];
    expect(comments.map((c) => c.body)).toEqual(['one', 'two']);
    expect(await adapter.request('GET', `/api/sessions/${session.id}/pulls`)).toHaveLength(1);
  });

  it('a write that fails for lack of room leaves the stored document, and what later requests see, unchanged', async () => {
    const { storage, adapter } = make();
    await adapter.readDb();
    const before = await storage.getItem(DB_KEY);
    const setItem = storage.setItem.bind(storage);
    const full = vi.spyOn(storage, 'setItem').mockImplementationOnce(() => {
      throw new DOMException('no room', 'QuotaExceededError');
    });
    const error = await failure(adapter.request('POST', '/api/groups', { name: 'Too big' }));
    expect([error.status, error.message]).toEqual([507, STORAGE_FULL_TEXT]);
    full.mockImplementation(setItem);
    expect(await storage.getItem(DB_KEY)).toBe(before);
    expect(((await adapter.request('GET', '/api/groups')) as Row[]).map((g) => g.name)).toEqual(['Local Static']);
  });

  // A video of one raid night linked to a pull of another (as earlier versions could store).
  it.each([
    ['the pull', (s: string, pull: string) => `/api/sessions/${s}/pulls/${pull}`],
    ['its raid night', (s: string) => `/api/sessions/${s}`]
  ])('deleting %s unlinks the videos of every night that pointed at it', async (_, path) => {
    const { storage, adapter } = make();
    const a = (await firstSession(adapter)).id;
    const b = ((await adapter.request('POST', `/api/groups/${DEFAULT_GROUP_ID}/sessions`, { title: 'Tuesday' })) as Row).id;
    const pull = (await adapter.request('POST', `/api/sessions/${a}/pulls`, {})) as Row;
    const link = (session: string, file: string) =>
      adapter.registerLocalVideo({
        sessionId: session,
        memberUserId: LOCAL_USER_ID,
        playerName: 'p',
        filePath: file,
        sizeBytes: 1,
        exists: true
      });
    await link(a, '/v/a.mkv');
    await link(b, '/v/b.mkv');
    const db = await adapter.readDb();
    for (const video of db.videos) video.fight_id = pull.id;
    await adapter.writeDb(db);
    // Pages of their own, so each request reads only what it needs.
    await new LocalApiAdapter(storage, { checkFile: passFile }).request('DELETE', path(a, pull.id));
    const videos = (await new LocalApiAdapter(storage).request('GET', `/api/sessions/${b}/videos`)) as Row[];
    expect(videos.map((v) => [v.s3_key, v.fight_id])).toEqual([['local:/v/b.mkv', null]]);
  });

  it('linking a file the night already has changes its one record instead of adding another', async () => {
    const { adapter } = make();
    const s = (await firstSession(adapter)).id;
    const pulls: Row[] = [];
    for (const minute of [0, 10]) {
      pulls.push(
        (await adapter.request('POST', `/api/sessions/${s}/pulls`, {
          started_at: `2025-03-01T20:${String(minute).padStart(2, '0')}:00.000Z`,
          duration_ms: 120_000
        })) as Row
      );
    }
    const link = (fightId: string | null, durationMs: number) =>
      adapter.registerLocalVideo({
        sessionId: s,
        memberUserId: LOCAL_USER_ID,
        playerName: 'p',
        filePath: '/v/merged.mkv',
        sizeBytes: 7,
        exists: true,
        capturedAt: '2025-03-01T19:59:45.000Z',
        durationMs,
        fightId
      });
    const first = await link(pulls[1].id, 700_000);
    const again = await link(null, 720_000);
    expect([again.video.id, again.video.duration_ms, again.video.fight_id, again.pull?.id]).toEqual([
      first.video.id,
      720_000,
      null,
      pulls[0].id
    ]);
    const videos = (await adapter.request('GET', `/api/sessions/${s}/videos`)) as Row[];
    expect(videos.map((v) => v.id)).toEqual([first.video.id]);
    const library = (await adapter.request('GET', '/api/library/videos')) as Row[];
    expect(library.map((v) => [v.id, v.fight_id])).toEqual([[first.video.id, pulls[0].id]]);
  });

  it('a refused request leaves the stored text as it was', async () => {
    const { storage, adapter } = make();
    const session = await firstSession(adapter);
    const before = await storage.getItem(DB_KEY);
    expect((await failure(adapter.request('POST', `/api/sessions/${session.id}/comments`, { body: '   ' }))).status).toBe(400);
    expect(await storage.getItem(DB_KEY)).toBe(before);
  });
});

describe('an unreadable document', () => {
  it.each([
    ['bad JSON', '{"version":1,'],
    ['another version', '{"version":2,"groups":[]}'],
    ['no version', '{}']
  ])('(%s) is kept aside before the default is written, and the page is told once', async (_, text) => {
    const storage = new MemoryKvStorage();
    storage.setItem(DB_KEY, text);
    storage.setItem(KEPT_ASIDE_KEY, 'an earlier copy');
    const onKeptAside = vi.fn();
    const adapter = new LocalApiAdapter(storage, { onKeptAside });
    expect((await adapter.readDb()).groups[0].name).toBe('Local Static');
    await adapter.readDb();
    expect(onKeptAside.mock.calls).toEqual([[`${KEPT_ASIDE_KEY}-2`]]);
    expect(storage.getItem(`${KEPT_ASIDE_KEY}-2`)).toBe(text);
    expect(storage.getItem(KEPT_ASIDE_KEY)).toBe('an earlier copy');
  });

  it.each([null, ''])('a missing document (%j) gets the default silently', async (text) => {
    const storage = new MemoryKvStorage();
    if (text !== null) storage.setItem(DB_KEY, text);
    const onKeptAside = vi.fn();
    await new LocalApiAdapter(storage, { onKeptAside }).readDb();
    expect(onKeptAside).not.toHaveBeenCalled();
    expect(storage.getItem(KEPT_ASIDE_KEY)).toBeNull();
  });

  it('is not replaced when it cannot be kept aside', async () => {
    const storage = new MemoryKvStorage();
    storage.setItem(DB_KEY, 'not json');
    const full = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
    vi.spyOn(storage, 'setItem').mockImplementation(() => {
      throw full;
    });
    expect((await failure(new LocalApiAdapter(storage).readDb())).status).toBe(507);
    expect(storage.getItem(DB_KEY)).toBe('not json');
  });

  it('a version-1 document is repaired in place and written back only by a change', async () => {
    const storage = new MemoryKvStorage();
    const adapter = new LocalApiAdapter(storage);
    const db = await adapter.readDb();
    const old: Row = {
      ...db,
      actImports: [
        { id: 'act-a', session_id: db.sessions[0].id, encounter_count: 3, created_at: '2025-01-01T00:00:00.000Z' },
        { id: 'act-b', session_id: db.sessions[0].id, encounter_count: 0, created_at: '2025-01-01T00:00:00.000Z' }
      ],
      pulls: [{ id: 'pull-kept', session_id: db.sessions[0].id }],
      videos: [
        { id: 'v-kept', session_id: db.sessions[0].id, fight_id: 'pull-kept' },
        { id: 'v-orphan', session_id: db.sessions[0].id, fight_id: 'pull-removed-by-an-old-reimport' }
      ]
    };
    delete old.positions;
    delete old.mechanicEvents;
    storage.setItem(DB_KEY, JSON.stringify(old));
    const read = await new LocalApiAdapter(storage).readDb();
    expect([read.positions, read.mechanicEvents]).toEqual([[], []]);
    expect(read.actImports.map((i) => i.completed_at)).toEqual(['2025-01-01T00:00:00.000Z', null]);
    expect(read.videos.map((v) => v.fight_id)).toEqual(['pull-kept', null]);
    expect(storage.getItem(DB_KEY)).not.toContain('"positions"');
    await adapter.request('POST', `/api/sessions/${db.sessions[0].id}/pulls`, {});
    expect(storage.getItem(DB_KEY)).toContain('"positions":[]');
  });
});

describe.each(STORAGE_KINDS)('refusals over $name', (kind) => {
  // [method, path, body, status, message]; {s} is the default session.
  const cases: [string, string, unknown, number, string][] = [
    ['GET', '/api/zones?game_key=ffxiv', undefined, 404, 'Local endpoint not implemented: GET /api/zones'],
    ['GET', '/api/users/lookup?username=x', undefined, 404, 'Local endpoint not implemented: GET /api/users/lookup'],
    ['GET', '/api/integrations/fflogs/reports/a/fights/1/summary', undefined, 400, 'FFLogs summaries require the Tarvio server.'],
    ['POST', '/api/auth/logout', {}, 404, 'Auth endpoint not implemented locally.'],
    ['PUT', '/api/groups', {}, 404, 'Group not found.'],
    ['POST', '/api/groups', { name: '  ' }, 400, 'Name is required.'],
    ['GET', '/api/groups/nope', undefined, 404, 'Group not found.'],
    ['GET', '/api/groups/invites/mine', undefined, 404, 'Group not found.'],
    ['POST', '/api/groups/invites/x/accept', {}, 404, 'Group not found.'],
    ['GET', '/api/groups/local-static/presence', undefined, 404, 'Group endpoint not implemented locally.'],
    ['POST', '/api/groups/local-static/join-codes', {}, 404, 'Group endpoint not implemented locally.'],
    ['DELETE', '/api/groups/local-static/members/local-user', undefined, 404, 'Group endpoint not implemented locally.'],
    ['PATCH', '/api/groups/local-static/members/ghost', {}, 404, 'Member not found.'],
    ['POST', '/api/groups/local-static/invites', { email: ' ', username: '' }, 400, 'Invite target is required.'],
    ['PATCH', '/api/groups/local-static/invites', {}, 404, 'Invite endpoint not implemented locally.'],
    ['POST', '/api/groups/local-static/sessions', { title: '' }, 400, 'Title is required.'],
    ['GET', '/api/sessions', undefined, 404, 'Session not found.'],
    ['GET', '/api/sessions/nope/pulls', undefined, 404, 'Session not found.'],
    ['POST', '/api/sessions/{s}/videos/initiate', {}, 400, 'Use local video linking in Local Raid Mode.'],
    ['GET', '/api/sessions/{s}/videos/nope/status', undefined, 404, 'Video not found.'],
    ['GET', '/api/sessions/{s}/pulls/nope', undefined, 404, 'Pull not found.'],
    ['POST', '/api/sessions/{s}/comments', { body: ' \n ' }, 400, 'Comment body is required.'],
    ['PATCH', '/api/sessions/{s}/comments/nope', {}, 404, 'Comment not found.'],
    ['GET', '/api/sessions/{s}/fight-imports', undefined, 404, 'Session endpoint not implemented locally.'],
    ['DELETE', '/api/sessions/{s}/act-imports', undefined, 404, 'ACT import not found.'],
    ['POST', '/api/sessions/{s}/act-imports/nope/fights', {}, 404, 'ACT import not found.'],
    ['POST', '/api/encounters', {}, 405, 'Encounter endpoint is read-only locally.'],
    ['GET', '/api/encounters/nope', undefined, 404, 'Encounter not found.'],
    ['DELETE', '/api/library/videos', undefined, 405, 'Library is read-only locally.'],
    ['GET', '/api/library/stats', undefined, 404, 'Library endpoint not implemented locally.']
  ];

  it.each(cases)('%s %s fails %#', async (method, path, body, status, message) => {
    const adapter = new LocalApiAdapter(kind.make().storage);
    const session = await firstSession(adapter);
    const before = await adapter.storage.getItem(DB_KEY);
    const error = await failure(adapter.request(method, path.replace('{s}', session.id), body));
    expect(await adapter.storage.getItem(DB_KEY)).toBe(before);
    expect({ status: error.status, message: error.message, body: error.body }).toEqual({
      status,
      message,
      body: { error: 'local_mode', message, status }
    });
    // The refusal keeps the document in use: the next request reads no storage.
    const reads = vi.spyOn(adapter.storage, 'getItem');
    await adapter.request('GET', `/api/sessions/${session.id}/pulls`);
    expect(reads).not.toHaveBeenCalled();
  });
});

describe('group, member and invite routes', () => {
  it('creates a group at the front with the first encounter of its game, owned by the local user', async () => {
    const adapter = memoryAdapter();
    const view = (await adapter.request('POST', '/api/groups', { name: ' Night Crew ', description: '', game_key: 'nope' })) as Row;
    expect(view).toMatchObject({
      name: 'Night Crew',
      description: null,
      game_key: 'ffxiv',
      active_encounter_key: 'fru',
      active_tier_key: 'ultimate',
      role: 'owner',
      member_count: 1
    });
    const groups = (await adapter.request('GET', '/api/groups')) as Row[];
    expect(groups.map((g) => g.name)).toEqual(['Night Crew', 'Local Static']);
    const detail = (await adapter.request('GET', `/api/groups/${view.id}`)) as Row;
    expect(detail.members).toEqual([expect.objectContaining({ user_id: LOCAL_USER_ID, character_name: 'Local Raider', role: 'owner' })]);
  });

  it.each([
    [{ active_encounter_key: 'm7s' }, 'm7s', 'aac_savage_s1'],
    [{ active_encounter_key: 'unknown' }, 'unknown', 'aac_savage_s1'],
    [{ active_encounter_key: 'fru', active_tier_key: 'custom' }, 'fru', 'custom']
  ])('PATCH %j sets the encounter and tier', async (body, encounter, tier) => {
    const adapter = memoryAdapter();
    const view = (await adapter.request('PATCH', '/api/groups/local-static', body)) as Row;
    expect([view.active_encounter_key, view.active_tier_key]).toEqual([encounter, tier]);
  });

  it('never changes the owner role, but renames the character', async () => {
    const adapter = memoryAdapter();
    const detail = (await adapter.request('PATCH', '/api/groups/local-static/members/local-user', {
      role: 'member',
      character_name: "Y'shtola"
    })) as Row;
    expect(detail.members[0]).toMatchObject({ role: 'owner', character_name: "Y'shtola" });
  });

  it('lists pending invites newest first and deletes even an unknown id', async () => {
    const adapter = memoryAdapter();
    await adapter.request('POST', '/api/groups/local-static/invites', { email: ' a@example.com ' });
    const second = (await adapter.request('POST', '/api/groups/local-static/invites', { username: 'bee', role: 'manager' })) as Row;
    expect(second).toMatchObject({ invitee_email: null, invitee_username: 'bee', role: 'manager', status: 'pending' });
    const list = (await adapter.request('GET', '/api/groups/local-static/invites')) as Row[];
    expect(list.map((i) => i.invitee_username ?? i.invitee_email)).toEqual(['bee', 'a@example.com']);
    expect(await adapter.request('DELETE', '/api/groups/local-static/invites/none')).toEqual({ deleted: true });
    await adapter.request('DELETE', `/api/groups/local-static/invites/${second.id}`);
    expect(await adapter.request('GET', '/api/groups/local-static/invites')).toHaveLength(1);
  });

  it('answers login, register and refresh with the placeholder pair and never changes the user', async () => {
    const adapter = memoryAdapter();
    const pair = { token: 'stub-guest-badge', refresh_token: 'stub-guest-renewal' };
    expect(await adapter.request('POST', '/api/auth/login', {})).toMatchObject({ tokens: pair });
    expect(await adapter.request('POST', '/api/auth/register', { email: ' new@example.com ', username: '' })).toMatchObject({
      user: { email: 'new@example.com', username: 'Local Raider' },
      tokens: pair
    });
    expect(await adapter.request('POST', '/api/auth/refresh', {})).toEqual(pair);
    expect(await adapter.request('GET', '/api/auth/me')).toMatchObject({ email: 'local-raider@localhost.invalid' });
  });
});

describe('session, pull and comment routes', () => {
  it('orders sessions latest first and answers the detail with its group', async () => {
    const adapter = memoryAdapter();
    await adapter.request('POST', '/api/groups/local-static/sessions', { title: 'Past', scheduled_for: '2020-01-01T20:00:00.000Z' });
    const made = (await adapter.request('POST', '/api/groups/local-static/sessions', {
      title: ' Later ',
      description: ' d ',
      scheduled_for: '2999-01-01T20:00:00.000Z'
    })) as Row;
    expect(made).toMatchObject({ title: 'Later', description: 'd', sync_state: 'pending', started_at_source: 'derived' });
    const list = (await adapter.request('GET', '/api/groups/local-static/sessions')) as Row[];
    expect(list.map((s) => s.title)).toEqual(['Later', 'Today Raid Night', 'Past']);
    expect(await adapter.request('GET', `/api/sessions/${made.id}`)).toMatchObject({
      group_id: 'local-static',
      group_name: 'Local Static',
      group_label: 'Static',
      game: { key: 'ffxiv' }
    });
    const changed = (await adapter.request('PATCH', `/api/sessions/${made.id}`, { title: ' raw ', primary_act_import_id: 'x' })) as Row;
    expect([changed.title, changed.primary_act_import_id]).toEqual([' raw ', null]);
  });

  it('creates pulls by the pull rule', async () => {
    const adapter = memoryAdapter();
    const s = (await firstSession(adapter)).id;
    for (let i = 0; i < 3; i++) await adapter.request('POST', `/api/sessions/${s}/pulls`, { title: `P${i}` });
    const fourth = (await adapter.request('POST', `/api/sessions/${s}/pulls`, {
      encounter_key: null,
      started_at: '2025-01-01T20:00:00.000Z',
      ended_at: '2025-01-01T20:05:00.000Z',
      status: 'wipe'
    })) as Row;
    expect(fourth).toMatchObject({
      title: 'Pull 4',
      sort_order: 3,
      pull_index: 4,
      encounter_key: null,
      duration_ms: 300000,
      tagged_by: LOCAL_USER_ID,
      source: 'manual'
    });
    const plain = (await adapter.request('POST', `/api/sessions/${s}/pulls`, { ended_at: '2000-01-01T00:00:00.000Z' })) as Row;
    expect([plain.encounter_key, plain.duration_ms, plain.tagged_by]).toEqual(['m5s', null, null]);
  });

  it('PATCH of a pull with an empty body changes only the tag; a full one applies each rule', async () => {
    const adapter = memoryAdapter();
    const s = (await firstSession(adapter)).id;
    const pull = (await adapter.request('POST', `/api/sessions/${s}/pulls`, { note: 'x' })) as Row;
    const tagged = (await adapter.request('PATCH', `/api/sessions/${s}/pulls/${pull.id}`, {})) as Row;
    const { tagged_at: _a, ...restBefore } = pull;
    const { tagged_at: _b, ...restAfter } = tagged;
    expect(restAfter).toEqual(restBefore);
    const changed = (await adapter.request('PATCH', `/api/sessions/${s}/pulls/${pull.id}`, {
      status: 'clear',
      note: '  ',
      phase_reached_key: '',
      encounter_key: '',
      fflogs_report_id: 'abc',
      boss_hp_remaining_pct: 12.5,
      primary_act_import_id: 'no'
    })) as Row;
    expect(changed).toMatchObject({
      status: 'clear',
      note: null,
      phase_reached_key: null,
      encounter_key: null,
      fflogs_report_id: 'abc',
      boss_hp_remaining_pct: 12.5,
      primary_act_import_id: null
    });
  });

  it('deleting a pull removes its markers and keeps linked videos unlinked; deleting a session removes everything of it', async () => {
    const adapter = memoryAdapter();
    const s = (await firstSession(adapter)).id;
    const pull = (await adapter.request('POST', `/api/sessions/${s}/pulls`, { started_at: '2025-01-01T20:00:00.000Z' })) as Row;
    const { import: imp } = (await adapter.request('POST', `/api/sessions/${s}/act-imports/initiate`, { source_hash: 'h' })) as Row;
    await adapter.request('POST', `/api/sessions/${s}/act-imports/${imp.id}/fights`, {
      fights: [{ started_at: '2025-01-01T21:00:00.000Z' }]
    });
    await adapter.request('POST', `/api/sessions/${s}/act-imports/${imp.id}/markers`, {
      markers: [{ encounter_index: 1, timestamp: '2025-01-01T21:00:01.000Z' }]
    });
    await adapter.registerLocalVideo({
      sessionId: s,
      memberUserId: LOCAL_USER_ID,
      playerName: 'p',
      filePath: '/r/a.mkv',
      sizeBytes: 5,
      exists: true,
      fightId: pull.id
    });
    await adapter.request('DELETE', `/api/sessions/${s}/pulls/${pull.id}`);
    const videos = (await adapter.request('GET', `/api/sessions/${s}/videos`)) as Row[];
    expect(videos.map((v) => v.fight_id)).toEqual([null]);
    expect(await adapter.request('GET', `/api/sessions/${s}/markers`)).toHaveLength(1);
    await adapter.request('POST', `/api/sessions/${s}/comments`, { body: 'hi' });
    expect(await adapter.request('DELETE', `/api/sessions/${s}`)).toEqual({ deleted: true });
    const db = await adapter.readDb();
    expect([db.sessions, db.pulls, db.markers, db.videos, db.comments, db.actImports]).toEqual([[], [], [], [], [], []]);
  });

  it('stores comments whole and non-negative, ordered by time', async () => {
    const adapter = memoryAdapter();
    const s = (await firstSession(adapter)).id;
    const c = (await adapter.request('POST', `/api/sessions/${s}/comments`, { body: ' late ', timestamp_ms: 900.6 })) as Row;
    await adapter.request('POST', `/api/sessions/${s}/comments`, { body: 'early', timestamp_ms: -5.4 });
    expect(c).toMatchObject({ body: 'late', timestamp_ms: 901, parent_id: null, user_id: LOCAL_USER_ID });
    const list = (await adapter.request('GET', `/api/sessions/${s}/comments`)) as Row[];
    expect(list.map((x) => [x.body, x.timestamp_ms])).toEqual([
      ['early', 0],
      ['late', 901]
    ]);
    await adapter.request('PATCH', `/api/sessions/${s}/comments/${c.id}`, { body: ' edited ', timestamp_ms: -1 });
    await adapter.request('DELETE', `/api/sessions/${s}/comments/${list[0].id}`);
    expect(await adapter.request('GET', `/api/sessions/${s}/comments`)).toEqual([
      expect.objectContaining({ body: 'edited', timestamp_ms: 0 })
    ]);
  });

  it('decodes percent-encoded ids and answers copies the caller cannot change the document through', async () => {
    const adapter = memoryAdapter();
    const made = (await adapter.request('POST', '/api/groups', { name: 'a' })) as Row;
    made.name = 'changed by the page';
    const detail = (await adapter.request('GET', `/api/groups/${encodeURIComponent(made.id)}`)) as Row;
    expect(detail.group.name).toBe('a');
  });
});
