// What a request reads of the stored records beyond the always-read base (the user, catalogue,
// groups, members, invites and sessions): the collections of the raid nights it works on.
// A route that changes a record must have it read here; the record cache refuses a change
// outside what was read, so a gap shows as an error instead of a lost write.
import type { LocalDb, Row } from './db';
import { ALL_PREFIX, nightPrefix, pullPrefix, type NightCollection } from './records';

const night = (sessionId: string, ...collections: NightCollection[]) => collections.map((c) => nightPrefix(sessionId, c));

export function requestNeeds(method: string, segments: string[], db: LocalDb, body: Row = {}): string[] {
  switch (segments[0]) {
    case 'groups':
      return groupNeeds(segments, db);
    case 'library': {
      const lists: NightCollection[] = segments[1] === 'timeline' ? ['pulls', 'videos', 'comments'] : ['pulls', 'videos'];
      return db.sessions.flatMap((s) => night(s.id, ...lists));
    }
    case 'sessions':
      return segments[1] !== undefined && db.sessions.some((s) => s.id === segments[1]) ? sessionNeeds(method, segments, db, body) : [];
    default:
      return [];
  }
}

function groupNeeds(segments: string[], db: LocalDb): string[] {
  const [, groupId, area] = segments;
  if (area !== 'summary' && area !== 'progress') return [];
  return db.sessions.filter((s: Row) => s.group_id === groupId).flatMap((s) => night(s.id, 'pulls'));
}

/** Every night's videos: a video of any night may be linked to a pull that is going away. */
const allVideos = (db: LocalDb) => db.sessions.flatMap((s) => night(s.id, 'videos'));

function sessionNeeds(method: string, segments: string[], db: LocalDb, body: Row): string[] {
  const [, sessionId, area, first, second] = segments;
  switch (area) {
    case undefined:
      return method === 'DELETE' ? [nightPrefix(sessionId), ...allVideos(db)] : [];
    case 'videos':
      return night(sessionId, 'videos');
    case 'pulls':
      if (first === undefined) return night(sessionId, 'pulls');
      if (second === 'positions') return [...night(sessionId, 'pulls'), pullPrefix(sessionId, 'positions', first)];
      if (second === 'mechanic-events') return [...night(sessionId, 'pulls'), pullPrefix(sessionId, 'mechanicEvents', first)];
      if (second === undefined && method === 'DELETE') {
        return [
          ...night(sessionId, 'pulls', 'markers', 'actImports'),
          ...allVideos(db),
          pullPrefix(sessionId, 'positions', first),
          pullPrefix(sessionId, 'mechanicEvents', first)
        ];
      }
      return night(sessionId, 'pulls');
    case 'comments':
      return night(sessionId, 'comments');
    case 'markers':
      return night(sessionId, 'markers');
    case 'act-sync-points':
      return night(sessionId, 'syncPoints');
    case 'fights':
      return night(sessionId, 'pulls');
    case 'act-imports':
      return importNeeds(sessionId, second, body);
    default:
      return [];
  }
}

/**
 * An import's first slice of markers or sync points replaces what was stored (read it all);
 * a later slice only adds, and completing counts nothing again: neither reads the stored ones.
 */
function importNeeds(sessionId: string, action: string | undefined, body: Row): string[] {
  const base = night(sessionId, 'actImports', 'pulls');
  const replacing = body.replace_existing === true;
  switch (action) {
    case 'markers':
      return replacing ? [...base, ...night(sessionId, 'markers')] : base;
    case 'sync-points':
      return replacing ? [...base, ...night(sessionId, 'syncPoints')] : base;
    case 'positions':
      return replacing ? [...base, ...night(sessionId, 'positions')] : base;
    case 'mechanic-events':
      return replacing ? [...base, ...night(sessionId, 'mechanicEvents')] : base;
    default:
      return base;
  }
}

/** Linking a video reads the night's pulls and adds to its videos. */
export const linkNeeds = (sessionId: unknown): string[] => (typeof sessionId === 'string' ? night(sessionId, 'pulls', 'videos') : []);

export const EVERYTHING = [ALL_PREFIX];
