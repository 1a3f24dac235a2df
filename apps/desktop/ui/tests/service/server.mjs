// Stand-in for the Tarvio service, for tests only: a small HTTP server on 127.0.0.1 that answers
// the sign-in and group routes with service records and the service's error body.
import { createServer } from 'node:http';
import { reviewFixture, reviewRoute } from './review.mjs';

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

  const groups = [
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
  const sessions = [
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
    /** Pulls, videos and comments of the review routes; tests may change or reset them. */
    review: reviewFixture(),
    resetReview: () => {
      control.review = reviewFixture();
    }
  };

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
    const review = reviewRoute(control.review, { method, path, body, user, groups, sessions });
    if (review) return review;
    if (method === 'GET' && path === '/api/groups') return [200, groups];
    if (method === 'GET' && path === '/api/groups/games') return [200, GAMES];
    const session = path.match(/^\/api\/sessions\/([^/]+)$/);
    if (method === 'GET' && session) {
      const found = sessions.find((s) => s.id === decodeURIComponent(session[1]));
      if (!found) return [404, errorBody(404, 'not_found', 'Session not found')];
      const group = groups.find((g) => g.id === found.group_id);
      return [200, { session: found, group_id: group.id, group_name: group.name, game: group.game }];
    }
    return [404, errorBody(404, 'not_found', `No route for ${method} ${path}`)];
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
    const { text, json } = await readBody(req);
    requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: text });
    let status;
    let answer;
    if (control.failWith) [status, answer] = [control.failWith, errorBody(control.failWith, 'unavailable', 'Service unavailable')];
    else [status, answer] = route(req.method, url.pathname, json, req);
    res.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  });

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    control,
    close: () => new Promise((resolve) => server.close(resolve))
  };
}

// Run directly: node tests/service/server.mjs [port]
if (import.meta.url === `file://${process.argv[1]}`) {
  const service = await startService({ port: Number(process.argv[2] ?? 0) });
  console.log(`stand-in service on ${service.url}`);
}
