// One season of raid nights as a local document, for the local adapter benchmark; plain
// JavaScript so the benchmark can build it in Node and in the browser alike.
const PULLS_PER_NIGHT = 50;

export function seasonDb(defaultDb, newId, PULLS, MARKERS) {
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const db = defaultDb(Date.UTC(2025, 0, 1));
  const season = Date.UTC(2025, 0, 7, 19);
  const nights = Math.ceil(PULLS / PULLS_PER_NIGHT);
  const at = (ms) => new Date(ms).toISOString();
  for (let n = 0; n < nights; n++) {
    const night = season + n * 86_400_000 * 2;
    const session = { ...db.sessions[0], id: newId('session'), title: `Night ${n + 1}`, scheduled_for: at(night), created_at: at(night) };
    db.sessions.unshift(session);
    const act = {
      id: newId('act'),
      group_id: 'local-static',
      session_id: session.id,
      uploaded_by: 'local-user',
      filename: 'Network_2025.log',
      source_type: 'manual',
      source_hash: newId('hash'),
      encounter_count: PULLS_PER_NIGHT,
      fight_count: PULLS_PER_NIGHT,
      marker_count: 0,
      sync_point_count: 0,
      created_at: at(night),
      completed_at: at(night)
    };
    db.actImports.push(act);
    for (let i = 0; i < PULLS_PER_NIGHT && db.pulls.length < PULLS; i++) {
      const start = night + i * 300_000;
      const duration = 60_000 + Math.floor(random() * 480_000);
      db.pulls.push({
        id: newId('pull'),
        session_id: session.id,
        act_import_id: act.id,
        encounter_key: 'm7s',
        title: `Pull ${i + 1}`,
        sort_order: i,
        pull_index: i + 1,
        status: random() < 0.05 ? 'clear' : 'wipe',
        duration_ms: duration,
        boss_hp_remaining_pct: Math.round(random() * 10000) / 100,
        phase_reached_key: random() < 0.5 ? 'p2' : 'p1',
        note: null,
        tagged_by: null,
        tagged_at: null,
        fflogs_report_id: null,
        fflogs_fight_index: null,
        started_at: at(start),
        ended_at: at(start + duration),
        source: 'act',
        primary_act_import_id: null,
        created_at: at(start),
        territory_id: '1261',
        territory_name: 'AAC Cruiserweight M3 (Savage)'
      });
    }
  }
  const types = ['death', 'ability', 'phase', 'wipe'];
  for (let m = 0; m < MARKERS; m++) {
    const pull = db.pulls[m % db.pulls.length];
    const type = types[m % types.length];
    db.markers.push({
      id: newId('marker'),
      session_id: pull.session_id,
      video_id: null,
      fight_id: pull.id,
      act_import_id: pull.act_import_id,
      user_id: 'local-user',
      timestamp_ms: Math.floor(random() * pull.duration_ms),
      marker_type: type,
      label: type === 'death' ? 'Player Name3 died' : 'Brutal Impact',
      metadata: {
        kind: type,
        confidence: 'high',
        source_id: '40001234',
        source_name: 'Brute Bomber',
        target_id: '10FF0003',
        target_name: 'Player Name3'
      },
      created_at: pull.created_at
    });
  }
  for (const act of db.actImports) act.marker_count = MARKERS / db.actImports.length;
  return db;
}

/** The routes the benchmark times: one session's pulls, and tagging one of them. */
export function benchPaths(db) {
  const session = db.sessions[0];
  const pull = db.pulls.find((p) => p.session_id === session.id);
  return {
    readPath: `/api/sessions/${session.id}/pulls`,
    writePath: `/api/sessions/${session.id}/pulls/${pull.id}`,
    positionsPath: `/api/sessions/${session.id}/pulls/${pull.id}/positions`
  };
}

/** The raid nights of a season document that came from an import, with the import and its pulls in order. */
export function seasonNights(db) {
  return db.actImports.map((act) => ({
    session: act.session_id,
    act: act.id,
    pulls: db.pulls.filter((p) => p.act_import_id === act.id).sort((a, b) => a.sort_order - b.sort_order)
  }));
}

/**
 * The position samples of a real-sized import of one raid night, in chunks of `chunk` samples as
 * the import sends them: the eight players and the boss, one sample each every `sampleMs`
 * through every pull.
 */
export function* nightSamples(pulls, sampleMs, chunk) {
  let seed = 0x9e3779b9 ^ pulls.length;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296;
  };
  const actors = [
    ...Array.from({ length: 8 }, (_, i) => ({ actor_id: `10FF000${i + 1}`, actor_name: `Player Name${i + 1}`, actor_kind: 'player' })),
    { actor_id: '40001234', actor_name: 'Brute Bomber', actor_kind: 'boss' }
  ];
  let batch = [];
  for (const [i, pull] of pulls.entries()) {
    for (let t = 0; t < pull.duration_ms; t += sampleMs) {
      for (const actor of actors) {
        batch.push({
          fight_index: i + 1,
          ...actor,
          fight_offset_ms: t,
          x: Math.round(random() * 10000) / 100,
          y: Math.round(random() * 10000) / 100,
          z: 0,
          heading: Math.round(random() * 628) / 100
        });
        if (batch.length === chunk) {
          yield batch;
          batch = [];
        }
      }
    }
  }
  if (batch.length) yield batch;
}
