import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ApiClient,
  ApiError,
  buildQuery,
  pullsApi,
  requestJson,
  requestRaw,
  setAdapter,
  setBaseUrl,
  setTokenGetter,
  usersApi
} from '$lib/api/client';
import { startEcho, type SeenRequest } from '../service/echo.mjs';

let echo: Awaited<ReturnType<typeof startEcho>>;
let origin: string;
let seen: SeenRequest[];

beforeAll(async () => {
  echo = await startEcho();
  origin = echo.origin;
  seen = echo.seen;
});
afterAll(() => echo.close());

/** The ApiError a call fails with. */
const failure = (call: Promise<unknown>) =>
  call.then(
    () => Promise.reject(new Error('expected a failure')),
    (error) => error as ApiError
  );

const reply = (next: typeof echo.state.reply) => (echo.state.reply = next);

beforeEach(() => {
  seen.length = 0;
  reply({ status: 200, body: '{"ok":true}' });
  vi.stubEnv('VITE_TARVIO_SERVICE_ORIGIN', origin);
  setBaseUrl(origin);
  setTokenGetter(() => 'tok-1');
  setAdapter(null);
});
afterEach(() => vi.unstubAllEnvs());

describe('headers', () => {
  it('sends JSON content type on a GET without a body, and the bearer to the service origin', async () => {
    expect(await ApiClient.get('/api/auth/me')).toEqual({ ok: true });
    expect(seen[0].method).toBe('GET');
    expect(seen[0].headers['content-type']).toBe('application/json');
    expect(seen[0].headers.authorization).toBe('Bearer tok-1');
    expect(seen[0].body).toBe('');
  });

  it('sends no bearer for an empty token', async () => {
    setTokenGetter(() => '');
    await ApiClient.get('/api/groups');
    expect(seen[0].headers.authorization).toBeUndefined();
  });

  it('never sends the bearer to an origin other than the service', async () => {
    vi.stubEnv('VITE_TARVIO_SERVICE_ORIGIN', 'https://api.tarvio.app');
    await ApiClient.get('/api/groups');
    expect(seen[0].headers.authorization).toBeUndefined();
  });

  it('raw requests carry no content type of their own and pass the body unchanged', async () => {
    await requestRaw('POST', '/api/users/me/avatar', 'raw-bytes');
    expect(seen[0].headers['content-type']).toBe('text/plain;charset=UTF-8');
    expect(seen[0].body).toBe('raw-bytes');
    expect(seen[0].headers.authorization).toBe('Bearer tok-1');
  });
});

describe('body rules', () => {
  it.each([
    ['absent', undefined, ''],
    ['null', null, ''],
    ['false', false, ''],
    ['zero', 0, ''],
    ['empty text', '', ''],
    ['empty object', {}, '{}'],
    ['undefined keys dropped, null kept', { a: undefined, b: null, c: 1 }, '{"b":null,"c":1}']
  ])('%s', async (_name, body, sent) => {
    await requestJson('POST', '/api/x', body);
    expect(seen[0].body).toBe(sent);
  });
});

describe('answers', () => {
  it('resolves a 204 with nothing', async () => {
    reply({ status: 204, body: '' });
    expect(await ApiClient.delete('/api/groups/g')).toBeUndefined();
  });

  it('fails a 200 with an empty body with a parse error', async () => {
    reply({ status: 200, body: '' });
    await expect(ApiClient.get('/api/x')).rejects.toThrow(SyntaxError);
  });

  it('turns an error body into an ApiError with its message, status and body', async () => {
    reply({ status: 401, body: '{"error":"invalid_credentials","message":"Invalid email or password","status":401}' });
    const error = await failure(ApiClient.post('/api/auth/login', { email: 'a', password: 'b' }));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe('Invalid email or password');
    expect(error.status).toBe(401);
    expect(error.body).toEqual({ error: 'invalid_credentials', message: 'Invalid email or password', status: 401 });
  });

  it('gives an empty message for a JSON error body without one', async () => {
    reply({ status: 400, body: '{"error":"validation"}' });
    const error = await failure(ApiClient.get('/api/x'));
    expect(error).toBeInstanceOf(ApiError);
    expect(error.message).toBe('');
    expect(error.body).toEqual({ error: 'validation' });
  });

  it('makes up the body for an error page that is not JSON', async () => {
    reply({ status: 502, statusText: 'Bad Gateway', type: 'text/html', body: '<h1>bad gateway</h1>' });
    const error = await failure(ApiClient.get('/api/x'));
    expect(error.status).toBe(502);
    expect(error.body).toEqual({ error: 'unknown', message: 'Bad Gateway', status: 502 });
  });
});

describe('adapter', () => {
  it('answers JSON and raw requests without touching the network', async () => {
    const request = vi.fn(async (method: string, path: string) => ({ method, path }));
    setAdapter({ request });
    expect(await ApiClient.patch('/api/a', { x: 1 })).toEqual({ method: 'PATCH', path: '/api/a' });
    expect(await requestRaw('POST', '/api/b', 'form')).toEqual({ method: 'POST', path: '/api/b' });
    expect(request).toHaveBeenCalledWith('PATCH', '/api/a', { x: 1 });
    expect(seen).toHaveLength(0);
  });
});

describe('paths and queries', () => {
  it('encodes path parameters so they stay one segment', async () => {
    await pullsApi.get('a/../b', 'c?d=1#e');
    expect(seen[0].url).toBe('/api/sessions/a%2F..%2Fb/pulls/c%3Fd%3D1%23e');
  });

  it('encodes the lookup name and keeps an empty one', async () => {
    await usersApi.lookup('tom & jerry');
    await usersApi.lookup('');
    expect(seen.map((s) => s.url)).toEqual(['/api/users/lookup?username=tom%20%26%20jerry', '/api/users/lookup?username=']);
  });

  it.each([
    [{ limit: 200, group_id: undefined, state: '' }, '?limit=200'],
    [{}, ''],
    [{ offset: 0, flag: false, none: null }, '?offset=0&flag=false'],
    [{ 'a b': 'x&y=z' }, '?a%20b=x%26y%3Dz']
  ])('buildQuery %j', (params, query) => {
    expect(buildQuery(params)).toBe(query);
  });
});
