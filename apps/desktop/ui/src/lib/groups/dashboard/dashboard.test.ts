// The dashboard's and the timeline's page state against a scripted service: late answers,
// rotating, and a pin whose refresh fails.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setAdapter } from '../../api/client';
import { ApiError } from '../../api/client';
import { TimelineState } from '../../library/archive.svelte';
import { Startup } from '../../stores/startup.svelte';
import { ToastStore } from '../../stores/toast.svelte';
import { DashboardState } from './dashboard.svelte';

type Handler = (method: string, path: string, body: unknown) => unknown;
const calls: string[] = [];
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Answers requests with the handler, each after the delay it names for its path. */
function serve(handler: Handler, delays: Record<string, number> = {}) {
  calls.length = 0;
  setAdapter({
    request: async (method, path, body) => {
      calls.push(`${method} ${path}`);
      const delay = Object.entries(delays).find(([prefix]) => `${method} ${path}`.startsWith(prefix))?.[1] ?? 0;
      await wait(delay);
      return handler(method, path, body);
    }
  });
}

const group = (id: string) => ({
  id,
  name: `Group ${id}`,
  game_key: 'ffxiv',
  game: { key: 'ffxiv' },
  entitlements: { can_manage_members: true, can_manage_sessions: true }
});
const code = (id: string, revoked_at: string | null = null) => ({
  id,
  code: `code${id}`,
  role: 'member',
  uses: 0,
  max_uses: null,
  expires_at: null,
  revoked_at,
  created_at: ''
});

function groupHandler(extra: Handler = () => undefined): Handler {
  return (method, path, body) => {
    const answer = extra(method, path, body);
    if (answer !== undefined) return answer;
    const id = path.split('/')[3]?.split('?')[0];
    if (method === 'GET' && /^\/api\/groups\/[^/]+$/.test(path)) return { group: group(id), members: [], invites: [] };
    if (path.endsWith('/summary')) return { progress: [{ encounter_key: id }] };
    if (path.startsWith('/api/encounters')) return [];
    if (path.endsWith('/join-codes')) return [code('old')];
    if (path.endsWith('/invites/mine')) return [];
    throw new ApiError(404, { message: `no route ${method} ${path}` });
  };
}

beforeAll(() => Startup.finished());
afterEach(() => {
  setAdapter(null);
  ToastStore.items = [];
});

describe('dashboard state', () => {
  it('drops the answers of a group the page has left', async () => {
    serve(groupHandler(), { 'GET /api/groups/slow': 60 });
    const dash = new DashboardState();
    const first = dash.open('slow');
    const second = dash.open('fast');
    await Promise.all([first, second]);
    expect(dash.group?.id).toBe('fast');
    expect(dash.summary?.progress[0].encounter_key).toBe('fast');
    expect(dash.loading).toBe(false);
  });

  it('asks for the join codes and my invites without waiting for the group', async () => {
    serve(groupHandler(), { 'GET /api/groups/g/summary': 40, 'GET /api/encounters': 40 });
    const dash = new DashboardState();
    const loading = dash.open('g');
    await wait(10);
    expect(calls).toContain('GET /api/groups/g/join-codes');
    expect(calls).toContain('GET /api/groups/invites/mine');
    expect(dash.joinCodes).toEqual([]);
    await loading;
    expect(dash.joinCodes.map((c) => c.id)).toEqual(['old']);
  });

  it('rotating revokes the live code before minting, then shows the service list', async () => {
    const serviceCodes = [code('old')];
    serve(
      groupHandler((method, path, body) => {
        if (method === 'DELETE' && path.endsWith('/join-codes/old'))
          return ((serviceCodes[0] = code('old', '2026-01-01T00:00:00.000Z')), null);
        if (method === 'POST' && path.endsWith('/join-codes'))
          return (serviceCodes.unshift({ ...code('new'), ...(body as object) }), serviceCodes[0]);
        if (method === 'GET' && path.endsWith('/join-codes')) return [...serviceCodes];
      })
    );
    const dash = new DashboardState();
    await dash.open('g');
    await dash.rotate({ expires_in_days: 3 });
    expect(calls.filter((c) => c.includes('join-codes'))).toEqual([
      'GET /api/groups/g/join-codes',
      'DELETE /api/groups/g/join-codes/old',
      'POST /api/groups/g/join-codes',
      'GET /api/groups/g/join-codes'
    ]);
    expect(dash.joinCodes.map((c) => [c.id, Boolean(c.revoked_at)])).toEqual([
      ['new', false],
      ['old', true]
    ]);
    expect(dash.liveCode?.id).toBe('new');
  });

  it('a refused revocation mints nothing and keeps the old code live', async () => {
    serve(
      groupHandler((method) => {
        if (method === 'DELETE') throw new ApiError(500, { message: '' });
      })
    );
    const dash = new DashboardState();
    await dash.open('g');
    await dash.rotate({});
    expect(calls.some((c) => c.startsWith('POST'))).toBe(false);
    expect(dash.liveCode?.id).toBe('old');
    expect(ToastStore.items.map((t) => t.title)).toEqual(['Could not revoke the join link']);
    expect(dash.linkBusy).toBe(false);
  });

  it('a pin whose refresh fails still says the pin took effect and keeps the old copies', async () => {
    let refreshFails = false;
    serve(
      groupHandler((method, path) => {
        if (method === 'PATCH') return {};
        if (refreshFails && path.endsWith('/summary')) throw new ApiError(503, { message: 'Service unavailable' });
      })
    );
    const dash = new DashboardState();
    await dash.open('g');
    const before = dash.summary;
    refreshFails = true;
    await dash.pin('m6s');
    expect(ToastStore.items.map((t) => [t.tone, t.title, t.body])).toEqual([
      ['success', 'Active fight updated', undefined],
      ['error', 'Could not refresh the dashboard', 'Service unavailable']
    ]);
    expect(dash.summary).toBe(before);
  });

  it('a refused pin says so and nothing else', async () => {
    serve(
      groupHandler((method) => {
        if (method === 'PATCH') throw new ApiError(403, { message: '' });
      })
    );
    const dash = new DashboardState();
    await dash.open('g');
    await dash.pin('m6s');
    expect(ToastStore.items.map((t) => t.title)).toEqual(['Failed to set active encounter']);
    expect(calls.filter((c) => c.endsWith('/summary'))).toHaveLength(1);
  });
});

describe('timeline state', () => {
  const entry = (title: string, at: string) => ({ kind: 'pull', at, title, detail: null, session_id: 's', group_id: 'g', ref_id: title });

  it('drops the answer of a day the page has left, and asks each day by its noon UTC', async () => {
    serve((_m, path) => [entry(path.includes('2025-03-04') ? 'old day' : 'new day', '2025-03-05T10:00:00.000Z')], {
      'GET /api/library/timeline?date=2025-03-04': 60
    });
    const timeline = new TimelineState();
    const first = timeline.load('2025-03-04');
    const second = timeline.load('2025-03-05');
    await Promise.all([first, second]);
    expect(timeline.entries.map((e) => e.title)).toEqual(['new day']);
    expect(calls).toEqual([
      'GET /api/library/timeline?date=2025-03-04T12%3A00%3A00.000Z',
      'GET /api/library/timeline?date=2025-03-05T12%3A00%3A00.000Z'
    ]);
  });

  it('an empty day loads nothing and keeps the list; a failure empties it with the fallback text', async () => {
    serve(() => [entry('kept', '2025-03-05T10:00:00.000Z')]);
    const timeline = new TimelineState();
    await timeline.load('2025-03-05');
    await timeline.load('');
    expect(timeline.entries).toHaveLength(1);
    expect(calls).toHaveLength(1);
    serve(() => {
      throw new ApiError(500, { message: '' });
    });
    await timeline.load('2025-03-06');
    expect([timeline.entries.length, timeline.error, timeline.loading]).toEqual([0, 'Failed to load timeline', false]);
  });
});
