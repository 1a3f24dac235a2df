// Stand-in service routes of the session review page: a group roster, pulls, videos, markers,
// comments and an encounter, held in memory so tests can read and reset what the page changed.
const MEMBERS = [
  { user_id: 'u-1', character_name: 'Mira Vale', username: 'mira', role: 'owner', joined_at: '2026-01-01T00:00:00.000Z' },
  { user_id: 'u-2', character_name: 'Bo Tank', username: 'bo', role: 'member', joined_at: '2026-01-01T00:00:00.000Z' }
];

const pull = (n, extra = {}) => ({
  id: `p-${n}`,
  session_id: 's-1',
  act_import_id: null,
  encounter_key: 'fru',
  title: `Pull ${n}`,
  sort_order: n - 1,
  status: n === 1 ? 'wipe' : null,
  duration_ms: 60000 + n * 1000,
  boss_hp_remaining_pct: n === 1 ? 42 : null,
  phase_reached_key: null,
  note: null,
  fflogs_report_id: null,
  fflogs_fight_index: null,
  started_at: `2026-01-05T20:0${n}:00.000Z`,
  territory_name: n === 3 ? 'Eden' : null,
  primary_act_import_id: null,
  ...extra
});

const video = (id, fight_id, s3_key, extra = {}) => ({
  id,
  session_id: 's-1',
  uploader_id: 'u-1',
  player_name: 'Mira Vale',
  s3_key,
  duration_ms: 60000,
  state: 'ready',
  sync_offset_ms: 0,
  fight_id,
  captured_at: null,
  ...extra
});

export function reviewFixture() {
  return {
    sessions: [
      {
        id: 's-empty',
        group_id: 'g-1',
        title: 'Empty night',
        description: null,
        sync_state: 'pending',
        scheduled_for: null,
        started_at: null,
        ended_at: null,
        primary_act_import_id: null,
        created_at: '2026-01-06T19:00:00.000Z'
      }
    ],
    members: MEMBERS.map((m) => ({ ...m })),
    pulls: [pull(1), pull(2), pull(3)],
    videos: [
      video('v-1', 'p-3', 'videos/s-1/mira pull 3.mp4'),
      video('v-2', 'p-3', 'local:/etc/passwd', { uploader_id: 'u-2', player_name: 'Bo Tank', sync_offset_ms: -1500 })
    ],
    markers: [
      {
        id: 'm-1',
        fight_id: 'p-3',
        act_import_id: null,
        timestamp_ms: 30000,
        marker_type: 'death',
        label: 'Bo died',
        metadata: { target_name: 'Bo Tank' }
      }
    ],
    comments: [],
    encounter: {
      key: 'fru',
      display_name: 'Futures Rewritten',
      short_name: 'FRU',
      tier_key: 'ultimate',
      tier_display_name: 'Ultimate',
      tier_sort_order: 1,
      phase_definitions: [
        { key: 'p1', name: 'Fatebreaker' },
        { key: 'p2', name: 'Usurper of Frost' }
      ]
    },
    serial: 0
  };
}

const error = (status, message) => [status, { error: 'not_found', message, status }];

/** Answers [status, body] for a review route, or null when the path is not one of them. */
export function reviewRoute(data, { method, path, body, user, groups, sessions }) {
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  if (parts[0] !== 'api') return null;
  const [, family, id, sub, subId, leaf] = parts;

  if (family === 'groups' && id && !sub && method === 'GET') {
    const group = groups.find((g) => g.id === id);
    return group ? [200, { group, members: data.members, invites: [] }] : null;
  }
  if (family === 'encounters' && id && method === 'GET') {
    return id === data.encounter.key ? [200, { encounter: data.encounter }] : error(404, 'Encounter not found');
  }
  if (family !== 'sessions' || !id) return null;

  const extra = data.sessions.find((s) => s.id === id);
  if (!sub && method === 'GET' && extra) {
    const group = groups.find((g) => g.id === extra.group_id);
    return [200, { session: extra, group_id: group.id, group_name: group.name, game: group.game }];
  }
  if (!extra && !sessions.some((s) => s.id === id)) return sub ? error(404, 'Session not found') : null;
  const own = (list) => list.filter((item) => item.session_id === id);

  if (sub === 'pulls') {
    if (!subId) return method === 'GET' ? [200, own(data.pulls)] : null;
    const found = data.pulls.find((p) => p.id === subId && p.session_id === id);
    if (!found) return error(404, 'Pull not found');
    if (leaf === 'positions' || leaf === 'mechanic-events') return [200, []];
    if (method === 'PATCH') {
      for (const key of ['status', 'primary_act_import_id']) if (key in (body ?? {})) found[key] = body[key];
      if ('note' in (body ?? {})) found.note = String(body.note ?? '').trim() || null;
      return [200, found];
    }
    if (method === 'DELETE') {
      data.pulls = data.pulls.filter((p) => p !== found);
      return [200, { deleted: true }];
    }
    return method === 'GET' ? [200, found] : null;
  }
  if (sub === 'videos' && !subId && method === 'GET') return [200, own(data.videos)];
  if (sub === 'markers' && method === 'GET') return [200, data.markers.filter((m) => own(data.pulls).some((p) => p.id === m.fight_id))];
  if ((sub === 'act-imports' || sub === 'fight-imports') && !subId && method === 'GET') return [200, []];
  if (sub === 'comments') {
    if (!subId && method === 'GET') return [200, own(data.comments)];
    if (!subId && method === 'POST') {
      const text = String(body?.body ?? '').trim();
      if (!text) return [400, { error: 'validation', message: 'Comment body is required.', status: 400 }];
      data.serial += 1;
      const comment = {
        id: `c-${data.serial}`,
        session_id: id,
        user_id: user.id,
        timestamp_ms: Math.max(0, Math.round(Number(body.timestamp_ms) || 0)),
        body: text
      };
      data.comments.push(comment);
      return [201, comment];
    }
    if (subId && method === 'DELETE') {
      const before = data.comments.length;
      data.comments = data.comments.filter((c) => !(c.id === subId && c.session_id === id));
      return data.comments.length < before ? [200, { deleted: true }] : error(404, 'Comment not found');
    }
  }
  return null;
}
