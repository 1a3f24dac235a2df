// The read-only encounter catalogue.
import { catalogueOrder } from '../db';
import { LocalError } from '../errors';
import { findEncounter, notFound, read, type RouteContext } from './context';

export function encounterRoutes({ db, method, segments, query }: RouteContext) {
  if (method !== 'GET') throw new LocalError(405, 'Encounter endpoint is read-only locally.');
  const [, key] = segments;
  if (key === undefined) {
    const game = query.get('game_key');
    const tier = query.get('tier_key');
    return read(catalogueOrder(db.encounters).filter((e) => (!game || e.game_key === game) && (!tier || e.tier_key === tier)));
  }
  const encounter = segments.length === 2 ? findEncounter(db, key) : null;
  return read({ encounter: encounter ?? notFound('Encounter not found.'), abilities: [] });
}
