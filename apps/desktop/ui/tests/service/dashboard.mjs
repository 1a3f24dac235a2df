// Stand-in service routes of the group dashboard and the archive pages: a roster with its
// invites, join codes, the viewer's invitations, account lookup, a summary, the encounter
// catalogue and the library lists, held in memory so tests can read and change them.
const member = (user_id, username, character_name, role, joined_at = '2026-01-10T00:00:00.000Z') => ({
  user_id,
  username,
  character_name,
  role,
  joined_at
});

const encounter = (key, short_name, display_name, tier_key, tier_display_name, tier_sort_order) => ({
  key,
  short_name,
  display_name,
  tier_key,
  tier_display_name,
  tier_sort_order,
  phase_definitions: []
});

const ENCOUNTERS = [
  encounter('m5s', 'M5S', 'AAC Cruiserweight M1 (Savage)', 'aac', 'AAC Cruiserweight', 2),
  encounter('m6s', 'M6S', 'AAC Cruiserweight M2 (Savage)', 'aac', 'AAC Cruiserweight', 2),
  encounter('fru', 'FRU', 'Futures Rewritten (Ultimate)', 'ult', 'Ultimate', 1)
];

const progress = (e, best_boss_hp_pct, total_pulls, total_clears) => ({
  encounter_key: e.key,
  encounter_short_name: e.short_name,
  tier_key: e.tier_key,
  tier_display_name: e.tier_display_name,
  tier_sort_order: e.tier_sort_order,
  best_boss_hp_pct,
  total_pulls,
  total_clears
});

const joinCode = (id, code, extra = {}) => ({
  id,
  code,
  role: 'member',
  uses: 0,
  max_uses: null,
  expires_at: null,
  revoked_at: null,
  created_at: '2026-02-01T10:00:00.000Z',
  ...extra
});

export const DASH_GROUP = 'g-dash';

export function dashboardFixture() {
  return {
    members: [
      member('u-1', 'mira', 'Mira Vale', 'owner'),
      member('u-2', 'bo', 'Bo Tank', 'manager', '2026-03-04T00:00:00.000Z'),
      member('u-3', 'cy', null, 'member'),
      member('u-4', 'dee', 'Dee Heals', 'member')
    ],
    invites: [
      {
        id: 'i-1',
        invitee_user_id: 'u-9',
        invitee_username: 'quill',
        invitee_email: null,
        role: 'manager',
        created_at: '2026-02-10T10:00:00.000Z'
      },
      {
        id: 'i-2',
        invitee_user_id: null,
        invitee_username: null,
        invitee_email: 'later@example.com',
        role: 'member',
        created_at: '2026-02-11T10:00:00.000Z'
      }
    ],
    joinCodes: [joinCode('jc-1', 'abcd1234', { uses: 2 })],
    mine: [
      {
        id: 'mi-1',
        group_name: 'Crystal Tower',
        game_key: 'ffxiv',
        role: 'manager',
        inviter_username: 'zed',
        created_at: '2026-02-12T10:00:00.000Z'
      },
      {
        id: 'mi-2',
        group_name: 'Dust Team',
        game_key: 'cs2',
        role: 'member',
        inviter_username: 'yan',
        created_at: '2026-02-13T10:00:00.000Z'
      }
    ],
    accounts: [
      { id: 'a1b2c3d4-e5f6-4789-9abc-def012345678', username: 'newbie', avatar_url: 'javascript:alert(1)' },
      { id: 'u-2', username: 'bo', avatar_url: null }
    ],
    encounters: ENCOUNTERS,
    progress: [progress(ENCOUNTERS[0], 23.4, 14, 0), progress(ENCOUNTERS[2], 5, 30, 2)],
    library: { videos: [], pulls: [], parses: [], timeline: [] },
    /** Routes that fail with 500 and this message, as "METHOD /path" -> message. */
    failing: new Map(),
    serial: 0
  };
}

const fail = (status, message) => [status, { error: 'error', message, status }];

/** Answers [status, body] for a dashboard or library route, or null when it is not one. */
export function dashboardRoute(data, { method, path, body, groups, query }) {
  const failing = data.failing.get(`${method} ${path}`);
  if (failing !== undefined) return fail(500, failing);
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  if (parts[0] !== 'api') return null;
  const [, family, id, sub, subId, leaf] = parts;

  if (family === 'users' && id === 'lookup' && method === 'GET') {
    const account = data.accounts.find((a) => a.username === query.get('username'));
    return account ? [200, account] : fail(404, 'User not found');
  }
  if (family === 'encounters' && !id && method === 'GET') {
    return [200, data.encounters.filter((e) => !query.get('tier_key') || e.tier_key === query.get('tier_key'))];
  }
  if (family === 'library' && method === 'GET' && id in data.library) return [200, data.library[id]];
  if (family !== 'groups' || !id) return null;

  if (id === 'invites') {
    if (sub === 'mine' && method === 'GET') return [200, data.mine];
    const found = data.mine.find((i) => i.id === sub);
    if (!found || method !== 'POST' || !['accept', 'decline'].includes(subId)) return null;
    data.mine = data.mine.filter((i) => i !== found);
    return [200, { ok: true }];
  }
  const group = groups.find((g) => g.id === id);
  if (!group || id !== DASH_GROUP) return null;
  const detail = () => ({ group, members: data.members, invites: data.invites });

  if (!sub && method === 'GET') return [200, detail()];
  if (!sub && method === 'PATCH') {
    const picked = data.encounters.find((e) => e.key === body?.active_encounter_key);
    group.active_encounter_key = picked?.key ?? null;
    if (picked) group.active_tier_key = picked.tier_key;
    return [200, group];
  }
  if (sub === 'summary' && method === 'GET') return [200, { group, progress: data.progress }];
  if (sub === 'members' && subId) {
    const found = data.members.find((m) => m.user_id === subId);
    if (!found) return fail(404, 'Member not found');
    if (method === 'PATCH') {
      if (!['manager', 'member'].includes(body?.role)) return fail(400, 'Unknown role');
      found.role = body.role;
      return [200, detail()];
    }
    if (method === 'DELETE') {
      data.members = data.members.filter((m) => m !== found);
      return [204, null];
    }
  }
  if (sub === 'invites') {
    if (!subId && method === 'POST') {
      data.serial += 1;
      const byName = typeof body?.username === 'string';
      const account = byName ? data.accounts.find((a) => a.username === body.username) : null;
      if (byName && !account) return fail(404, 'User not found');
      const invite = {
        id: `i-new-${data.serial}`,
        invitee_user_id: account?.id ?? null,
        invitee_username: account?.username ?? null,
        invitee_email: byName ? null : String(body?.email ?? ''),
        role: body?.role ?? 'member',
        created_at: new Date().toISOString()
      };
      data.invites = [invite, ...data.invites];
      return [201, invite];
    }
    if (subId && method === 'DELETE') {
      data.invites = data.invites.filter((i) => i.id !== subId);
      return [204, null];
    }
  }
  if (sub === 'join-codes') {
    if (!subId && method === 'GET') return [200, data.joinCodes];
    if (!subId && method === 'POST') {
      // Minting here leaves older codes as they are: only a revocation ends one.
      data.serial += 1;
      const days = body?.expires_in_days;
      const code = joinCode(`jc-new-${data.serial}`, `new${String(data.serial).padStart(5, '0')}`, {
        max_uses: body?.max_uses ?? null,
        expires_at: days ? new Date(Date.now() + days * 86_400_000).toISOString() : null,
        created_at: new Date().toISOString()
      });
      data.joinCodes = [code, ...data.joinCodes];
      return [201, code];
    }
    const found = data.joinCodes.find((c) => c.id === subId);
    if (subId && method === 'DELETE' && !leaf) {
      if (!found) return fail(404, 'Join code not found');
      found.revoked_at = new Date().toISOString();
      return [204, null];
    }
  }
  return null;
}
