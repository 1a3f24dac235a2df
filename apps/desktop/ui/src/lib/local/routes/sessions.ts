// Session routes: the session itself, its pulls, comments, videos, markers and sync points.
import type { Row } from '../db';
import { importRoutes } from './imports';
import {
  createPull,
  DELETED,
  deletePull,
  emptyToNull,
  fightSummary,
  gameOf,
  given,
  groupById,
  LOCAL_USER_ID,
  newId,
  notFound,
  read,
  refuse,
  sessionById,
  sessionPulls,
  toMs,
  wrote,
  type RouteContext,
  type RouteResult
} from './context';

const NOT_HERE = 'Session endpoint not implemented locally.';

export function sessionRoutes(ctx: RouteContext): RouteResult {
  const { db, method, segments } = ctx;
  const [, sessionId, area, ...rest] = segments;
  const session = (sessionId !== undefined && sessionById(db, sessionId)) || notFound('Session not found.');

  switch (area) {
    case undefined:
      if (method === 'GET') return read(sessionDetail(ctx, session));
      if (method === 'PATCH') return wrote(changeSession(ctx, session));
      if (method === 'DELETE') return wrote(deleteSession(ctx, session));
      break;
    case 'videos':
      return videoRoutes(ctx, session, rest);
    case 'pulls':
      return pullRoutes(ctx, session, rest);
    case 'comments':
      return commentRoutes(ctx, session, rest);
    case 'markers':
      if (method === 'GET' && !rest.length) {
        return read(db.markers.filter((m) => m.session_id === session.id).sort((a, b) => a.timestamp_ms - b.timestamp_ms));
      }
      break;
    case 'act-sync-points':
      if (method === 'GET' && !rest.length) return read(db.syncPoints.filter((p) => p.session_id === session.id));
      break;
    case 'fights':
      if (method === 'GET' && !rest.length) return read(sessionPulls(db, session.id).map(fightSummary));
      break;
    case 'act-imports':
      return importRoutes(ctx, session, rest);
  }
  return notFound(NOT_HERE);
}

function sessionDetail({ db }: RouteContext, session: Row) {
  const group = groupById(db, session.group_id) ?? notFound('Group not found.');
  const game = gameOf(db, group.game_key);
  return {
    session,
    group_id: group.id,
    group_name: group.name,
    group_label: game?.group_label ?? group.game?.group_label,
    game: group.game
  };
}

function changeSession({ body, now }: RouteContext, session: Row) {
  for (const key of ['title', 'description', 'scheduled_for', 'ended_at']) if (given(body, key)) session[key] = body[key];
  session.updated_at = now;
  return session;
}

function deleteSession({ db }: RouteContext, session: Row) {
  db.sessions = db.sessions.filter((s) => s.id !== session.id);
  for (const pull of db.pulls.filter((p) => p.session_id === session.id)) deletePull(db, pull.id);
  const elsewhere = (row: Row) => row.session_id !== session.id;
  db.comments = db.comments.filter(elsewhere);
  db.videos = db.videos.filter(elsewhere);
  db.actImports = db.actImports.filter(elsewhere);
  db.syncPoints = db.syncPoints.filter(elsewhere);
  // Markers of the session's imports that joined no pull would be left with nothing to show them.
  db.markers = db.markers.filter(elsewhere);
  return DELETED;
}

function videoRoutes({ db, method }: RouteContext, session: Row, rest: string[]): RouteResult {
  if (!rest.length && method === 'GET') {
    return read(db.videos.filter((v) => v.session_id === session.id).sort((a, b) => toMs(a.created_at) - toMs(b.created_at)));
  }
  if (rest.length === 1 && rest[0] === 'initiate' && method === 'POST') refuse('Use local video linking in Local Raid Mode.');
  if (rest.length === 2 && rest[1] === 'status' && method === 'GET') {
    const video = db.videos.find((v) => v.id === rest[0] && v.session_id === session.id) ?? notFound('Video not found.');
    return read({ id: video.id, state: video.state, sync_offset_ms: video.sync_offset_ms, error_message: null });
  }
  return read({ ok: true });
}

function pullRoutes(ctx: RouteContext, session: Row, rest: string[]): RouteResult {
  const { db, method, body, now, query } = ctx;
  if (!rest.length) {
    if (method === 'GET') return read(sessionPulls(db, session.id));
    if (method === 'POST') return wrote(createPull(db, session, body, now));
    return notFound(NOT_HERE);
  }
  const [pullId, area, ...more] = rest;
  const pull = db.pulls.find((p) => p.id === pullId && p.session_id === session.id) ?? notFound('Pull not found.');
  if (area === undefined) {
    if (method === 'GET') return read(pull);
    if (method === 'PATCH') return wrote(changePull(pull, body, now));
    if (method === 'DELETE') {
      deletePull(db, pull.id);
      return wrote(DELETED);
    }
  } else if (method === 'GET' && !more.length && area === 'positions') {
    return read(positionsOf(db.positions, pull.id, query));
  } else if (method === 'GET' && !more.length && area === 'mechanic-events') {
    return read(db.mechanicEvents.filter((m) => m.fight_id === pull.id).sort(byOffset));
  }
  return notFound('Pull endpoint not implemented locally.');
}

const byOffset = (a: Row, b: Row) => a.fight_offset_ms - b.fight_offset_ms;

function changePull(pull: Row, body: Row, now: string) {
  if (given(body, 'status')) pull.status = body.status;
  if (given(body, 'note')) pull.note = typeof body.note === 'string' ? emptyToNull(body.note.trim()) : (body.note ?? null);
  for (const key of ['phase_reached_key', 'encounter_key', 'fflogs_report_id']) if (given(body, key)) pull[key] = emptyToNull(body[key]);
  for (const key of ['boss_hp_remaining_pct', 'duration_ms', 'fflogs_fight_index']) if (given(body, key)) pull[key] = body[key];
  pull.tagged_by = LOCAL_USER_ID;
  pull.tagged_at = now;
  return pull;
}

/** A number from a query value; missing, empty or unreadable is no bound. */
function bound(value: string | null): number | null {
  if (value === null || value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

function positionsOf(positions: Row[], pullId: string, query: URLSearchParams) {
  const from = bound(query.get('from_ms'));
  const to = bound(query.get('to_ms'));
  const kind = query.get('actor_kind');
  return positions
    .filter(
      (p) =>
        p.fight_id === pullId &&
        (from === null || p.fight_offset_ms >= from) &&
        (to === null || p.fight_offset_ms <= to) &&
        (!kind || p.actor_kind === kind)
    )
    .sort(byOffset);
}

const wholeNonNegative = (value: unknown) => Math.max(0, Math.round(Number(value ?? 0)) || 0);

function commentRoutes({ db, method, body, now }: RouteContext, session: Row, rest: string[]): RouteResult {
  if (!rest.length) {
    if (method === 'GET') {
      return read(
        db.comments
          .filter((c) => c.session_id === session.id)
          .sort((a, b) => a.timestamp_ms - b.timestamp_ms || toMs(a.created_at) - toMs(b.created_at))
      );
    }
    if (method !== 'POST') return notFound(NOT_HERE);
    const text = typeof body.body === 'string' ? body.body.trim() : '';
    if (!text) refuse('Comment body is required.');
    const comment = {
      id: newId('comment'),
      session_id: session.id,
      user_id: LOCAL_USER_ID,
      parent_id: body.parent_id ?? null,
      timestamp_ms: wholeNonNegative(body.timestamp_ms),
      body: text,
      created_at: now,
      updated_at: now
    };
    db.comments.push(comment);
    return wrote(comment);
  }
  if (rest.length > 1) return notFound(NOT_HERE);
  const comment = db.comments.find((c) => c.id === rest[0] && c.session_id === session.id) ?? notFound('Comment not found.');
  if (method === 'PATCH') {
    if (given(body, 'body')) comment.body = typeof body.body === 'string' ? body.body.trim() : '';
    if (given(body, 'timestamp_ms')) comment.timestamp_ms = wholeNonNegative(body.timestamp_ms);
    comment.updated_at = now;
    return wrote(comment);
  }
  if (method === 'DELETE') {
    db.comments = db.comments.filter((c) => c.id !== comment.id);
    return wrote(DELETED);
  }
  return notFound('Comment endpoint not implemented locally.');
}
