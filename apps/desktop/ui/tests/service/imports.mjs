// Stand-in service routes of combat-log imports for one session of its own: initiate (one
// import per hash), the fight, marker and sync-point uploads, and completion, which adds the
// fights as pulls of the review routes. Tests set `existing` to make initiate report fights an
// earlier log brought, and `failOn` to make one upload fail with a body that has no message.
export const IMPORT_SESSION = 's-import';

export function importFixture() {
  return { imports: [], existing: null, failOn: null, serial: 0 };
}

const session = {
  id: IMPORT_SESSION,
  group_id: 'g-1',
  title: 'Log night',
  description: null,
  sync_state: 'pending',
  scheduled_for: null,
  started_at: null,
  ended_at: null,
  primary_act_import_id: null,
  created_at: '2026-01-07T19:00:00.000Z'
};

/** Answers [status, body] for an import route of the import session, or null. */
export function importRoute(data, review, { method, path, body, user, groups }) {
  const [api, family, id, sub, subId, leaf] = path.split('/').filter(Boolean).map(decodeURIComponent);
  if (api !== 'api' || family !== 'sessions' || id !== IMPORT_SESSION) return null;
  if (!review.sessions.some((s) => s.id === IMPORT_SESSION)) review.sessions.push({ ...session });
  if (!sub && method === 'GET') {
    const group = groups.find((g) => g.id === session.group_id);
    const game = { ...group.game, capabilities: { ...group.game.capabilities, event_sources: ['logfile'] } };
    return [200, { session: review.sessions.find((s) => s.id === IMPORT_SESSION), group_id: group.id, group_name: group.name, game }];
  }
  if (sub !== 'act-imports' || method !== 'POST' || !subId) return null;
  if (subId === 'initiate') {
    const found = data.imports.find((i) => i.source_hash === body.source_hash);
    if (found?.completed_at) return [200, { import: found, already_imported: true, existing_fight_count: 0, existing_import_by: null }];
    data.serial += 1;
    const record = {
      id: `imp-${data.serial}`,
      filename: body.filename,
      source_type: body.source_type,
      source_hash: body.source_hash,
      uploaded_by: user.id,
      created_at: new Date().toISOString(),
      completed_at: null,
      fight_count: 0,
      uploads: {}
    };
    data.imports.push(record);
    return [
      200,
      {
        import: record,
        already_imported: false,
        existing_fight_count: data.existing?.count ?? 0,
        existing_import_by: data.existing?.by ?? null
      }
    ];
  }
  const record = data.imports.find((i) => i.id === subId);
  if (!record) return [404, { error: 'not_found', message: 'ACT import not found.', status: 404 }];
  if (data.failOn === leaf) return [500, {}];
  if (leaf === 'fights' || leaf === 'markers' || leaf === 'sync-points') {
    record.uploads[leaf] = body;
    return [200, { inserted: (body[leaf.replace('-', '_')] ?? []).length }];
  }
  if (leaf === 'complete') {
    const fights = record.uploads.fights?.fights ?? [];
    const pulls = fights.map((fight, i) => ({
      id: `${record.id}-p${i + 1}`,
      session_id: IMPORT_SESSION,
      act_import_id: record.id,
      encounter_key: null,
      title: fight.title,
      sort_order: review.pulls.filter((p) => p.session_id === IMPORT_SESSION).length + i,
      status: null,
      duration_ms: Date.parse(fight.ended_at) - Date.parse(fight.started_at),
      boss_hp_remaining_pct: null,
      phase_reached_key: null,
      note: null,
      fflogs_report_id: null,
      fflogs_fight_index: null,
      started_at: fight.started_at,
      territory_name: fight.zone_name,
      primary_act_import_id: null
    }));
    review.pulls.push(...pulls);
    Object.assign(record, { completed_at: new Date().toISOString(), fight_count: pulls.length, encounter_count: body.encounter_count });
    return [200, { import: record, fights: pulls.map((p) => ({ id: p.id })) }];
  }
  return null;
}
