// Stand-in for the Tarvio service, for tests only: a small HTTP server on 127.0.0.1 that answers
// the sign-in and group routes with service records and the service's error body.
import { createServer } from 'node:http';
import { dashboardFixture, dashboardRoute } from './dashboard.mjs';
import { reviewFixture, reviewRoute } from './review.mjs';
import { importFixture, importRoute } from './imports.mjs';
import { createUploadRoutes } from './uploads.mjs';

const GAMES = [
  {
    key: 'ffxiv',
    display_name: 'FFXIV',
    group_label: 'Static',
    vocabulary: { group: 'static', session: 'raid night', segment: 'pull', roster_unit: 'player', content_noun: 'encounter' },
    capabilities: { has_content_catalog: true, has_arena: true, has_parse_integration: true, parse_provider: 'fflogs', has_phases: true },
    default_process_hint: 'ffxiv_dx11.exe'
  },
  {
    key: 'cs2',
    display_name: 'CS2',
    group_label: 'Team',
    vocabulary: { group: 'team', session: 'match', segment: 'round' },
    default_process_hint: 'cs2'
  },
  { key: 'generic', display_name: 'Generic', group_label: 'Group', default_process_hint: null }
];

function errorBody(status, error, message) {
  return { error, message, status };
}

export async function startService({ port = 0 } = {}) {
  const users = [{ id: 'u-1', email: 'mira@example.com', username: 'mira', password: 'correct-horse-9' }];
  const access = new Map();
  const refresh = new Map();
  const requests = [];
  let serial = 0;

  const seedGroups = () => [
    {
      id: 'g-1',
      name: 'Midnight Static',
      description: null,
      game_key: 'ffxiv',
      game: GAMES[0],
      role: 'owner',
      member_count: 8,
      active_encounter_key: null,
      active_tier_key: null,
      entitlements: { can_manage_members: true, can_manage_sessions: true, can_transfer_ownership: true }
    }
  ];
  const seedSessions = () => [
    {
      id: 's-1',
      group_id: 'g-1',
      title: 'Prog night',
      description: null,
      sync_state: 'synced',
      scheduled_for: null,
      started_at: null,
      ended_at: null,
      primary_act_import_id: null,
      created_at: '2026-01-05T19:00:00.000Z'
    }
  ];
  const groups = seedGroups();
  const sessions = seedSessions();
  // Who records into which group: group id -> entries of the presence list.
  const presence = new Map();

  function issue(userId) {
    serial += 1;
    const pair = { token: `at-${serial}`, refresh_token: `rt-${serial}` };
    access.set(pair.token, userId);
    refresh.set(pair.refresh_token, userId);
    return pair;
  }
  const publicUser = (u) => ({ id: u.id, username: u.username, email: u.email });

  const control = {
    requests,
    users,
    /** A pair for a seeded user, as if it had signed in on an earlier run. */
    issueFor: (email = users[0].email) => issue(users.find((u) => u.email === email).id),
    revokeAccess: () => access.clear(),
    revokeAll: () => {
      access.clear();
      refresh.clear();
    },
    /** Answer every request with this status (for failure paths), or null to behave.
     * @type {number | null} */
    failWith: null,
    groups,
    sessions,
    /** Heartbeat period the presence answers ask for, in seconds. */
    heartbeatSeconds: 30,
    /** Answers to "METHOD /path" held back by this many milliseconds. @type {Map<string, number>} */
    delays: new Map(),
    addGroup: (fields = {}) => {
      serial += 1;
      const game = GAMES.find((g) => g.key === (fields.game_key ?? 'ffxiv'));
      const group = {
        id: `g-${serial + 100}`,
        name: 'Another Static',
        description: null,
        game_key: game.key,
        game,
        role: 'owner',
        member_count: 1,
        active_encounter_key: null,
        active_tier_key: null,
        entitlements: { can_manage_members: true, can_manage_sessions: true, can_transfer_ownership: true },
        ...fields
      };
      groups.push(group);
      return group;
    },
    addSession: (fields = {}) => {
      serial += 1;
      const session = { ...seedSessions()[0], id: `s-${serial + 100}`, title: 'Session', created_at: new Date().toISOString(), ...fields };
      sessions.push(session);
      return session;
    },
    setPresence: (groupId, entries) => presence.set(groupId, entries),
    /** Groups, sessions, presence and delays back to their seeds. */
    resetGroups: () => {
      groups.splice(0, groups.length, ...seedGroups());
      sessions.splice(0, sessions.length, ...seedSessions());
      presence.clear();
      control.delays.clear();
      control.heartbeatSeconds = 30;
    },
    /** Pulls, videos and comments of the review routes; tests may change or reset them. */
    review: reviewFixture(),
    resetReview: () => {
      control.review = reviewFixture();
    },
    /** Roster, invites, join codes, summary and library lists of the dashboard routes. */
    dashboard: dashboardFixture(),
    resetDashboard: () => {
      control.dashboard = dashboardFixture();
    },
    /** Combat-log imports of their own session (see imports.mjs). */
    imports: importFixture(),
    resetImports: () => {
      control.imports = importFixture();
    },
    /** Window tests: called for GET /__test/mark?name=..., answered once it has finished.
     * @type {((name: string) => Promise<void>) | null} */
    onMark: null
  };

  // A completed upload joins the review routes' videos, so an open review page lists it.
  const uploads = await createUploadRoutes({ sessions, errorBody, onReady: (video) => control.review.videos.push(video) });

  function userOf(req) {
    const header = req.headers.authorization ?? '';
    const token = header.startsWith('Bearer ') ? header.slice(7) : '';
    const id = access.get(token);
    return users.find((u) => u.id === id) ?? null;
  }

  async function readBody(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8');
    if (!text) return { text, json: undefined };
    try {
      return { text, json: JSON.parse(text) };
    } catch {
      return { text, json: undefined };
    }
  }

  function route(method, path, body, req) {
    if (method === 'POST' && path === '/api/auth/login') {
      const user = users.find((u) => u.email === body?.email && u.password === body?.password);
      if (!user) return [401, errorBody(401, 'invalid_credentials', 'Invalid email or password')];
      return [200, { user: publicUser(user), tokens: issue(user.id) }];
    }
    if (method === 'POST' && path === '/api/auth/register') {
      const { email, username, password } = body ?? {};
      if (!email || !username || !password) return [400, errorBody(400, 'validation', 'Email, username and password are required')];
      if (users.some((u) => u.email === email)) return [409, errorBody(409, 'email_taken', 'An account with this email already exists')];
      const user = { id: `u-${users.length + 1}`, email, username, password };
      users.push(user);
      return [201, { user: publicUser(user), tokens: issue(user.id) }];
    }
    if (method === 'POST' && path === '/api/auth/refresh') {
      const id = refresh.get(body?.refresh_token);
      if (!id) return [401, errorBody(401, 'invalid_refresh', 'Refresh token is invalid or expired')];
      refresh.delete(body.refresh_token);
      return [200, issue(id)];
    }
    const user = userOf(req);
    if (!user) return [401, errorBody(401, 'unauthorized', 'Invalid or expired token')];
    if (method === 'GET' && path === '/api/auth/me') return [200, publicUser(user)];
    const query = new URL(req.url, 'http://127.0.0.1').searchParams;
    const dashboard = dashboardRoute(control.dashboard, { method, path, body, groups, query });
    if (dashboard) return dashboard;
    const imported = importRoute(control.imports, control.review, { method, path, body, user, groups });
    if (imported) return imported;
    const uploadAnswer = uploads.route(method, path, body, user);
    if (uploadAnswer) return uploadAnswer;
    const review = reviewRoute(control.review, { method, path, body, user, groups, sessions });
    if (review) return review;
    if (method === 'GET' && path === '/api/groups') return [200, groups];
    if (method === 'GET' && path === '/api/groups/games') return [200, GAMES];
    const grouped = groupRoute(method, path, body, user);
    if (grouped) return grouped;
    const session = path.match(/^\/api\/sessions\/([^/]+)$/);
    if (method === 'DELETE' && session) {
      const at = sessions.findIndex((s) => s.id === decodeURIComponent(session[1]));
      if (at < 0) return [404, errorBody(404, 'not_found', 'Session not found')];
      const group = groups.find((g) => g.id === sessions[at].group_id);
      if (!group?.entitlements.can_manage_sessions) return [403, errorBody(403, 'forbidden', 'You cannot delete sessions here')];
      sessions.splice(at, 1);
      return [204, null];
    }
    if (method === 'GET' && session) {
      const found = sessions.find((s) => s.id === decodeURIComponent(session[1]));
      if (!found) return [404, errorBody(404, 'not_found', 'Session not found')];
      const group = groups.find((g) => g.id === found.group_id);
      return [200, { session: found, group_id: group.id, group_name: group.name, game: group.game }];
    }
    return [404, errorBody(404, 'not_found', `No route for ${method} ${path}`)];
  }

  // Group creation, a group's sessions and its presence list.
  function groupRoute(method, path, body, user) {
    if (method === 'POST' && path === '/api/groups') {
      const name = typeof body?.name === 'string' ? body.name.trim() : '';
      const game = GAMES.find((g) => g.key === body?.game_key);
      if (!name) return [400, errorBody(400, 'validation', 'Name is required')];
      if (!game) return [400, errorBody(400, 'validation', 'Unknown game')];
      if (groups.some((g) => g.name === name)) return [409, errorBody(409, 'name_taken', 'You already have a group with that name')];
      const group = control.addGroup({ name, game_key: game.key, game, description: body.description ?? null });
      return [201, group];
    }
    const match = path.match(/^\/api\/groups\/([^/]+)\/(sessions|presence)$/);
    if (!match) return null;
    const group = groups.find((g) => g.id === decodeURIComponent(match[1]));
    if (!group) return [404, errorBody(404, 'not_found', 'Group not found')];
    if (match[2] === 'sessions') {
      if (method === 'GET') return [200, sessions.filter((s) => s.group_id === group.id)];
      if (method !== 'POST') return null;
      if (!group.entitlements.can_manage_sessions) return [403, errorBody(403, 'forbidden', 'You cannot create sessions here')];
      const title = typeof body?.title === 'string' ? body.title.trim() : '';
      if (!title) return [400, errorBody(400, 'validation', 'Title is required')];
      const made = control.addSession({
        group_id: group.id,
        title,
        description: body.description ?? null,
        scheduled_for: body.scheduled_for ?? null,
        sync_state: 'pending'
      });
      return [201, made];
    }
    const others = (presence.get(group.id) ?? []).filter((e) => e.username !== user.username);
    const answer = (list, extra = {}) => [200, { recording: list, heartbeat_seconds: control.heartbeatSeconds, ...extra }];
    if (method === 'GET') return answer(presence.get(group.id) ?? []);
    if (method === 'DELETE') {
      presence.set(group.id, others);
      return answer(others);
    }
    if (method !== 'POST') return null;
    const open = sessions.find((s) => s.group_id === group.id && !s.ended_at);
    const night = sessions.find((s) => s.id === body?.session_id) ?? open;
    const mine = { session_id: night?.id ?? null, character_name: null, username: user.username };
    presence.set(group.id, [...others, mine]);
    return answer(presence.get(group.id), night ? { session_id: night.id, session_title: night.title, session_opened: false } : {});
  }

  const server = createServer(async (req, res) => {
    const origin = req.headers.origin;
    const cors = {
      'Access-Control-Allow-Origin': origin ?? '*',
      'Access-Control-Allow-Headers': 'Content-Type, Authorization',
      'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
      Vary: 'Origin'
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    if (uploads.isTransfer(req.method, url.pathname)) {
      requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: '' });
      const [status, answer] = await uploads.receive(req, url.pathname, userOf(req));
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
      return;
    }
    // Window tests: a page script asks the test to act now (a screenshot) and waits for it.
    if (url.pathname === '/__test/mark' && control.onMark) {
      // An act that fails (a window that went away under xdotool, a screenshot that could not be
      // written) fails the page's wait with its reason, not the whole test run.
      try {
        await control.onMark(url.searchParams.get('name') ?? '');
        res.writeHead(204, cors).end();
      } catch (error) {
        console.log(`     the test could not act on "${url.searchParams.get('name')}": ${String(error?.message ?? error).split('\n')[0]}`);
        res.writeHead(500, { ...cors, 'Content-Type': 'text/plain' }).end(String(error?.message ?? error));
      }
      return;
    }
    const { text, json } = await readBody(req);
    requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: text });
    let status;
    let answer;
    if (control.failWith) [status, answer] = [control.failWith, errorBody(control.failWith, 'unavailable', 'Service unavailable')];
    else [status, answer] = route(req.method, url.pathname, json, req);
    const delay = control.delays.get(`${req.method} ${url.pathname}`);
    if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
    if (status === 204) res.writeHead(204, cors).end();
    else res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  });

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    control,
    uploads,
    close: async () => {
      await new Promise((resolve) => server.close(resolve));
      await uploads.close();
    }
  };
}

// Run directly: node tests/service/server.mjs [port]
if (import.meta.url === `file://${process.argv[1]}`) {
  const service = await startService({ port: Number(process.argv[2] ?? 0) });
  console.log(`stand-in service on ${service.url}`);
}
