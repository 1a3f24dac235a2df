import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl, setTokenGetter } from '$lib/api/client';
import { AuthStoreClass } from '$lib/stores/auth.svelte';
import { startService } from '../service/server.mjs';
import { installFakeHost, removeFakeHost, type FakeCore } from './fake-host';

type Service = Awaited<ReturnType<typeof startService>>;

let service: Service;
let auth: AuthStoreClass;

beforeAll(async () => {
  service = await startService();
});
afterAll(() => service.close());

function freshAuth() {
  auth = new AuthStoreClass();
  vi.stubEnv('VITE_TARVIO_SERVICE_ORIGIN', service.url);
  setBaseUrl(service.url);
  setTokenGetter(() => auth.tokens?.token ?? null);
}

beforeEach(() => {
  service.control.requests.length = 0;
  service.control.failWith = null;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  freshAuth();
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

const paths = () => service.control.requests.map((r) => `${r.method} ${r.path}`);

describe('sign-in restore', () => {
  it('stays signed out without asking the service when nothing is stored', async () => {
    installFakeHost();
    await auth.restore();
    expect(auth.isAuthenticated).toBe(false);
    expect(paths()).toEqual([]);
  });

  it('signs in with a stored pair the service accepts', async () => {
    installFakeHost(service.control.issueFor());
    await auth.restore();
    expect(auth.user?.username).toBe('mira');
    expect(auth.isAuthenticated).toBe(true);
    expect(paths()).toEqual(['GET /api/auth/me']);
  });

  it('refreshes a refused access token, stores the new pair and signs in', async () => {
    const stored = service.control.issueFor();
    service.control.revokeAccess();
    const core = installFakeHost(stored);
    await auth.restore();
    expect(auth.user?.email).toBe('mira@example.com');
    expect(paths()).toEqual(['GET /api/auth/me', 'POST /api/auth/refresh', 'GET /api/auth/me']);
    expect(core.tokens.token).toBe(auth.tokens?.token);
    expect(core.tokens.token).not.toBe(stored.token);
    expect(core.tokens.refresh_token).not.toBe(stored.refresh_token);
  });

  it.each([
    ['an access token without a refresh token', { token: 'at-gone', refresh_token: null }, ['GET /api/auth/me']],
    ['a refused refresh token', { token: 'at-gone', refresh_token: 'rt-gone' }, ['GET /api/auth/me', 'POST /api/auth/refresh']]
  ])('forgets %s that the service refuses', async (_name, stored, expected) => {
    const core = installFakeHost(stored);
    await auth.restore();
    expect(auth.isAuthenticated).toBe(false);
    expect(auth.unreachable).toBe(false);
    expect(core.tokens).toEqual({ token: null, refresh_token: null });
    expect(core.calls.map((c) => c.cmd)).toContain('clear_token');
    expect(paths()).toEqual(expected);
  });

  it('forgets the pair when the refreshed one cannot be stored', async () => {
    const stored = service.control.issueFor();
    service.control.revokeAccess();
    const core = installFakeHost(stored);
    core.fail.store_tokens = 'write failed: No space left on device (os error 28)';
    await auth.restore();
    expect(auth.isAuthenticated).toBe(false);
    expect(core.calls.map((c) => c.cmd)).toContain('clear_token');
  });

  it.each([
    ['unreachable', async () => setBaseUrl('http://127.0.0.1:9')],
    ['failing with a server error', async () => (service.control.failWith = 503)]
  ])('keeps the stored pair when the service is %s, and a retry signs in', async (_name, breakService) => {
    const stored = service.control.issueFor();
    const core = installFakeHost(stored);
    await breakService();
    await auth.restore();
    expect(auth.isAuthenticated).toBe(false);
    expect(auth.unreachable).toBe(true);
    expect(core.tokens).toEqual(stored);
    expect(core.calls.map((c) => c.cmd)).not.toContain('clear_token');

    setBaseUrl(service.url);
    service.control.failWith = null;
    await auth.restore();
    expect(auth.user?.username).toBe('mira');
    expect(auth.unreachable).toBe(false);
  });

  it('leaves everything alone when the core cannot answer', async () => {
    const core = installFakeHost({ token: 'at-x', refresh_token: 'rt-x' });
    core.fail.get_stored_tokens = 'poisoned lock: another task failed inside';
    await auth.restore();
    expect(auth.isAuthenticated).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('Auth hydration failed', 'poisoned lock: another task failed inside');
    expect(core.tokens.token).toBe('at-x');
  });
});

describe('login and register', () => {
  let core: FakeCore;
  beforeEach(() => {
    core = installFakeHost();
  });

  it('takes user and token pair from the answer', async () => {
    const answer = await auth.login({ email: 'mira@example.com', password: 'correct-horse-9' });
    expect(auth.user).toEqual({ id: 'u-1', username: 'mira', email: 'mira@example.com' });
    expect(auth.tokens).toEqual(answer.tokens);
    expect(auth.tokens?.token).toMatch(/^at-/);
    expect(auth.loading).toBe(false);
    expect(core.calls).toEqual([]);
  });

  it('keeps the service message on a wrong password and passes the failure on', async () => {
    await expect(auth.login({ email: 'mira@example.com', password: 'nope' })).rejects.toThrow('Invalid email or password');
    expect(auth.error).toBe('Invalid email or password');
    expect(auth.isAuthenticated).toBe(false);
    expect(auth.loading).toBe(false);
  });

  it('registers a new account and refuses a taken address', async () => {
    await auth.register({ email: 'new@example.com', username: 'newbie', password: 'longenough1' });
    expect(auth.user?.username).toBe('newbie');
    const again = new AuthStoreClass();
    await expect(again.register({ email: 'new@example.com', username: 'x', password: 'longenough1' })).rejects.toThrow();
    expect(again.error).toBe('An account with this email already exists');
  });

  it('falls back to a fixed text when the failure is not an error object', async () => {
    setBaseUrl('http://127.0.0.1:9');
    const { setAdapter } = await import('$lib/api/client');
    setAdapter({ request: () => Promise.reject('plain') });
    await expect(auth.login({ email: 'a@b.c', password: 'x' })).rejects.toBe('plain');
    expect(auth.error).toBe('Login failed');
    setAdapter(null);
  });
});
