// Group routes: groups, their members, invites and sessions.
import { FULL_ENTITLEMENTS, ownerMember, sessionRecord, type Row } from '../db';
import { groupProgress, groupSummary } from './progress';
import {
  DELETED,
  findEncounter,
  gameEncounters,
  gameOf,
  given,
  groupById,
  groupDetail,
  groupView,
  invitesOf,
  isBlank,
  LOCAL_USER_ID,
  membersOf,
  newId,
  notFound,
  pendingInvites,
  read,
  refuse,
  toMs,
  trimmedOrNull,
  wrote,
  type RouteContext,
  type RouteResult
} from './context';

const GROUP_NOT_FOUND = 'Group not found.';
const NOT_HERE = 'Group endpoint not implemented locally.';

export function groupRoutes(ctx: RouteContext): RouteResult {
  const { db, method, segments } = ctx;
  const [, groupId, area, ...rest] = segments;
  if (groupId === undefined) {
    if (method === 'GET') return read(db.groups.map((g) => groupView(db, g)));
    if (method === 'POST') return wrote(createGroup(ctx));
    return notFound(GROUP_NOT_FOUND);
  }
  if (groupId === 'games' && area === undefined && method === 'GET') return read(db.games);
  const group = groupById(db, groupId) ?? notFound(GROUP_NOT_FOUND);

  switch (area) {
    case undefined:
      if (method === 'GET') return read(groupDetail(db, group));
      if (method === 'PATCH') return wrote(changeGroup(ctx, group));
      break;
    case 'summary':
      if (method === 'GET' && !rest.length) return read(groupSummary(db, group, ctx.now));
      break;
    case 'progress':
      if (method === 'GET' && !rest.length) return read(groupProgress(db, group, ctx.now));
      break;
    case 'sessions':
      if (rest.length) break;
      if (method === 'GET') return read(groupSessions(ctx, group));
      if (method === 'POST') return wrote(createSession(ctx, group));
      break;
    case 'invites':
      return inviteRoutes(ctx, group, rest);
    case 'members':
      if (method === 'PATCH' && rest.length === 1) return wrote(changeMember(ctx, group, rest[0]));
      break;
  }
  return notFound(NOT_HERE);
}

function createGroup({ db, body, now }: RouteContext) {
  const wanted = isBlank(body.game_key) ? 'ffxiv' : body.game_key;
  const game = gameOf(db, wanted) ?? db.games[0];
  if (isBlank(body.name)) refuse('Name is required.');
  const first = gameEncounters(db, game?.key)[0];
  const group: Row = {
    id: newId('group'),
    owner_id: LOCAL_USER_ID,
    game_key: game?.key ?? null,
    name: body.name.trim(),
    description: trimmedOrNull(body.description),
    auto_delete_after_days: null,
    active_encounter_key: first?.key ?? null,
    active_tier_key: first?.tier_key ?? null,
    role: 'owner',
    member_count: 1,
    game: structuredClone(game ?? null),
    entitlements: { ...FULL_ENTITLEMENTS },
    created_at: now,
    updated_at: now
  };
  db.groups.unshift(group);
  db.members[group.id] = [ownerMember(db.user, now)];
  db.invites[group.id] = [];
  return groupView(db, group);
}

function changeGroup({ db, body, now }: RouteContext, group: Row) {
  if (given(body, 'name')) group.name = typeof body.name === 'string' ? body.name.trim() : body.name;
  if (given(body, 'description')) group.description = body.description;
  if (given(body, 'active_encounter_key')) {
    group.active_encounter_key = body.active_encounter_key;
    const encounter = findEncounter(db, body.active_encounter_key);
    if (encounter) group.active_tier_key = encounter.tier_key;
  }
  if (given(body, 'active_tier_key')) group.active_tier_key = body.active_tier_key;
  group.updated_at = now;
  return groupView(db, group);
}

const sessionMoment = (s: Row) => toMs(s.scheduled_for) || toMs(s.created_at);

function groupSessions({ db }: RouteContext, group: Row) {
  return db.sessions.filter((s) => s.group_id === group.id).sort((a, b) => sessionMoment(b) - sessionMoment(a));
}

function createSession({ db, body, now }: RouteContext, group: Row) {
  if (isBlank(body.title)) refuse('Title is required.');
  const session = sessionRecord({
    id: newId('session'),
    group_id: group.id,
    title: body.title.trim(),
    game_key: group.game_key,
    description: trimmedOrNull(body.description),
    scheduled_for: body.scheduled_for ?? now,
    at: now
  });
  db.sessions.unshift(session);
  return session;
}

function inviteRoutes({ db, method, body, now }: RouteContext, group: Row, rest: string[]): RouteResult {
  const NOT_INVITES = 'Invite endpoint not implemented locally.';
  if (rest.length === 0) {
    if (method === 'GET') return read(pendingInvites(db, group.id));
    if (method !== 'POST') return notFound(NOT_INVITES);
    const invitee_email = trimmedOrNull(body.email);
    const invitee_username = trimmedOrNull(body.username);
    if (invitee_email === null && invitee_username === null) refuse('Invite target is required.');
    const invite = {
      id: newId('invite'),
      group_id: group.id,
      inviter_user_id: LOCAL_USER_ID,
      invitee_email,
      invitee_username,
      invitee_user_id: null,
      role: body.role ?? 'member',
      status: 'pending',
      created_at: now,
      accepted_at: null
    };
    db.invites[group.id] = [invite, ...pendingInvites(db, group.id)];
    return wrote(invite);
  }
  if (rest.length === 1) {
    if (method !== 'DELETE') return notFound(NOT_INVITES);
    invitesOf(db, group.id);
    db.invites[group.id] = pendingInvites(db, group.id).filter((i) => i.id !== rest[0]);
    return wrote(DELETED);
  }
  return notFound(NOT_HERE);
}

function changeMember({ db, body }: RouteContext, group: Row, userId: string) {
  const member = membersOf(db, group.id).find((m) => m.user_id === userId) ?? notFound('Member not found.');
  if (given(body, 'character_name')) member.character_name = body.character_name;
  if (given(body, 'role') && member.role !== 'owner') member.role = body.role;
  return groupDetail(db, group);
}
