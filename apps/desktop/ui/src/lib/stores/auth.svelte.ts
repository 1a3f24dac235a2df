// AuthStore: the signed-in user and the token pair; the durable copy lives in the core.
import { ApiClient, ApiError } from '../api/client';
import type { AuthResult, AuthTokens, ServiceUser } from '../api/types';
import { CoreBridge } from '../core';

export interface LoginBody {
  email: string;
  password: string;
}

export interface RegisterBody extends LoginBody {
  username: string;
}

/** A failure that means the service said no, as opposed to not answering or failing itself. */
export function isRefusal(error: unknown): boolean {
  return error instanceof ApiError && error.status >= 400 && error.status < 500;
}

export const UNREACHABLE_TEXT = 'The Tarvio service could not be reached. Your saved sign-in is kept; try again when you are online.';

export class AuthStoreClass {
  user = $state<ServiceUser | null>(null);
  tokens = $state<AuthTokens | null>(null);
  loading = $state(false);
  error = $state<string | null>(null);
  /** Set when the start-up restore could not reach the service; the stored tokens are kept. */
  unreachable = $state(false);
  restoring = $state(false);

  get isAuthenticated(): boolean {
    return Boolean(this.tokens?.token);
  }

  setTokens = (pair: AuthTokens | null) => {
    this.tokens = pair;
  };
  setUser = (user: ServiceUser | null) => {
    this.user = user;
  };
  clearError = () => {
    this.error = null;
  };

  async #signIn(path: string, body: object, fallback: string): Promise<AuthResult> {
    this.loading = true;
    this.error = null;
    try {
      const answer = await ApiClient.post<AuthResult>(path, body);
      this.user = answer.user;
      this.tokens = answer.tokens ?? null;
      this.unreachable = false;
      return answer;
    } catch (error) {
      this.error = error instanceof Error ? error.message : fallback;
      throw error;
    } finally {
      this.loading = false;
    }
  }

  login = (body: LoginBody) => this.#signIn('/api/auth/login', { email: body.email, password: body.password }, 'Login failed');

  register = (body: RegisterBody) =>
    this.#signIn('/api/auth/register', { email: body.email, username: body.username, password: body.password }, 'Registration failed');

  /** Exchanges the refresh token for a new pair; throws the service's failure. */
  async refreshOrThrow(): Promise<AuthTokens | null> {
    const refreshToken = this.tokens?.refresh_token;
    if (!refreshToken) return null;
    const pair = await ApiClient.post<AuthTokens>('/api/auth/refresh', { refresh_token: refreshToken });
    this.tokens = pair;
    return pair;
  }

  refresh = async () => {
    try {
      await this.refreshOrThrow();
    } catch {
      this.logout();
    }
  };

  logout = () => {
    this.user = null;
    this.tokens = null;
  };

  /** The start-up sign-in restore; safe to run again to retry after the service was unreachable. */
  restore = async () => {
    this.restoring = true;
    try {
      await restoreSignIn(this);
    } finally {
      this.restoring = false;
    }
  };
}

async function forgetStoredSignIn(auth: AuthStoreClass) {
  auth.logout();
  await CoreBridge.clearToken().catch(() => undefined);
}

/** Signed out for now, stored tokens kept: the service did not answer. */
function keepForLater(auth: AuthStoreClass, error: unknown) {
  console.warn('Sign-in restore could not reach the service', error);
  auth.logout();
  auth.unreachable = true;
}

export async function restoreSignIn(auth: AuthStoreClass): Promise<void> {
  let stored;
  try {
    stored = await CoreBridge.getStoredTokens();
  } catch (error) {
    console.warn('Auth hydration failed', error);
    return;
  }
  if (!stored?.token) return;
  auth.unreachable = false;
  auth.setTokens({ token: stored.token, refresh_token: stored.refresh_token ?? '' });

  try {
    auth.setUser(await ApiClient.get<ServiceUser>('/api/auth/me'));
    return;
  } catch (error) {
    if (!isRefusal(error)) return keepForLater(auth, error);
  }

  if (stored.refresh_token) {
    let pair: AuthTokens | null = null;
    try {
      pair = await auth.refreshOrThrow();
    } catch (error) {
      if (!isRefusal(error)) return keepForLater(auth, error);
    }
    if (pair?.token) {
      try {
        await CoreBridge.storeTokens(pair.token, pair.refresh_token);
      } catch {
        return forgetStoredSignIn(auth);
      }
      try {
        auth.setUser(await ApiClient.get<ServiceUser>('/api/auth/me'));
        return;
      } catch (error) {
        if (!isRefusal(error)) return keepForLater(auth, error);
      }
    }
  }
  await forgetStoredSignIn(auth);
}

export const AuthStore = new AuthStoreClass();
