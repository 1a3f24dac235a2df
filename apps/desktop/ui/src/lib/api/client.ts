// ApiClient: every call the interface makes to the service.
import { serviceOrigin } from '../config';
import type {
  ActImport,
  CommentRecord,
  EncounterDetail,
  EncounterRecord,
  ErrorBody,
  FflogsSummary,
  FightImportLink,
  GroupDetail,
  GroupInvite,
  GroupSummary,
  ImportCompleteResult,
  ImportInitiateResult,
  JoinCode,
  LibraryPullItem,
  LibraryVideoItem,
  MarkerRecord,
  MechanicEvent,
  MyInvite,
  PositionSample,
  PresenceReport,
  PullRecord,
  SessionDetail,
  SessionRecord,
  TimelineEntry,
  UserAccount,
  VideoRecord,
  ZoneRecord
} from './types';

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'DELETE';

export interface ApiAdapter {
  request(method: HttpMethod, path: string, body?: unknown): Promise<unknown>;
}

export class ApiError extends Error {
  readonly status: number;
  readonly body: ErrorBody | Record<string, unknown>;

  constructor(status: number, body: ErrorBody | Record<string, unknown>) {
    const message = body && typeof body.message === 'string' ? body.message : '';
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

let baseUrl = 'http://127.0.0.1:8787';
let tokenGetter: (() => string | null | undefined) | null = null;
let adapter: ApiAdapter | null = null;

export const setBaseUrl = (url: string) => {
  baseUrl = url;
};
export const getBaseUrl = () => baseUrl;
export const setTokenGetter = (getter: (() => string | null | undefined) | null) => {
  tokenGetter = getter;
};
export const setAdapter = (next: ApiAdapter | null) => {
  adapter = next;
};
export const hasAdapter = () => adapter !== null;

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/** True when a request to this URL may carry the bearer: only the service origin gets it. */
export function isServiceUrl(url: string): boolean {
  const target = originOf(url);
  return target !== null && target === originOf(serviceOrigin());
}

/** The bearer header for a URL of the service origin with a token at hand; none otherwise. */
export function bearerHeader(url: string): Record<string, string> {
  const token = tokenGetter?.();
  if (!token || !isServiceUrl(url)) return {};
  return { Authorization: `Bearer ${token}` };
}

async function errorBodyOf(response: Response): Promise<ErrorBody | Record<string, unknown>> {
  try {
    const parsed = await response.json();
    if (parsed && typeof parsed === 'object') return parsed as Record<string, unknown>;
  } catch {
    // fall through to a made-up body
  }
  return { error: 'unknown', message: response.statusText, status: response.status };
}

async function send(method: HttpMethod, path: string, headers: Record<string, string>, body: BodyInit | undefined) {
  const url = baseUrl + path;
  const response = await fetch(url, { method, headers: { ...headers, ...bearerHeader(url) }, body });
  if (response.status < 200 || response.status > 299) {
    throw new ApiError(response.status, await errorBodyOf(response));
  }
  if (response.status === 204) return undefined;
  return response.json();
}

export async function requestJson<T = unknown>(method: HttpMethod, path: string, body?: unknown): Promise<T> {
  if (adapter) return (await adapter.request(method, path, body)) as T;
  const payload = body ? JSON.stringify(body) : undefined;
  return (await send(method, path, { 'Content-Type': 'application/json' }, payload)) as T;
}

export async function requestRaw<T = unknown>(method: HttpMethod, path: string, body?: BodyInit | null): Promise<T> {
  if (adapter) return (await adapter.request(method, path, body)) as T;
  return (await send(method, path, {}, body || undefined)) as T;
}

export const ApiClient = {
  get: <T = unknown>(path: string) => requestJson<T>('GET', path),
  post: <T = unknown>(path: string, body?: unknown) => requestJson<T>('POST', path, body),
  patch: <T = unknown>(path: string, body?: unknown) => requestJson<T>('PATCH', path, body),
  delete: <T = unknown>(path: string, body?: unknown) => requestJson<T>('DELETE', path, body)
};
export const api = ApiClient;

/** "?k=v&..." from an object; null, undefined and empty text are dropped, 0 and false kept. */
export function buildQuery(params: Record<string, unknown> = {}): string {
  const pairs = Object.entries(params)
    .filter(([, value]) => value !== null && value !== undefined && value !== '')
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  return pairs.length ? `?${pairs.join('&')}` : '';
}

/** One path segment, encoded so an id can never change which route is called. */
export const seg = (value: string | number) => encodeURIComponent(String(value));

const { get, post, patch } = ApiClient;
const del = ApiClient.delete;

export const zonesApi = {
  list: (gameKey?: string | null) => get<ZoneRecord[]>(`/api/zones${buildQuery({ game_key: gameKey })}`)
};

export const encountersApi = {
  list: (gameKey?: string | null, tierKey?: string | null) =>
    get<EncounterRecord[]>(`/api/encounters${buildQuery({ game_key: gameKey, tier_key: tierKey })}`),
  get: (encounter: string) => get<EncounterDetail>(`/api/encounters/${seg(encounter)}`)
};

export const groupsApi = {
  update: (group: string, body: { active_encounter_key: string | null }) => patch(`/api/groups/${seg(group)}`, body),
  detail: (group: string) => get<GroupDetail>(`/api/groups/${seg(group)}`),
  summary: (group: string) => get<GroupSummary>(`/api/groups/${seg(group)}/summary`),
  progress: (group: string) => get(`/api/groups/${seg(group)}/progress`),
  disband: (group: string) => del(`/api/groups/${seg(group)}`)
};

export const sessionsApi = {
  detail: (session: string) => get<SessionDetail>(`/api/sessions/${seg(session)}`),
  create: (group: string, body: { title: string; description?: string | null; scheduled_for?: string | null }) =>
    post<SessionRecord>(`/api/groups/${seg(group)}/sessions`, body),
  update: (session: string, body: { primary_act_import_id: string | null }) => patch<SessionRecord>(`/api/sessions/${seg(session)}`, body)
};

const pullPath = (session: string, pull: string) => `/api/sessions/${seg(session)}/pulls/${seg(pull)}`;

export const pullsApi = {
  list: (session: string) => get<PullRecord[]>(`/api/sessions/${seg(session)}/pulls`),
  get: (session: string, pull: string) => get<PullRecord>(pullPath(session, pull)),
  create: (session: string, body: Partial<PullRecord>) => post<PullRecord>(`/api/sessions/${seg(session)}/pulls`, body),
  update: (session: string, pull: string, body: Record<string, unknown>) => patch<PullRecord>(pullPath(session, pull), body),
  remove: (session: string, pull: string) => del(pullPath(session, pull)),
  positions: (session: string, pull: string, query?: Record<string, unknown>) =>
    get<PositionSample[]>(`${pullPath(session, pull)}/positions${buildQuery(query ?? {})}`),
  mechanicEvents: (session: string, pull: string) => get<MechanicEvent[]>(`${pullPath(session, pull)}/mechanic-events`)
};

const importPath = (session: string, id: string) => `/api/sessions/${seg(session)}/act-imports/${seg(id)}`;

export const actImportsApi = {
  list: (session: string) => get<ActImport[]>(`/api/sessions/${seg(session)}/act-imports`),
  fightImports: (session: string) => get<FightImportLink[]>(`/api/sessions/${seg(session)}/fight-imports`),
  initiate: (session: string, body: { filename: string; source_type: string; source_hash: string }) =>
    post<ImportInitiateResult>(`/api/sessions/${seg(session)}/act-imports/initiate`, body),
  stream: (session: string, id: string, body: { fights: unknown[] }) => post(`${importPath(session, id)}/stream`, body),
  uploadFights: (session: string, id: string, fights: unknown[]) => post(`${importPath(session, id)}/fights`, { fights }),
  uploadMarkers: (session: string, id: string, markers: unknown[], replace = false) =>
    post(`${importPath(session, id)}/markers`, { markers, replace_existing: replace }),
  uploadSyncPoints: (session: string, id: string, syncPoints: unknown[], replace = false) =>
    post(`${importPath(session, id)}/sync-points`, { sync_points: syncPoints, replace_existing: replace }),
  complete: (session: string, id: string, count: number) =>
    post<ImportCompleteResult>(`${importPath(session, id)}/complete`, { encounter_count: count }),
  uploadPositions: (session: string, id: string, body: unknown) => post(`${importPath(session, id)}/positions`, body),
  uploadMechanicEvents: (session: string, id: string, body: unknown) => post(`${importPath(session, id)}/mechanic-events`, body)
};

export const invitesApi = {
  list: (group: string) => get<GroupInvite[]>(`/api/groups/${seg(group)}/invites`),
  create: (group: string, body: { username: string; role: string } | { email: string; role: 'member' }) =>
    post<GroupInvite>(`/api/groups/${seg(group)}/invites`, body),
  remove: (group: string, invite: string) => del(`/api/groups/${seg(group)}/invites/${seg(invite)}`),
  resend: (group: string, invite: string) => post(`/api/groups/${seg(group)}/invites/${seg(invite)}/resend`, {}),
  accept: (invite: string) => post(`/api/groups/invites/${seg(invite)}/accept`, {}),
  decline: (invite: string) => post(`/api/groups/invites/${seg(invite)}/decline`, {}),
  mine: () => get<MyInvite[]>('/api/groups/invites/mine')
};

export const joinCodesApi = {
  preview: (code: string) => get(`/api/invites/${seg(code)}`),
  redeem: (code: string) => post(`/api/invites/${seg(code)}/redeem`, {}),
  list: (group: string) => get<JoinCode[]>(`/api/groups/${seg(group)}/join-codes`),
  create: (group: string, body: { expires_in_days?: number | null; max_uses?: number | null } = {}) => {
    const sent: Record<string, number> = {};
    if (body.expires_in_days != null) sent.expires_in_days = body.expires_in_days;
    if (body.max_uses != null) sent.max_uses = body.max_uses;
    return post<JoinCode>(`/api/groups/${seg(group)}/join-codes`, sent);
  },
  revoke: (group: string, code: string) => del(`/api/groups/${seg(group)}/join-codes/${seg(code)}`)
};

export const membersApi = {
  update: (group: string, user: string, body: { role: string } | { character_name: string | null }) =>
    patch<GroupDetail>(`/api/groups/${seg(group)}/members/${seg(user)}`, body),
  remove: (group: string, user: string) => del(`/api/groups/${seg(group)}/members/${seg(user)}`)
};

export const presenceApi = {
  list: (group: string) => get<PresenceReport>(`/api/groups/${seg(group)}/presence`),
  beat: (group: string, sessionId?: string | null) =>
    post<PresenceReport>(`/api/groups/${seg(group)}/presence`, { session_id: sessionId ?? null }),
  stop: (group: string) => del<PresenceReport>(`/api/groups/${seg(group)}/presence`)
};

export const usersApi = {
  updateProfile: (body: unknown) => patch('/api/users/me', body),
  uploadAvatar: (file: Blob) => {
    const form = new FormData();
    form.append('file', file);
    return requestRaw('POST', '/api/users/me/avatar', form);
  },
  removeAvatar: () => del('/api/users/me/avatar'),
  changeEmail: (body: unknown) => post('/api/users/me/email', body),
  changePassword: (body: unknown) => post('/api/users/me/password', body),
  lookup: (username: string) => get<UserAccount>(`/api/users/lookup?username=${encodeURIComponent(username)}`),
  deleteAccount: (body: unknown) => del('/api/users/me', body)
};

export const libraryApi = {
  videos: (params: Record<string, unknown> = {}) => get<LibraryVideoItem[]>(`/api/library/videos${buildQuery(params)}`),
  pulls: (params: Record<string, unknown> = {}) => get<LibraryPullItem[]>(`/api/library/pulls${buildQuery(params)}`),
  parses: (params: Record<string, unknown> = {}) => get<LibraryPullItem[]>(`/api/library/parses${buildQuery(params)}`),
  timeline: (date: string, group?: string | null) => get<TimelineEntry[]>(`/api/library/timeline${buildQuery({ date, group_id: group })}`)
};

export const fflogsApi = {
  fightSummary: (report: string, fight: string | number) =>
    get<FflogsSummary>(`/api/integrations/fflogs/reports/${seg(report)}/fights/${seg(fight)}/summary`)
};

export const commentsApi = {
  list: (session: string) => get<CommentRecord[]>(`/api/sessions/${seg(session)}/comments`),
  create: (session: string, body: { timestamp_ms: number; body: string }) =>
    post<CommentRecord>(`/api/sessions/${seg(session)}/comments`, body),
  update: (session: string, comment: string, body: unknown) => patch(`/api/sessions/${seg(session)}/comments/${seg(comment)}`, body),
  remove: (session: string, comment: string) => del(`/api/sessions/${seg(session)}/comments/${seg(comment)}`)
};

export const markersApi = {
  list: (session: string) => get<MarkerRecord[]>(`/api/sessions/${seg(session)}/markers`)
};

export const videosApi = {
  list: (session: string) => get<VideoRecord[]>(`/api/sessions/${seg(session)}/videos`),
  setSyncOffset: (session: string, video: string, offsetMs: number) =>
    patch(`/api/sessions/${seg(session)}/videos/${seg(video)}`, { sync_offset_ms: offsetMs })
};
