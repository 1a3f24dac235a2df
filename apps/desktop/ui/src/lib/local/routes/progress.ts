// A group's summary and per-encounter progress, worked out from its pulls on every request.
import { toMs, type LocalDb, type Row } from '../db';
import { findEncounter, gameEncounters, groupView, startMs } from './context';

const brief = (s: Row | undefined) =>
  s ? { id: s.id, title: s.title, scheduled_for: s.scheduled_for, ended_at: s.ended_at, created_at: s.created_at } : null;

export function groupSummary(db: LocalDb, group: Row, now: string) {
  const nowMs = toMs(now);
  const moment = (s: Row) => toMs(s.scheduled_for) || toMs(s.created_at);
  let last: Row | undefined;
  let next: Row | undefined;
  for (const session of db.sessions) {
    if (session.group_id !== group.id) continue;
    const at = moment(session);
    if (at <= nowMs) {
      if (!last || at > moment(last)) last = session;
    } else if (!next || at < moment(next)) {
      next = session;
    }
  }
  return {
    group: groupView(db, group),
    progress: groupProgress(db, group, now),
    active_encounter: group.active_encounter_key ? findEncounter(db, group.active_encounter_key) : null,
    last_session: brief(last),
    next_session: brief(next)
  };
}

export function groupProgress(db: LocalDb, group: Row, now: string) {
  const sessionIds = new Set(db.sessions.filter((s) => s.group_id === group.id).map((s) => s.id));
  const byEncounter = new Map<string, Row[]>();
  for (const pull of db.pulls) {
    if (!sessionIds.has(pull.session_id) || !pull.encounter_key) continue;
    const list = byEncounter.get(pull.encounter_key) ?? [];
    list.push(pull);
    byEncounter.set(pull.encounter_key, list);
  }
  return gameEncounters(db, group.game_key)
    .filter((e) => byEncounter.has(e.key))
    .map((encounter) => progressRow(group, encounter, byEncounter.get(encounter.key)!, now));
}

function progressRow(group: Row, encounter: Row, pulls: Row[], now: string) {
  const hp = pulls.map((p) => p.boss_hp_remaining_pct).filter((v) => typeof v === 'number');
  const phased = pulls.filter((p) => typeof p.phase_reached_key === 'string' && p.phase_reached_key !== '');
  const clears = pulls.filter((p) => p.status === 'clear');
  const earliest = (rows: Row[]) => rows.reduce<Row | null>((best, p) => (!best || startMs(p) < startMs(best) ? p : best), null);
  const latest = pulls.reduce<Row | null>((best, p) => (!best || startMs(p) > startMs(best) ? p : best), null);
  const firstClear = earliest(clears);
  const startText = (p: Row | null) => (p ? (p.started_at ?? p.created_at) : null);
  return {
    group_id: group.id,
    encounter_key: encounter.key,
    best_boss_hp_pct: hp.length ? hp.reduce((a, b) => Math.min(a, b)) : null,
    best_phase_key: phased.length ? phased[phased.length - 1].phase_reached_key : null,
    total_pulls: pulls.length,
    total_clears: clears.length,
    first_clear_at: startText(firstClear),
    last_pull_at: startText(latest),
    updated_at: now,
    encounter_short_name: encounter.short_name,
    encounter_display_name: encounter.display_name,
    tier_key: encounter.tier_key,
    tier_display_name: encounter.tier_display_name,
    tier_sort_order: encounter.tier_sort_order,
    encounter_sort_order: encounter.encounter_sort_order,
    enrage_seconds: encounter.enrage_seconds
  };
}
