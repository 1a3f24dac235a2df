import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError, setAdapter } from '../api/client';
import type { SessionRecord } from '../api/types';
import { GroupsStore } from '../groups';
import { Startup } from '../stores/startup.svelte';
import { SessionsDashboardState } from './dashboard.svelte';

const session = (id: string, group_id = 'g-1') => ({ id, group_id, title: id }) as SessionRecord;

// Requests answered by the test: each one waits until the test settles it.
let pending: { method: string; path: string; settle: (value: unknown, failed?: boolean) => void }[];
const answer = (path: string, value: unknown, failed = false) => {
  const at = pending.findIndex((p) => p.path === path);
  if (at < 0) throw new Error(`no request for ${path}`);
  pending.splice(at, 1)[0].settle(value, failed);
};
const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  pending = [];
  setAdapter({
    request: (method, path) =>
      new Promise((resolve, reject) => pending.push({ method, path, settle: (v, failed) => (failed ? reject(v) : resolve(v)) }))
  });
  Startup.finished();
});
afterEach(() => setAdapter(null));

describe('the sessions dashboard state', () => {
  it('drops a sessions answer for a group it no longer shows, and one that comes after it went away', async () => {
    const dash = new SessionsDashboardState();
    dash.showGroup('g-1', 'raid nights');
    dash.showGroup('g-2', 'raid nights');
    answer('/api/groups/g-2/sessions', [session('new', 'g-2')]);
    await tick();
    answer('/api/groups/g-1/sessions', [session('old')]);
    await tick();
    expect(dash.sessions.map((s) => s.id)).toEqual(['new']);
    expect(dash.loading).toBe(false);

    dash.retry('raid nights');
    dash.dispose();
    answer('/api/groups/g-2/sessions', new ApiError(500, { message: 'late failure' }), true);
    await tick();
    expect(dash.error).toBeNull();
  });

  it.each([
    ['the message of the failure', new ApiError(503, { message: 'Service unavailable' }), 'Service unavailable'],
    ['the fallback for an empty message', new ApiError(500, { message: '' }), 'Failed to load your raid nights'],
    ['the fallback for a non-error', null, 'Failed to load your raid nights']
  ])('a failed sessions load shows %s', async (_name, failure, expected) => {
    const dash = new SessionsDashboardState();
    dash.showGroup('g-1', 'raid nights');
    answer('/api/groups/g-1/sessions', failure, true);
    await tick();
    expect([dash.error, dash.loading]).toEqual([expected, false]);
  });

  it('a failed group list shows its message, or the rosters fallback', async () => {
    const dash = new SessionsDashboardState();
    const loading = dash.loadGroups();
    await tick();
    answer('/api/groups', new ApiError(500, { message: '' }), true);
    await loading;
    expect(GroupsStore.error).toBe('Failed to load statics');
    expect(dash.error).toBe('Failed to load statics');
    expect(dash.loading).toBe(false);
  });

  it('a failed delete keeps the list and the sheet; a created session of another group is not added', async () => {
    const dash = new SessionsDashboardState();
    dash.showGroup('g-1', 'raid nights');
    answer('/api/groups/g-1/sessions', [session('a'), session('b')]);
    await tick();
    dash.deleteTarget = dash.sessions[1];
    const deleting = dash.confirmDelete('raid night');
    expect(dash.deleting).toBe(true);
    answer('/api/sessions/b', new ApiError(403, { message: '' }), true);
    await deleting;
    expect([dash.error, dash.deleting, dash.deleteTarget?.id]).toEqual(['Failed to delete the raid night', false, 'b']);
    expect(dash.sessions.map((s) => s.id)).toEqual(['a', 'b']);

    dash.added(session('elsewhere', 'g-2'));
    dash.added(session('c'));
    expect(dash.sessions.map((s) => s.id)).toEqual(['c', 'a', 'b']);
  });
});
