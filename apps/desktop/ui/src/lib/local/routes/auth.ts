// Auth routes: the local user is always signed in with the placeholder pair.
import { PLACEHOLDER_TOKENS } from '../tokens';
import { notFound, read, trimmedOrNull, type RouteContext } from './context';

export function authRoutes({ db, method, segments, body }: RouteContext) {
  const [, action, ...rest] = segments;
  const route = rest.length ? '' : `${method} ${action ?? ''}`;
  switch (route) {
    case 'GET me':
      return read(db.user);
    case 'POST login':
      return read({ user: db.user, tokens: { ...PLACEHOLDER_TOKENS } });
    case 'POST register': {
      const user = { ...db.user };
      user.email = trimmedOrNull(body.email) ?? user.email;
      user.username = trimmedOrNull(body.username) ?? user.username;
      return read({ user, tokens: { ...PLACEHOLDER_TOKENS } });
    }
    case 'POST refresh':
      return read({ ...PLACEHOLDER_TOKENS });
    default:
      return notFound('Auth endpoint not implemented locally.');
  }
}
