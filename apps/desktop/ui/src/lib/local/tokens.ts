// The token pair local mode puts into the AuthStore; nothing checks it and it leaves the page nowhere.
export const PLACEHOLDER_TOKENS = { token: 'stub-guest-badge', refresh_token: 'stub-guest-renewal' } as const;
